"""The installed Debian package, used as an administrator would: the files it put on the machine,
the usage screen, the man page, and a real send to an SMTP server on loopback, all from the
installed files alone. .ci/package installs the package, runs this, and removes the package.

    QUILLET_INSTALLED=/usr/bin/quillet python3 -m pytest tests/package
"""

import os
import pathlib
import subprocess
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "blackbox"))
from smtp_server import SmtpTestServer, TestCertificates  # noqa: E402

PROGRAM = os.environ.get("QUILLET_INSTALLED", "")
MODULE_DIR = "/usr/lib/x86_64-linux-gnu/quillet"
USER = "ops@example.org"
PASSWORD = "Inst4lled-Secr3t"


@pytest.fixture(scope="module")
def program():
    if not PROGRAM or not os.path.isfile(PROGRAM):
        pytest.fail("set QUILLET_INSTALLED to the installed program (see .ci/package)")
    return PROGRAM


def run(args, cwd, env=None):
    full_env = {**os.environ, "QUILLET_TEST_TIMEOUT_MS": "5000", **(env or {})}
    return subprocess.run(args, cwd=cwd, env=full_env, capture_output=True, timeout=60)


def test_package_holds_the_program_its_modules_and_its_documents(program):
    listed = subprocess.run(["dpkg-query", "-L", "quillet"], check=True, capture_output=True,
                            text=True).stdout.split()
    files = sorted(path for path in listed if os.path.isfile(path))
    assert files == [
        "/usr/bin/quillet",
        f"{MODULE_DIR}/quillet-html.so",
        f"{MODULE_DIR}/quillet-http.so",
        f"{MODULE_DIR}/quillet-mail.so",
        "/usr/share/doc/quillet/README.md",
        "/usr/share/doc/quillet/changelog.gz",
        "/usr/share/doc/quillet/copyright",
        "/usr/share/man/man1/quillet.1.gz",
    ]
    assert program == "/usr/bin/quillet"


def test_usage_screen(program, tmp_path):
    result = run([program], tmp_path)
    assert result.returncode == 1
    assert result.stdout.startswith(b"\n----------   quillet v2.0 - https://quillet.example.org")
    assert result.stderr == b""


def test_man_page_renders_without_warnings(program):
    result = subprocess.run(["man", "--warnings", "-E", "UTF-8", "quillet"], capture_output=True,
                            env={**os.environ, "MANWIDTH": "80", "MANPAGER": "cat"}, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stderr == b""
    for section in (b"NAME", b"SYNOPSIS", b"DESCRIPTION", b"OPTIONS", b"EXIT STATUS",
                    b"ENVIRONMENT", b"FILES", b"EXAMPLES", b"SEE ALSO"):
        assert b"\n" + section + b"\n" in result.stdout, section


def test_real_send_over_starttls_with_a_login(program, tmp_path):
    certs = TestCertificates(tmp_path / "ca")
    work = tmp_path / "run"
    work.mkdir()
    (work / "totals.csv").write_text("day,orders\nmonday,12\n")
    # An HTML body, so that both modules are loaded from where the package put them.
    (work / "body.html").write_text("<p>Sent by the <b>installed</b> quillet.</p>\n")
    with SmtpTestServer(tls="starttls", certificates=certs, auth_mechanisms=("PLAIN", "LOGIN"),
                        credentials={USER: PASSWORD}) as server:
        result = run([program, "-server", server.host, "-port", str(server.port),
                      "-username", USER, "-pass", PASSWORD, "-from", USER,
                      "-to", "admin@example.org", "-subject", "From the package",
                      "-htmlbody", "body.html", "-attachment", "totals.csv"],
                     work, env=certs.client_env())
        server.wait_closed()
    assert result.returncode == 1, result
    assert result.stdout.endswith(b"Mail sent successfully with return code 0\n"), result
    assert result.stderr == b""
    [delivered] = server.messages
    assert delivered.rcpt_tos == ["admin@example.org"]
    assert delivered.message["Subject"] == "From the package"
    plain = delivered.message.get_body(("plain",)).get_content()
    assert plain.replace("\r\n", "\n") == "Sent by the installed quillet.\n"
    [attachment] = list(delivered.message.iter_attachments())
    assert attachment.get_content() == "day,orders\nmonday,12\n"
    assert list(work.glob("quillet_*.txt")), "no log record"
