"""The README's scheduled jobs, as written, with the installed program: the cron line run in an
environment as bare as cron's (env -i), and the systemd units checked by systemd-analyze verify.
.ci/package installs the package (and systemd) and runs this.

    QUILLET_INSTALLED=/usr/bin/quillet python3 -m pytest tests/package
"""

import os
import pathlib
import re
import subprocess
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "blackbox"))
from smtp_server import SmtpTestServer  # noqa: E402

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"
PROGRAM = os.environ.get("QUILLET_INSTALLED", "")


def code_blocks():
    return re.findall(r"^```\n(.*?)^```$", README.read_text(), re.S | re.M)


def cron_command():
    """The command of the README's crontab line: what follows its five time fields."""
    lines = [line for block in code_blocks() for line in block.splitlines()
             if line.startswith("30 6 * * * ")]
    assert len(lines) == 1, lines
    return lines[0].split(None, 5)[5]


def run_as_cron(command, home):
    """`command` as cron runs it: /bin/sh in the home folder, with only what cron sets."""
    return subprocess.run(["/usr/bin/env", "-i", f"HOME={home}", "LOGNAME=reports",
                           "SHELL=/bin/sh", "PATH=/usr/bin:/bin", "/bin/sh", "-c", command],
                          cwd=home, capture_output=True, timeout=120)


@pytest.fixture
def home(tmp_path):
    """The job's account: its scrambled options file and the attachment in ~/reports."""
    if PROGRAM != "/usr/bin/quillet":
        pytest.fail("set QUILLET_INSTALLED to the installed /usr/bin/quillet (see .ci/package)")
    reports = tmp_path / "reports"
    reports.mkdir()
    (reports / "totals.csv").write_text("day,orders\nmonday,12\n")
    return tmp_path


def scramble_settings(home, server):
    # The test server speaks plain SMTP on loopback: the settings say so (-ssl 0), since cron's
    # environment names no test CA.
    reports = home / "reports"
    (reports / "totals.txt").write_text(
        f'-server "{server.host}" -port "{server.port}" -ssl "0" -from "reports@example.org"\n')
    subprocess.run([PROGRAM, "-encrypt", "totals.txt"], cwd=reports, check=True,
                   capture_output=True, env={"PATH": "/usr/bin:/bin"})
    (reports / "totals.txt").unlink()


def test_cron_line_says_nothing_for_a_sent_message_and_alerts_for_a_failed_one(home):
    with SmtpTestServer() as server:
        scramble_settings(home, server)
        sent = run_as_cron(cron_command(), home)
        assert (sent.returncode, sent.stdout, sent.stderr) == (0, b"", b"")
        assert server.messages[0].rcpt_tos == ["ops@example.org"]
        assert "totals.csv" in server.messages[0].content.decode()
        log = list((home / "reports").glob("quillet_*.txt"))
        assert len(log) == 1 and b"Mail sent successfully" in log[0].read_bytes()

    with SmtpTestServer(refuse_recipients={"ops@example.org"}) as server:
        scramble_settings(home, server)
        failed = run_as_cron(cron_command(), home)
        assert failed.stdout == b""
        lines = failed.stderr.decode().splitlines()
        assert "550 5.1.1" in lines[0], lines
        assert lines[-1] == "quillet: the nightly totals were not sent (exit status 69)"


def test_without_the_detailed_statuses_the_alert_would_fire_after_every_send(home):
    command = cron_command().replace("QUILLET_EXIT_STATUS=detailed ", "")
    with SmtpTestServer() as server:
        scramble_settings(home, server)
        sent = run_as_cron(command, home)
        assert len(server.messages) == 1
    assert sent.stderr == b"quillet: the nightly totals were not sent (exit status 1)\n"


def test_systemd_units_verify(tmp_path):
    units = {}
    for block in code_blocks():
        first, _, _ = block.partition("\n")
        if first.startswith("# /etc/systemd/system/"):
            units[first.rsplit("/", 1)[1]] = block
    assert sorted(units) == ["quillet-alert@.service", "quillet-totals.service",
                             "quillet-totals.timer"]
    for name, text in units.items():
        (tmp_path / name).write_text(text)
    # The timer and the service it starts, which names the alert for OnFailure; systemd-analyze
    # looks for units beside the ones it is given. A doubtful line is only a message: none may
    # come.
    result = subprocess.run(["systemd-analyze", "verify", *(str(tmp_path / name)
                                                            for name in sorted(units))],
                            capture_output=True, timeout=120)
    assert (result.returncode, result.stdout, result.stderr) == (0, b"", b""), result
    service = units["quillet-totals.service"]
    assert "Environment=QUILLET_EXIT_STATUS=detailed" in service
    assert "OnFailure=quillet-alert@%n.service" in service
