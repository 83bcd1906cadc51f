"""A plain options file that holds -pass and that group or others may read gets one warning on
standard error; the run itself goes on exactly as before."""

import pytest

BASE_ENV = {"QUILLET_OPTIONS_KEY": "", "QUILLET_TEST_TIMEOUT_MS": "5000"}
OPTIONS = b'-server "127.0.0.1" -port "1" -pass "s3cret" -from "a@example.org" -to "b@example.org"'


def warning(name):
    return (b"Warning: options file [%s] holds -pass and can be read by group or others; protect "
            b"it with chmod 600 or keep it scrambled with quillet -encrypt\n" % name.encode())


@pytest.mark.parametrize("name, text, mode, warned", [
    ("opts.txt", OPTIONS, 0o644, True),
    ("opts.txt", OPTIONS, 0o640, True),
    ("opts.txt", OPTIONS, 0o604, True),
    ("opts.txt", OPTIONS, 0o600, False),
    ("opts.txt", OPTIONS.replace(b"-pass", b"-subject"), 0o644, False),
    # A scrambled copy is read as such by its name; the warning is about plain text.
    ("opts.txt.encrypt", OPTIONS, 0o644, False),
])
def test_warning_for_a_readable_password(run_quillet, tmp_path, name, text, mode, warned):
    (tmp_path / name).write_bytes(text)
    (tmp_path / name).chmod(mode)
    result = run_quillet("-inputfile", name, "-body", "b", env=BASE_ENV)
    assert result.returncode == 1
    if warned:
        assert result.stderr.startswith(warning(name)), result.stderr
        assert result.stderr.count(b"Warning") == 1
    elif name.endswith(".encrypt"):
        # Plain text unscrambled gives nothing, which is said; a password is not spoken of.
        assert result.stderr.startswith(b"Warning: options file [opts.txt.encrypt] gave no "
                                        b"option: "), result.stderr
        assert b"holds -pass" not in result.stderr
    else:
        assert b"Warning" not in result.stderr, result.stderr
    # The run goes on: the send is tried, reported and logged as always.
    assert result.stdout.startswith(b"Mail Sending .....\n")
    assert result.stdout.endswith(b"\nMail sent failure\n")
    assert list(tmp_path.glob("quillet_*.txt"))
