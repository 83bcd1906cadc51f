"""The password and the plain text of a scrambled options file go nowhere they are not meant to.

Every write the process makes (files, pipes, sockets) is traced with strace: with TLS on, not
one of them may hold the password or the options text in clear, in any form the protocol uses.
"""

import os
import re
import shutil
import stat
import subprocess

import pytest

from hostile_fixtures import (  # noqa: F401  (pytest fixtures)
    PASSWORD, SENDER, assert_sent, hostile, pki, quillet_env, run_send, send_args)
from conftest import UNPRIVILEGED
from hostile_smtp import secret_forms

STRACE = shutil.which("strace")
WRITE_CALLS = "write,writev,pwrite64,pwritev,pwritev2,sendto,sendmsg,sendmmsg"
QUOTED = re.compile(r'"((?:\\x[0-9a-f]{2})*)"')


def traced_writes(trace_path):
    """Every buffer written by any traced call, as bytes."""
    written = []
    for line in trace_path.read_text().splitlines():
        for match in QUOTED.finditer(line):
            written.append(bytes.fromhex(match.group(1).replace("\\x", "")))
    return written


def run_traced(quillet_bin, args, cwd, env, trace_path):
    full_env = dict(os.environ)
    full_env.update(env)
    # LeakSanitizer cannot work under ptrace; the sanitizer build's leaks are checked elsewhere.
    full_env["ASAN_OPTIONS"] = ":".join(filter(None, [full_env.get("ASAN_OPTIONS"),
                                                      "detect_leaks=0"]))
    return subprocess.run([STRACE, "-f", "-qq", "-e", f"trace={WRITE_CALLS}", "-e", "signal=none",
                           "-xx", "-s", "100000000", "-o", str(trace_path), str(quillet_bin),
                           *args], cwd=cwd, env=full_env, capture_output=True, timeout=60)


@pytest.mark.skipif(STRACE is None, reason="strace is not installed")
def test_no_write_holds_the_password_or_the_options_text(quillet_bin, pki, hostile, tmp_path):
    server = hostile()
    options_text = (f'-server "127.0.0.1"\n-port "{server.port}"\n-from "{SENDER}"\n'
                    f'-pass "{PASSWORD}"\n-to "b@example.com"\n-subject "secret test"\n')
    (tmp_path / "opts.txt").write_text(options_text)
    encrypt_trace = tmp_path.parent / f"{tmp_path.name}.encrypt.trace"
    encrypt = run_traced(quillet_bin, ["-encrypt", "opts.txt"], tmp_path, {}, encrypt_trace)
    assert encrypt.returncode == 0, encrypt
    # Making the scrambled copy writes the text only scrambled.
    encrypt_writes = b"\0".join(traced_writes(encrypt_trace))
    assert b"Encrypt file opts.txt" in encrypt_writes, "the trace missed the success line"
    assert PASSWORD.encode() not in encrypt_writes
    (tmp_path / "opts.txt").unlink()
    before = set(os.listdir(tmp_path))

    trace = tmp_path.parent / f"{tmp_path.name}.trace"
    completed = run_traced(quillet_bin, ["-inputfile", "opts.txt.encrypt", "-body", "b"], tmp_path,
                           quillet_env(pki), trace)
    assert completed.returncode == 1, completed
    assert completed.stdout.endswith(b"Mail sent successfully with return code 0\n"), completed
    assert len(server.all_messages()) == 1

    writes = traced_writes(trace)
    assert writes, "the trace caught no write at all"
    everything = b"\0".join(writes)
    assert b"Subject: secret test" in everything, "the trace missed the log record"
    for form in secret_forms(PASSWORD, [SENDER]):
        assert form not in everything, f"{form!r} was written in clear"
    for line in options_text.splitlines():
        if "pass" in line:
            assert line.encode() not in everything
    # The run created the log and nothing else.
    created = set(os.listdir(tmp_path)) - before
    assert len(created) == 1 and created.pop().startswith("quillet_"), created


@pytest.mark.parametrize("unprivileged", [False, True], ids=["as the runner", "unprivileged user"])
@pytest.mark.parametrize("earlier_copy", [False, True], ids=["new copy", "replacing a 0644 copy"])
def test_scrambled_copy_is_owner_only(quillet_bin, tmp_path, unprivileged, earlier_copy):
    if unprivileged:
        UNPRIVILEGED.require()
        os.chmod(tmp_path, 0o777)
    (tmp_path / "opts.txt").write_text(f'-server "s" -pass "{PASSWORD}"\n')
    os.chmod(tmp_path / "opts.txt", 0o644)
    copy = tmp_path / "opts.txt.encrypt"
    if earlier_copy:
        copy.write_text("old")
        os.chmod(copy, 0o644)
        if unprivileged:
            UNPRIVILEGED.give(copy)
    # A permissive umask must not widen the copy's mode.
    if unprivileged:
        command = UNPRIVILEGED.command(quillet_bin, ["-encrypt", "opts.txt"], dict(os.environ),
                                       umask=0)
    else:
        command = [str(quillet_bin), "-encrypt", "opts.txt"]
    completed = subprocess.run(command, cwd=tmp_path, capture_output=True, timeout=30,
                               preexec_fn=lambda: os.umask(0))
    assert completed.returncode == 0, completed
    assert stat.S_IMODE(copy.stat().st_mode) == 0o600
    content = UNPRIVILEGED.read_bytes(copy) if unprivileged else copy.read_bytes()
    assert PASSWORD.encode() not in content
    # No temporary file is left beside it.
    assert sorted(os.listdir(tmp_path)) == ["opts.txt", "opts.txt.encrypt"]


def test_password_not_echoed_when_the_send_fails(run_quillet, pki, hostile, tmp_path):
    # The server's refusal is quoted as the reason; the password must not ride along.
    server = hostile(auth_mechanisms=("PLAIN",), password="not-the-one")
    run = run_send(run_quillet, pki, send_args(server.port), tmp_path)
    for data in (run.stdout, run.stderr, run.log):
        for form in secret_forms(PASSWORD, [SENDER]):
            assert form not in data
