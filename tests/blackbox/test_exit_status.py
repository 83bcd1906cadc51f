"""QUILLET_EXIT_STATUS=detailed: each row of the table of statuses, against the hostile server
played straight or turned at one stage, and the default status, 1, for the same runs."""

import socket

import pytest

from hostile_fixtures import (  # noqa: F401  (pytest fixtures)
    PASSWORD, TEST_HOST, hostile, pki, resolver, run_send, send_args)

DETAILED = {"QUILLET_EXIT_STATUS": "detailed"}


def closed_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


# (row, how the server behaves, extra send arguments, detailed status)
ROWS = [
    ("sent", {}, {}, 0),
    ("4xx reply", {"actions": {"rcpt": b"450 4.2.1 mailbox busy, try later\r\n"}}, {}, 75),
    ("timeout", {"actions": {"mail": "silent"}}, {}, 75),
    ("lost connection", {"actions": {"data": "drop"}}, {}, 75),
    ("5xx refusal", {"reject_recipients": ("b@example.com",)}, {}, 69),
    ("failed sign-in", {}, {"password": "not-the-password"}, 77),
    ("no login method in common", {"auth_mechanisms": ("GSSAPI", "NTLM")}, {}, 77),
    ("certificate fails the check", {"cert": "self_signed"}, {}, 78),
    ("TLS required and not offered", {"advertise_starttls": False}, {}, 78),
    ("no TLS version in common", {"tls_max_version": "TLSv1_1"}, {}, 78),
    ("server breaks the protocol", {"actions": {"ehlo": "garbage"}}, {}, 76),
]


@pytest.mark.parametrize("row, behaviour, extra, detailed", ROWS, ids=[r[0] for r in ROWS])
def test_send_rows(run_quillet, pki, hostile, tmp_path, row, behaviour, extra, detailed):
    server = hostile(**behaviour)
    args = send_args(server.port, **extra)
    run = run_send(run_quillet, pki, args, tmp_path, env=DETAILED)
    assert run.completed.returncode == detailed, (row, run.stdout[-200:], run.stderr)
    default = run_send(run_quillet, pki, args, tmp_path)
    assert default.completed.returncode == 1, row
    # Standard output, the report, is the same either way.
    assert run.stdout.splitlines()[-1] == default.stdout.splitlines()[-1]


def test_refused_connection_is_temporary(run_quillet, pki, tmp_path):
    run = run_send(run_quillet, pki, send_args(closed_port()), tmp_path, env=DETAILED)
    assert run.completed.returncode == 75, run.stderr


def test_unknown_host(run_quillet, pki, tmp_path, resolver):
    env = {**DETAILED, **resolver({TEST_HOST: ["127.0.0.1"]})}
    run = run_send(run_quillet, pki, send_args(25, host="no-such." + TEST_HOST), tmp_path, env=env)
    assert run.completed.returncode == 68, run.stderr


def test_attachment_that_changes_during_the_send_is_a_local_fault(run_quillet, pki, hostile,
                                                                  tmp_path):
    attachment = tmp_path / "totals.csv"
    attachment.write_bytes(b"day,orders\n" * 1000)
    # Cut short after the message was composed (its size is in the headers) and before its text
    # goes out, as a rotated or rewritten file would be.
    server = hostile(actions={"mail": lambda: attachment.write_bytes(b"")})
    run = run_send(run_quillet, pki, send_args(server.port, extra=("-attachment", "totals.csv")),
                   tmp_path, env=DETAILED)
    assert run.completed.returncode == 70, run.stderr
    assert run.stdout.endswith(b"Mail sent failure\n")
    assert b"cannot read the message: " in run.stderr and b"totals.csv" in run.stderr
    [record] = server.records
    assert record.messages == []


def test_options_file_that_cannot_be_read(run_quillet, pki, tmp_path):
    run = run_send(run_quillet, pki, ["-inputfile", "missing.txt", "-to", "b@example.com"],
                   tmp_path, env=DETAILED)
    assert run.completed.returncode == 66
    assert run.stdout == b"Input file [missing.txt] open failure\n"


def test_a_sign_in_that_stores_no_token_ends_with_1(run_quillet, pki, tmp_path):
    run = run_send(run_quillet, pki, ["-oauth-login", "-server", "127.0.0.1", "-username",
                                      "a@example.com"], tmp_path, env=DETAILED)
    assert run.completed.returncode == 1
    assert run.stderr.startswith(b"sign-in failed: -server, -username and -clientid are needed")


def test_an_unknown_value_keeps_the_default_and_says_so(run_quillet, pki, hostile, tmp_path):
    server = hostile()
    run = run_send(run_quillet, pki, send_args(server.port), tmp_path,
                   env={"QUILLET_EXIT_STATUS": "sysexits"})
    assert run.completed.returncode == 1
    assert run.stdout.endswith(b"Mail sent successfully with return code 0\n")
    assert run.stderr == (b"Warning: QUILLET_EXIT_STATUS=sysexits is not known (only detailed "
                          b"is); the exit statuses stay the default ones\n")
