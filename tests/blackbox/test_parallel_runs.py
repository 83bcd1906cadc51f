"""Runs in parallel in one working directory each leave one whole record in the month's log."""

import os
import re
import subprocess

from conftest import RUNNER, as_on_linux
from hostile_fixtures import HANG_LIMIT_S, PASSWORD, SENDER, hostile, pki, quillet_env  # noqa: F401

RUNS = 50

RECORD = re.compile(
    rb"From: a@example\.com\n"
    rb"to: b@example\.com\n"
    rb"Subject: parallel run (\d+) (x+)\n"
    rb"SMTP: 127\.0\.0\.1 Port: \d+\n"
    rb"Mail sent successfully with return code 0\n"
    rb"\n-------------------- \d{4}-\d\d-\d\d \d\d:\d\d:\d\d quillet finished -------------------"
    rb"-\n\n")


def test_fifty_parallel_runs_leave_fifty_whole_records(quillet_bin, pki, hostile, tmp_path):
    server = hostile(advertise_starttls=False, auth_mechanisms=())
    env = dict(os.environ)
    env.update(quillet_env(pki, {"QUILLET_TEST_TIMEOUT_MS": "20000"}))
    processes = []
    for i in range(RUNS):
        # Records of different lengths, some far longer than a pipe's atomic write, so that
        # interleaving would show.
        subject = f"parallel run {i} " + "x" * (1 + 997 * (i % 7))
        args = [*RUNNER, str(quillet_bin), "-server", "127.0.0.1", "-port", str(server.port), "-from",
                SENDER, "-to", "b@example.com", "-pass", PASSWORD, "-subject", subject, "-body",
                f"body {i}", "-ssl", "0", "-auth", "0"]
        processes.append(subprocess.Popen(args, cwd=tmp_path, env=env, stdout=subprocess.PIPE,
                                          stderr=subprocess.PIPE))
    outcomes = [process.communicate(timeout=HANG_LIMIT_S * 4) for process in processes]
    failures = [(p.returncode, err) for p, (_, err) in zip(processes, outcomes)
                if p.returncode != 1 or err]
    assert failures == []

    logs = list(tmp_path.glob("quillet_*.txt"))
    assert len(logs) == 1, logs
    log = as_on_linux(logs[0].read_bytes(), "the log")
    records = list(RECORD.finditer(log))
    # The records tile the file exactly: nothing between, before or after them.
    assert b"".join(m.group(0) for m in records) == log
    seen = sorted(int(m.group(1)) for m in records)
    assert seen == list(range(RUNS))
    for m in records:
        i = int(m.group(1))
        assert len(m.group(2)) == 1 + 997 * (i % 7), f"record {i} is not whole"
    server.wait_idle()
    unsent = [(r.commands, r.error) for r in server.records if not r.messages]
    assert len(server.all_messages()) == RUNS, (len(server.records), unsent)
