"""Fixtures and checks shared by the tests that run quillet against the hostile server."""

import glob
import os
import pathlib
import socket
import subprocess
import time

import pytest

from conftest import as_on_linux, built_program, run_program
from hostile_smtp import Behaviour, HostileSmtpServer, clear_text_violations, make_test_pki

PASSWORD = "S3cret-pa55"
SENDER = "a@example.com"
# Short timeouts for every wait of the client; a run against a silent server ends after one.
TEST_TIMEOUT_MS = 1500
# Far above the timeouts a run can meet in a row: passing it means quillet hung.
HANG_LIMIT_S = 30


@pytest.fixture(scope="session")
def pki(tmp_path_factory):
    return make_test_pki(tmp_path_factory.mktemp("pki"))


@pytest.fixture
def hostile(pki):
    """Starts hostile servers on demand; all are stopped when the test ends."""
    servers = []

    def start(behaviour=None, **fields):
        fields.setdefault("password", PASSWORD)
        behaviour = behaviour or Behaviour(**fields)
        server = HostileSmtpServer(behaviour, pki)
        servers.append(server)
        return server

    yield start
    for server in servers:
        server.stop()


def quillet_env(pki, extra=None):
    env = {"QUILLET_TEST_TIMEOUT_MS": str(TEST_TIMEOUT_MS), "SSL_CERT_FILE": str(pki.ca_file)}
    if extra:
        env.update(extra)
    return env


def send_args(port, to="b@example.com", ssl="1", auth="1", extra=(), host="127.0.0.1",
              password=PASSWORD):
    return ["-server", host, "-port", str(port), "-from", SENDER, "-to", to, "-pass",
            password, "-subject", "hostile test", "-body", "hello there", "-ssl", ssl,
            "-auth", auth, *extra]


def probe(pki, port, message_file, to=("b@example.com",)):
    """Sends `message_file` with the SMTP client alone (tests/tools/mail_probe), which shows the
    status of a failed send; returns (status, reason)."""
    args = ["--server", "127.0.0.1", "--port", str(port), "--ssl", "1", "--auth", "1", "--user",
            SENDER, "--pass", PASSWORD, "--from", SENDER, "--message-file", str(message_file)]
    for address in to:
        args += ["--to", address]
    completed = run_program(built_program("mail_probe"), args, env=quillet_env(pki),
                            timeout=HANG_LIMIT_S)
    out = completed.stdout.decode()
    return int(out.split("status=")[1].split("\n")[0]), out.split("reason=")[1].rstrip("\n")


# A made-up name that only the resolver() fixture knows, and that the test PKI's good
# certificate names.
TEST_HOST = "mail.quillet-test.invalid"
NSS_WRAPPER = next(iter(sorted(glob.glob("/usr/lib/*/libnss_wrapper.so")
                               + glob.glob("/usr/lib/libnss_wrapper.so"))), None)


@pytest.fixture
def resolver(tmp_path):
    """The environment under which quillet resolves names from a hosts table of the test's own
    ({name: [address, ...]}, in that order), through the cwrap project's nss_wrapper."""
    if NSS_WRAPPER is None:
        pytest.skip("nss_wrapper (Debian: libnss-wrapper) is not installed")

    def environment(hosts):
        table = tmp_path / "hosts"
        table.write_text("".join(f"{address} {name}\n" for name, addresses in hosts.items()
                                 for address in addresses))
        # The sanitizers want to be first among the libraries, and cannot abide the deep binding
        # with which nss_wrapper would load the C library; neither matters to these tests.
        asan = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"),
                                      "verify_asan_link_order=0"]))
        return {"LD_PRELOAD": NSS_WRAPPER, "NSS_WRAPPER_HOSTS": str(table),
                "NSS_WRAPPER_DISABLE_DEEPBIND": "1", "ASAN_OPTIONS": asan}

    return environment


class BlackHole:
    """A listener at (address, port) that never accepts, its queue full: every connection request
    to it goes unanswered, as behind a firewall that drops packets."""

    def __init__(self, address, port):
        self.listener = socket.socket()
        self.listener.bind((address, port))
        self.listener.listen(0)
        self.port = self.listener.getsockname()[1]
        self.filler = socket.create_connection((address, self.port), timeout=5)

    def close(self):
        self.filler.close()
        self.listener.close()


class Run:
    """One finished quillet run and what it left behind."""

    def __init__(self, completed, cwd, seconds):
        self.completed = completed
        self.cwd = pathlib.Path(cwd)
        self.seconds = seconds
        self.stdout = completed.stdout
        self.stderr = completed.stderr
        logs = sorted(self.cwd.glob("quillet_*.txt"))
        self.log_files = logs
        self.log = b"".join(as_on_linux(path.read_bytes(), "the log") for path in logs)


def run_send(run_quillet, pki, args, cwd, env=None):
    started = time.monotonic()
    try:
        completed = run_quillet(*args, cwd=cwd, env=quillet_env(pki, env), timeout=HANG_LIMIT_S)
    except subprocess.TimeoutExpired:
        pytest.fail(f"quillet still running after {HANG_LIMIT_S} s: it hung")
    return Run(completed, cwd, time.monotonic() - started)


def assert_no_password_leak(run):
    for name, data in (("stdout", run.stdout), ("stderr", run.stderr), ("log", run.log)):
        assert PASSWORD.encode() not in data, f"the password appears on {name}"


def assert_failed_cleanly(run):
    """The run ended as every failed send must: the failure line, one reason, a log record."""
    completed = run.completed
    assert completed.returncode == 1, completed
    assert completed.returncode >= 0, f"killed by signal {-completed.returncode}"
    assert run.stdout.endswith(b"Mail sent failure\n"), run.stdout[-300:]
    lines = run.stderr.split(b"\n")
    assert len(lines) == 2 and lines[0] and not lines[1], f"not one reason line: {run.stderr!r}"
    assert b"\r" not in run.stderr
    assert len(run.log_files) == 1, run.log_files
    assert run.log.count(b"Mail sent failure\n") == 1, run.log
    assert run.log.count(b" quillet finished ") == 1, run.log
    assert_no_password_leak(run)


def assert_sent(run, warnings=()):
    """The run sent its message: the success line, a log record, and on standard error nothing
    but the `warnings` given (lines without their line end)."""
    completed = run.completed
    assert completed.returncode == 1, completed
    assert run.stdout.endswith(b"Mail sent successfully with return code 0\n"), (
        run.stdout[-300:], run.stderr)
    assert run.stderr == b"".join(warning + b"\n" for warning in warnings)
    assert run.log.count(b"Mail sent successfully with return code 0\n") == 1, run.log
    assert_no_password_leak(run)


def assert_nothing_clear(server, user_names=(SENDER,)):
    for record in server.records:
        assert clear_text_violations(record, PASSWORD, user_names) == []


def unstuff(message):
    """The message text as the client meant it: dot-stuffing undone."""
    lines = message.split(b"\r\n")
    return b"\r\n".join(line[1:] if line.startswith(b".") else line for line in lines)
