"""The front end as a user meets it: the usage screen, the run modes, -encrypt and the messages
and exit statuses of a run that ends before anything is sent."""

import os
import pathlib
import shutil
import stat
import tempfile

import pytest

from conftest import EXE_SUFFIX, NOBODY, WINDOWS, run_program, shown_in

USAGE_SCREEN = (
    b"\n"
    b"----------   quillet v2.0 - https://quillet.example.org   ----------\n"
    b"\n"
    b"Usage1: Command options from file and Replace/New options from command line directly\n"
    b"Example : options in file e:\\shared\\moptions.txt and encrypt it by quillet -encrypt"
    b" \"e:\\shared\\moptions.txt\"\n"
    b"quillet -inputfile \"e:\\shared\\moptions.txt\"                                   "
    b"<< All options input from text file\n"
    b"quillet -inputfile \"e:\\shared\\moptions.txt.encrypt\"                           "
    b"<< All options input from ENCRYPTED file\n"
    b"quillet -inputfile \"yyyyy.txt.encrypt\" -to \"new to\" -subject \"overwrite\" ...  "
    b"<< Options from ENCRYPTED file and new/replace options\n"
    b"\n"
    b"Usage2: Options from command line\n"
    b"quillet\n"
    b"-server \"SMTP server\"\n"
    b"-port \"port #\"\n"
    b"-from \"sender email and it is used to login SMTP server\"\n"
    b"-pass \"password for SMTP server\"\n"
    b"-to \"to mail list,separated by,for multiple\"\n"
    b"-cc \"cc mail list\"\n"
    b"-bcc \"bcc mail list\"\n"
    b"-reply \"reply mail list\"\n"
    b"-subject \"mail subject\"\n"
    b"-body \"mail body text\"\n"
    b"-textbody \"file.txt - read from text file.Specify ONE of textbody,htmlbody or body\"\n"
    b"-htmlbody \"file.htm - read from html file.Specify ONE of textbody,htmlbody or body\"\n"
    b"-attachment \"filename\"\n"
    b"-auth \"1 or 0. 1 if login and password required by SMTP.1 is default\"\n"
    b"-ssl  \"1 or 0. 1 for SSL.1 is default\"\n"
    b"\n"
    b"Example to send mail using Hotmail SMTP server\n"
    b"quillet -server \"smtp.live.com\" -port \"25\" -from \"xxxxxx@xxxxxxx.xxx\""
    b" -pass \"xxxxxxx\" -to \"xxxx@xxxx.xxx,xxxx@xxxx.xxx\" -cc \"xxxxx@xxxx.xxx\""
    b" -subject \"xxxxxxxxxxxxxxxxxxxxxx\" -body \"Text your mail body...xxxxxx\""
    b" -attachment \"c:\\xxxxxxxxxxx\\xxxxxxxx.xxx\"\n"
)

CONTENT_CHECK_FAILURE = (
    b"Failed to encrypt input file %s\nPlease check your file.You can enter quillet to check "
    b"what can be put into .txt file\n"
)

# Every run here uses the built-in key unless a test sets its own, and a send that cannot reach a
# server gives up quickly.
BASE_ENV = {"QUILLET_OPTIONS_KEY": "", "QUILLET_TEST_TIMEOUT_MS": "5000"}


def missing_body_warning(name):
    return (b"\nWarning!! Unable to find mail body input file [%s].The mail body will be empty\n"
            % name.encode())


def assert_why_not_opened(stderr, opening, name, directory):
    """The one line on standard error that says why the file `name` could not be opened: the
    system's reason, and for a name of which nothing exists, the folder it was looked for in."""
    assert stderr.startswith(opening) and stderr.count(b"\n") == 1, stderr
    reason = stderr[len(opening):-1]
    if not name:
        assert reason == b"the file name is empty"
    elif name.startswith("missing"):
        folder = shown_in(directory, "x")[:-2].encode()
        assert reason.endswith(b" (looked for in %s)" % folder), reason
    else:
        assert reason and b"looked for" not in reason, reason


def log_files(directory):
    return sorted(p.name for p in pathlib.Path(directory).glob("quillet_*.txt"))


@pytest.fixture
def run_quillet(run_quillet):
    def run(*args, env=None, **kwargs):
        return run_quillet(*args, env={**BASE_ENV, **(env or {})}, **kwargs)

    return run


@pytest.fixture
def open_dir():
    """A working directory that the unprivileged user `nobody` can enter and write to."""
    path = pathlib.Path(tempfile.mkdtemp(prefix="quillet-frontend-", dir="/tmp"))
    path.chmod(0o777)
    yield path
    shutil.rmtree(path, ignore_errors=True)


# --- usage screen ---------------------------------------------------------------------------


def test_usage_screen_text_is_laid_out_as_users_know_it():
    lines = USAGE_SCREEN.split(b"\n")
    remarks = [line for line in lines if b"<<" in line]
    assert len(remarks) == 3
    assert all(line.index(b"<<") == 78 for line in remarks)
    assert b"-username" not in USAGE_SCREEN


@pytest.mark.parametrize("args", [[], ["-encrypt"], ["-inputfile"], ["-server"], ["x"], [""],
                                  ["-encrypt a.txt"]])
def test_usage_screen_for_at_most_one_argument(run_quillet, tmp_path, args):
    result = run_quillet(*args)
    assert result.stdout == USAGE_SCREEN
    assert result.stderr == b""
    assert result.returncode == 1
    assert list(tmp_path.iterdir()) == []


def test_usage_screen_does_not_depend_on_program_name_or_directory(quillet_bin, tmp_path):
    renamed = tmp_path / "bin" / ("-encrypt-mailer" + EXE_SUFFIX)
    renamed.parent.mkdir()
    shutil.copy(quillet_bin, renamed)
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    result = run_program(renamed, [], cwd=elsewhere)
    assert (result.stdout, result.stderr, result.returncode) == (USAGE_SCREEN, b"", 1)


# --- run modes ------------------------------------------------------------------------------


@pytest.mark.parametrize("mode_word", ["-encrypt", "x-encrypt-y"])
def test_encrypt_mode_scrambles_only_the_second_argument(run_quillet, tmp_path, mode_word):
    (tmp_path / "a.txt").write_bytes(b'-server "smtp.example.org"')
    (tmp_path / "b.txt").write_bytes(b'-server "smtp.example.org"')
    result = run_quillet(mode_word, "a.txt", "b.txt")
    assert result.stdout == b"Encrypt file a.txt to a.txt.encrypt successfully\n"
    assert result.stderr == b""
    assert result.returncode == 0
    assert (tmp_path / "a.txt.encrypt").exists()
    assert not (tmp_path / "b.txt.encrypt").exists()


@pytest.mark.parametrize("args", [["-ENCRYPT", "a.txt"], ["a.txt", "-encrypt"], ["x", "y"]])
def test_other_first_arguments_give_a_send_mode_run(run_quillet, tmp_path, args):
    (tmp_path / "a.txt").write_bytes(b'-server "smtp.example.org"')
    result = run_quillet(*args)
    assert result.stdout.startswith(b"Mail Sending .....\n")
    assert b"Encrypt file" not in result.stdout
    assert result.returncode == 1
    assert not (tmp_path / "a.txt.encrypt").exists()


# --- -encrypt -------------------------------------------------------------------------------


def test_encrypt_writes_an_owner_only_copy_scrambled_with_the_key(run_quillet, tmp_path):
    plain = b'-server "smtp.example.org"\r\n-pass "s3cret"\r\n'
    (tmp_path / "moptions.txt").write_bytes(plain)
    (tmp_path / "moptions.txt.encrypt").write_bytes(b"an older and much longer copy" * 100)
    result = run_quillet("-encrypt", tmp_path / "moptions.txt",
                         env={"QUILLET_OPTIONS_KEY": "Kz"})
    copy = tmp_path / "moptions.txt.encrypt"
    assert result.stdout == b"Encrypt file %s to %s successfully\n" % (
        str(tmp_path / "moptions.txt").encode(), str(copy).encode())
    assert result.returncode == 0
    if not WINDOWS:  # Windows keeps it to its owner by an access list, which wine does not show
        assert stat.S_IMODE(copy.stat().st_mode) == 0o600
    key = b"Kz" * len(plain)
    assert copy.read_bytes() == bytes(a ^ b for a, b in zip(plain, key))
    assert b"s3cret" not in copy.read_bytes()


@pytest.mark.parametrize("content", [b"", b'-to "a" -subject "b"', b'-SERVER "a" -PASS "b"'])
def test_encrypt_refuses_a_text_without_server_or_pass(run_quillet, tmp_path, content):
    (tmp_path / "o.txt").write_bytes(content)
    result = run_quillet("-encrypt", "o.txt")
    assert result.stdout == CONTENT_CHECK_FAILURE % b"o.txt"
    assert result.returncode == 1
    assert not (tmp_path / "o.txt.encrypt").exists()


@pytest.mark.parametrize("name", ["missing.txt", "folder", ""])
def test_encrypt_input_that_cannot_be_opened(run_quillet, tmp_path, name):
    (tmp_path / "folder").mkdir()
    result = run_quillet("-encrypt", name)
    assert result.stdout == b"Failed to open input file [%s]\n" % name.encode()
    assert_why_not_opened(result.stderr, b"cannot open [%s]: " % name.encode(), name, tmp_path)
    assert result.returncode == 1
    assert not (tmp_path / (name + ".encrypt")).exists()


def test_encrypt_input_without_read_permission(run_quillet, open_dir):
    secret = open_dir / "secret.txt"
    secret.write_bytes(b'-pass "p"')
    secret.chmod(0o000)
    result = run_quillet("-encrypt", "secret.txt", cwd=open_dir, user=NOBODY)
    assert result.stdout == b"Failed to open input file [secret.txt]\n"
    assert result.returncode == 1


def test_encrypt_copy_that_cannot_be_written_in_a_read_only_directory(run_quillet, open_dir):
    locked = open_dir / "locked"
    locked.mkdir()
    (locked / "o.txt").write_bytes(b'-server "s"')
    locked.chmod(0o555)
    result = run_quillet("-encrypt", "locked/o.txt", cwd=open_dir, user=NOBODY)
    assert result.stdout.startswith(b"Failed to write encrypted file [locked/o.txt.encrypt]")
    assert result.stdout.count(b"\n") == 1 and result.stdout.endswith(b"\n")
    assert b"successfully" not in result.stdout
    assert result.returncode == 1
    assert sorted(p.name for p in locked.iterdir()) == ["o.txt"]


def test_encrypt_copy_whose_name_is_taken_by_a_directory(run_quillet, tmp_path):
    (tmp_path / "o.txt").write_bytes(b'-server "s"')
    (tmp_path / "o.txt.encrypt").mkdir()
    result = run_quillet("-encrypt", "o.txt")
    assert result.stdout.startswith(b"Failed to write encrypted file [o.txt.encrypt]")
    assert result.returncode == 1
    assert sorted(p.name for p in tmp_path.iterdir()) == ["o.txt", "o.txt.encrypt"]


# --- options files in a send-mode run -------------------------------------------------------


def options_text_with_body_files():
    """A text of more than 1023 bytes that holds the key character and names two body files
    after that point: the warnings for them show how far a run got through the text."""
    text = b'-pass "a^b^^c"\r\n'  # "^" is the built-in key: zero bytes in the copy
    for i in range(40):
        text += b'-to "recipient%d@example.org"\r\n' % i
    text += b'-textbody "first-missing.txt"\r\n-htmlbody "second-missing.txt"\r\n'
    assert len(text) > 1023
    return text


def test_scrambled_copy_reads_back_like_its_plain_file(run_quillet, tmp_path):
    (tmp_path / "opts.txt").write_bytes(options_text_with_body_files())
    made = run_quillet("-encrypt", "opts.txt")
    assert made.returncode == 0
    expected = missing_body_warning("first-missing.txt") + missing_body_warning(
        "second-missing.txt") + b"Mail Sending .....\n"
    for name in ["opts.txt", "opts.txt.encrypt"]:
        result = run_quillet("-inputfile", name)
        assert result.stdout.startswith(expected), name
        assert result.returncode == 1


def test_scrambled_copy_needs_the_key_it_was_made_with(run_quillet, tmp_path):
    (tmp_path / "opts.txt").write_bytes(b'-server "s" -textbody "named-in-file.txt"')
    assert run_quillet("-encrypt", "opts.txt", env={"QUILLET_OPTIONS_KEY": "site"}).returncode == 0
    right = run_quillet("-inputfile", "opts.txt.encrypt", env={"QUILLET_OPTIONS_KEY": "site"})
    wrong = run_quillet("-inputfile", "opts.txt.encrypt")
    assert right.stdout.startswith(missing_body_warning("named-in-file.txt"))
    assert wrong.stdout.startswith(b"Mail Sending .....\n")


def test_command_line_body_files_come_after_those_of_the_options_file(run_quillet, tmp_path):
    (tmp_path / "opts.txt").write_bytes(b'-textbody "from-file.txt"')
    result = run_quillet("-textbody", "from-command-line.txt", "-inputfile", "opts.txt")
    assert result.stdout.startswith(missing_body_warning("from-file.txt") + missing_body_warning(
        "from-command-line.txt") + b"Mail Sending .....\n")


@pytest.mark.parametrize("args, name", [
    (["-to", "a@example.org", "-inputfile"], ""),
    (["-inputfile", "missing.txt", "-textbody", "missing-body.txt"], "missing.txt"),
    (["-inputfile", "folder"], "folder"),
])
def test_options_file_that_cannot_be_opened_ends_the_run(run_quillet, tmp_path, args, name):
    (tmp_path / "folder").mkdir()
    result = run_quillet(*args)
    assert result.stdout == b"Input file [%s] open failure\n" % name.encode()
    if name:
        assert_why_not_opened(result.stderr, b"cannot open the options file [%s]: " %
                              name.encode(), name, tmp_path)
    else:
        assert result.stderr == (b"cannot open the options file []: -inputfile names no file (it "
                                 b"needs a file name after it)\n")
    assert result.returncode == 1
    assert log_files(tmp_path) == []


def test_options_file_without_read_permission(run_quillet, open_dir):
    (open_dir / "opts.txt").write_bytes(b'-server "s"')
    (open_dir / "opts.txt").chmod(0o000)
    result = run_quillet("-inputfile", "opts.txt", cwd=open_dir, user=NOBODY)
    assert result.stdout == b"Input file [opts.txt] open failure\n"
    assert result.returncode == 1
    assert log_files(open_dir) == []


# --- body files ------------------------------------------------------------------------------


def test_missing_body_file_is_a_warning_and_the_run_goes_on(run_quillet):
    result = run_quillet("-textbody", "nowhere.txt", "-body", "hi")
    assert result.stdout.startswith(missing_body_warning("nowhere.txt") + b"Mail Sending .....\n")
    assert result.returncode == 1


def test_empty_body_file_is_reported_and_the_run_goes_on(run_quillet, tmp_path):
    (tmp_path / "empty.htm").write_bytes(b"")
    result = run_quillet("-htmlbody", "empty.htm")
    assert result.stdout.startswith(
        b"Problem reading text body file empty.htm\nMail Sending .....\n")
    assert result.returncode == 1


@pytest.mark.parametrize("source, message", [
    ("command line", b"Text body file locked.txt open failed\n"),
    ("options file", b"Text body input file locked.txt open failed\n"),
])
def test_body_file_that_exists_but_cannot_be_opened_ends_the_run(run_quillet, open_dir, source,
                                                                  message):
    (open_dir / "locked.txt").write_bytes(b"private")
    (open_dir / "locked.txt").chmod(0o000)
    (open_dir / "opts.txt").write_bytes(b'-server "s" -textbody "locked.txt" -subject "s"')
    if source == "command line":
        args = ["-server", "s", "-textbody", "locked.txt", "-subject", "s"]
    else:
        args = ["-inputfile", "opts.txt", "-subject", "s"]
    result = run_quillet(*args, cwd=open_dir, user=NOBODY)
    assert result.stdout == message
    assert result.stderr == b"cannot open the body file [locked.txt]: Permission denied\n"
    assert result.returncode == 1
    assert log_files(open_dir) == []


def test_body_file_name_that_is_a_directory_cannot_be_opened(run_quillet, tmp_path):
    (tmp_path / "folder").mkdir()
    result = run_quillet("-textbody", "folder")
    assert result.stdout == b"Text body file folder open failed\n"
    assert result.returncode == 1
