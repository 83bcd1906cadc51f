"""The throwaway server of scripts/demo: it takes mail only after the login it offers, and says
nothing but its own one line per message (no library notice that would land in the demo's
report)."""

import subprocess
import time

import pytest

from conftest import ROOT, linux_only, run_program

pytestmark = linux_only("scripts/demo runs on Linux")


@pytest.fixture
def demo_server(tmp_path):
    port_file = tmp_path / "port"
    log = (tmp_path / "server.log").open("wb")
    server = subprocess.Popen(["/usr/bin/python3", ROOT / "scripts" / "demo_server.py",
                               tmp_path / "server", port_file], stdout=log, stderr=log)
    try:
        for _ in range(300):
            if port_file.exists() and port_file.read_text():
                break
            time.sleep(0.1)
        yield tmp_path, int(port_file.read_text())
    finally:
        server.terminate()
        server.wait(timeout=30)
        log.close()


@pytest.mark.parametrize("login, sent", [(["-auth", "0"], False),
                                         (["-username", "demo", "-pass", "s3cret.demo"], True)])
def test_mail_is_taken_only_after_the_login(quillet_bin, demo_server, login, sent):
    folder, port = demo_server
    (folder / "run").mkdir()
    result = run_program(quillet_bin, ["-server", "127.0.0.1", "-port", str(port), "-from",
                                       "demo@example.com", "-to", "ops@example.com", *login],
                         cwd=folder / "run",
                         env={"SSL_CERT_FILE": str(folder / "server" / "ca.pem")})
    inbox = sorted((folder / "server" / "inbox").iterdir())
    if sent:
        assert result.stdout.endswith(b"Mail sent successfully with return code 0\n")
        assert len(inbox) == 1
    else:
        assert result.stdout.endswith(b"Mail sent failure\n")
        assert b": 530 5.7.0 Authentication required" in result.stderr, result.stderr
        assert inbox == []
    time.sleep(0.2)  # the server's line for the message, if any
    said = (folder / "server.log").read_text().splitlines()
    assert all(line.startswith("demo server: message from ") for line in said), said
