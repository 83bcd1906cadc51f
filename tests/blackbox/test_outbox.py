"""The outbox (QUILLET_OUTBOX): a message whose send failed for a reason that may pass is kept as
composed, and delivered later exactly once, by `quillet -outbox send` or along with a later send to
the same server and account; what will not go moves to failed/. Against real servers on loopback:
aiosmtpd stopped and started, and the hostile server where a run must die at a chosen moment."""

import os
import pathlib
import re
import signal
import socket
import subprocess
import threading
import time

import pytest

from conftest import WINDOWS, as_on_linux, built_program, linux_only, run_program
from hostile_fixtures import (  # noqa: F401  (pytest fixtures)
    PASSWORD as HOSTILE_PASSWORD, hostile, pki, quillet_env, send_args as hostile_args, unstuff)
from hostile_smtp import Behaviour
from mail_api_server import google_error, graph_error
from smtp_server import SmtpTestServer, TestCertificates
# The sign-in that chooses a mail API, and its fixtures.
from test_mail_api import SEND, parsed, signed_in, started  # noqa: F401
from test_oauth import env, store  # noqa: F401

USER = "alice@example.org"
PASSWORD = "0utb0x-Secr3t!"
RECIPIENT = "bob@example.org"
ENV = {"QUILLET_OPTIONS_KEY": "", "QUILLET_TEST_TIMEOUT_MS": "3000", "TZ": "UTC",
       "QUILLET_EXIT_STATUS": "detailed"}
STAMP = re.compile(rb"-------------------- \d{4}-\d\d-\d\d \d\d:\d\d:\d\d quillet finished")
ENTRY_ID = r"\d{8}-\d{6}-\d{6}[0-9a-f]{6}"


@pytest.fixture(scope="session")
def certs(tmp_path_factory):
    return TestCertificates(tmp_path_factory.mktemp("ca"))


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def shown(path):
    """How the program names `path`."""
    return "Z:" + str(path).replace("/", "\\") if WINDOWS else str(path)


class Outbox:
    """The test's outbox folder, and runs of quillet with it."""

    def __init__(self, quillet_bin, folder, env):
        self.quillet_bin = quillet_bin
        self.folder = folder
        self.env = env

    def run(self, *args, cwd, outbox=True, env=None, timeout=120):
        full_env = {**self.env, **(env or {})}
        if outbox:
            full_env["QUILLET_OUTBOX"] = shown(self.folder)
        return run_program(self.quillet_bin, [str(a) for a in args], cwd=cwd, env=full_env,
                           timeout=timeout)

    def ids(self, shelf=""):
        folder = self.folder / shelf
        return sorted(p.name[:-len(".entry")] for p in folder.glob("*.entry")) if folder.exists() \
            else []

    def entry(self, entry_id, shelf=""):
        """(header fields, message bytes) of an entry file."""
        data = (self.folder / shelf / f"{entry_id}.entry").read_bytes()
        header, _, message = data.partition(b"\n\n")
        fields = {}
        for line in header.split(b"\n")[1:]:
            name, _, value = line.partition(b" ")
            fields.setdefault(name.decode(), []).append(value.decode())
        assert int(fields["message-size"][0]) == len(message)
        return fields, message

    def state(self, entry_id):
        """The mark of a waiting entry: its state file's when it has one, else its header's."""
        path = self.folder / f"{entry_id}.state"
        text = path.read_text() if path.exists() else \
            (self.folder / f"{entry_id}.entry").read_bytes().partition(b"\n\n")[0].decode()
        return dict(line.split(" ", 1) for line in text.splitlines()[1:] if line)["mark"]


@pytest.fixture
def outbox(quillet_bin, tmp_path, certs):
    return Outbox(quillet_bin, tmp_path / "outbox", {**certs.client_env(), **ENV})


def send_args(port, subject="Nightly totals", to=RECIPIENT, user=USER):
    return ["-server", "127.0.0.1", "-port", port, "-username", user, "-pass", PASSWORD, "-from",
            user, "-to", to, "-subject", subject, "-body", "The totals are attached."]


def starttls_server(certs, port=None, **options):
    return SmtpTestServer(tls="starttls", certificates=certs, auth_mechanisms=("PLAIN", "LOGIN"),
                          credentials={USER: PASSWORD, "carol@example.org": PASSWORD}, port=port,
                          **options)


def log_of(directory):
    logs = sorted(pathlib.Path(directory).glob("quillet_*.txt"))
    return b"".join(as_on_linux(p.read_bytes(), "the log") for p in logs)


def records(log):
    """The log's records, time stamps taken out."""
    return [STAMP.sub(b"STAMP", r) + b"\n\n" for r in log.split(b"\n\n")[:-1:2]] if log else []


def assert_no_password(*outputs, password=PASSWORD):
    for output in outputs:
        assert password.encode() not in output


def kept_line(reason, folder, entry_id):
    return (f"{reason} - kept in the outbox {shown(folder)} as {entry_id}: it goes with the next "
            "send to this server and account that gets through, or with quillet -outbox send\n")


# --- a message kept while the server is down, and delivered once ------------------------------


def test_kept_while_the_server_is_down_then_delivered_once(outbox, certs, tmp_path):
    port = free_port()
    first, later = tmp_path / "first", tmp_path / "later"
    plain, kept_run = tmp_path / "plain", tmp_path / "kept"
    for folder in (first, later, plain, kept_run):
        folder.mkdir()
    # The same failed send without and with the outbox: the report and the log are the same.
    without = outbox.run(*send_args(port), cwd=plain, outbox=False)
    failed = outbox.run(*send_args(port), cwd=kept_run)
    assert failed.returncode == without.returncode == 75
    assert failed.stdout == without.stdout
    assert failed.stdout.endswith(b"Mail sent failure\n")
    assert records(log_of(kept_run)) == records(log_of(plain))
    [entry_id] = outbox.ids()
    assert re.fullmatch(ENTRY_ID, entry_id)
    reason = without.stderr.decode().rstrip("\n")
    assert failed.stderr.decode() == kept_line(reason, outbox.folder, entry_id)
    fields, message = outbox.entry(entry_id)
    assert fields["rcpt"] == [RECIPIENT] and fields["mark"] == ["waiting"]
    if not WINDOWS:
        assert outbox.folder.stat().st_mode & 0o777 == 0o700
        assert (outbox.folder / f"{entry_id}.entry").stat().st_mode & 0o777 == 0o600

    listing = outbox.run("-outbox", cwd=first)
    assert listing.returncode == 0, listing.stderr
    lines = listing.stdout.decode().splitlines()
    assert lines[0] == f"Outbox {shown(outbox.folder)}"
    assert re.fullmatch(rf"{entry_id}  waiting  \d+ s  127\.0\.0\.1 port {port}  attempts 1",
                        lines[1]), lines
    assert lines[3:] == [f"  to: {RECIPIENT}", f"  last reason: {reason}"]

    with starttls_server(certs, port=port) as server:
        sent = outbox.run("-outbox", "send", cwd=later)
        assert sent.returncode == 0, (sent.stdout, sent.stderr)
        assert sent.stdout.decode() == (
            f"sent {entry_id} to {RECIPIENT} (127.0.0.1 port {port})\n"
            f"Outbox {shown(outbox.folder)}: 1 sent, 0 left waiting, 0 moved to failed\n")
        again = outbox.run("-outbox", "send", cwd=later)
        assert again.returncode == 0
        assert again.stdout.decode() == \
            f"Outbox {shown(outbox.folder)}: 0 sent, 0 left waiting, 0 moved to failed\n"
    [delivered] = server.messages
    assert delivered.content == message.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
    assert delivered.rcpt_tos == [RECIPIENT]
    assert outbox.ids() == []
    # The delivery's own record, in the log of where it went from, reads as the send's would have.
    [record] = records(log_of(later))
    assert record == records(log_of(plain))[0].replace(b"Mail sent failure",
                                                       b"Mail sent successfully with return code 0")
    assert_no_password(without.stderr, failed.stderr, listing.stdout, sent.stdout, log_of(later),
                       log_of(kept_run))


def test_what_arrives_later_is_what_the_failed_run_composed(outbox, pki, hostile, tmp_path):
    # The server takes the whole message and then answers "try later".
    server = hostile(actions={"final": b"451 4.3.0 Try again later\r\n"})
    env = quillet_env(pki)
    failed = outbox.run(*hostile_args(server.port), cwd=tmp_path, env=env)
    assert failed.returncode == 75
    assert b"451 4.3.0 Try again later - kept in the outbox" in failed.stderr
    server.wait_idle()
    [record] = server.records
    received = bytes(record.tls)
    start = received.index(b"DATA\r\n") + len(b"DATA\r\n")
    composed = unstuff(received[start:received.index(b"\r\n.\r\n", start) + 2])

    server.behaviour = Behaviour(password=HOSTILE_PASSWORD)
    sent = outbox.run("-outbox", "send", cwd=tmp_path, env=env)
    assert sent.returncode == 0, sent.stdout
    server.wait_idle()
    assert [unstuff(m) for m in server.all_messages()] == [composed]
    assert b"\r\nMessage-ID: <" in b"\r\n" + composed
    assert_no_password(failed.stderr, sent.stdout, sent.stderr, password=HOSTILE_PASSWORD)


def test_a_later_send_takes_the_waiting_ones_along_on_its_connection(outbox, certs, tmp_path):
    port = free_port()
    for subject in ("first kept", "second kept"):
        assert outbox.run(*send_args(port, subject), cwd=tmp_path).returncode == 75
    waiting = outbox.ids()
    assert len(waiting) == 2
    # Another account's send goes alone.
    with starttls_server(certs, port=port) as server:
        other = outbox.run(*send_args(port, "other account", user="carol@example.org"),
                           cwd=tmp_path)
        assert other.stderr == b"" and len(server.messages) == 1
        plain = outbox.run(*send_args(port, "own"), cwd=tmp_path / "..", outbox=False)
        along = tmp_path / "along"
        along.mkdir()
        own = outbox.run(*send_args(port, "own"), cwd=along)
    assert own.returncode == 0
    assert own.stdout == plain.stdout
    assert own.stderr.decode() == \
        f"2 messages waiting in the outbox {shown(outbox.folder)} went too\n"
    subjects = [m.message["Subject"] for m in server.messages]
    assert subjects == ["other account", "own", "own", "first kept", "second kept"]
    # One connection: the run's own message, then the waiting ones, oldest first, each one's
    # envelope in the same flight as the end of the one before.
    assert [len(c.client_text().split(b"MAIL FROM")) - 1 for c in server.connections] == [1, 1, 3]
    flights = server.connections[-1].plaintext
    assert sum(b"\r\n.\r\nMAIL FROM:<" in flight for flight in flights) == 2, flights
    assert outbox.ids() == []
    # Each kept message's record as it went; the run's own at its end, as always.
    assert [r.split(b"\n")[2] for r in records(log_of(along))] == [
        b"Subject: first kept", b"Subject: second kept", b"Subject: own"]


@linux_only("20 runs at once under wine take minutes")
def test_parallel_flushes_and_sends_deliver_each_kept_message_exactly_once(outbox, certs,
                                                                          tmp_path):
    port = free_port()
    kept = 10
    for number in range(kept):
        assert outbox.run(*send_args(port, f"kept {number}"), cwd=tmp_path).returncode == 75
    assert len(outbox.ids()) == kept
    env = {**outbox.env, "QUILLET_OUTBOX": str(outbox.folder)}
    with starttls_server(certs, port=port) as server:
        runs = [["-outbox", "send"]] * 20 + [send_args(port, f"own {n}") for n in range(5)]
        processes = [subprocess.Popen([str(outbox.quillet_bin), *map(str, args)], cwd=tmp_path,
                                      env={**os.environ, **env}, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE) for args in runs]
        outputs = [p.communicate(timeout=300) for p in processes]
        server.wait_closed()
    assert all(p.returncode in (0, 1) for p in processes), outputs
    ids = [m.message["Message-ID"] for m in server.messages]
    assert len(ids) == kept + 5
    assert len(set(ids)) == len(ids), "a message was delivered twice"
    assert sorted(m.message["Subject"] for m in server.messages) == sorted(
        [f"kept {n}" for n in range(kept)] + [f"own {n}" for n in range(5)])
    assert outbox.ids() == []
    assert log_of(tmp_path).count(b"Mail sent successfully") == kept + 5


# --- a run that dies while it delivers --------------------------------------------------------


def kept_for(outbox, server, env, cwd):
    """A waiting entry for the hostile `server`, kept from a send that it put off at MAIL."""
    server.behaviour = Behaviour(password=HOSTILE_PASSWORD,
                                 actions={"mail": b"451 4.3.2 try later\r\n"})
    failed = outbox.run(*hostile_args(server.port), cwd=cwd, env=env)
    assert failed.returncode == 75, failed.stderr
    [entry_id] = outbox.ids()
    return entry_id


@linux_only("signals and strace")
@pytest.mark.parametrize("step", ["before handing over", "after the final dot",
                                  "before removal"])
def test_a_run_killed_at_each_step_of_a_delivery_leaves_a_whole_marked_entry(
        outbox, pki, hostile, tmp_path, step):
    server = hostile()
    env = {**outbox.env, **quillet_env(pki), "QUILLET_OUTBOX": str(outbox.folder)}
    entry_id = kept_for(outbox, server, env, tmp_path)
    _, message = outbox.entry(entry_id)
    command = [str(outbox.quillet_bin), "-outbox", "send"]
    process = None

    def kill():
        process.send_signal(signal.SIGKILL)
        process.wait()

    if step == "before removal":
        # strace stops the run as it enters the system call that would remove the entry, after
        # the server accepted the message and the log record was appended.
        server.behaviour = Behaviour(password=HOSTILE_PASSWORD)
        command = ["strace", "-f", "-qq", "-o", "/dev/null", "-P",
                   str(outbox.folder / f"{entry_id}.entry"), "-e", "trace=unlink,unlinkat",
                   "-e", "inject=unlink,unlinkat:signal=KILL", *command]
    else:
        stage = "data" if step == "before handing over" else "final"
        server.behaviour = Behaviour(password=HOSTILE_PASSWORD, actions={stage: kill})
    process = subprocess.Popen(command, cwd=tmp_path, env={**os.environ, **env},
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    process.communicate(timeout=60)
    server.wait_idle()
    if step == "before removal":
        assert process.returncode != 0

    # Whole: the header and every byte of the message.
    fields, after = outbox.entry(entry_id)
    assert after == message
    accepted = len(server.all_messages())
    assert accepted == (0 if step == "before handing over" else 1)
    expected = "waiting" if step == "before handing over" else "handing-over"
    assert outbox.state(entry_id) == expected
    logged = log_of(tmp_path).count(b"Mail sent successfully")
    assert logged == (1 if step == "before removal" else 0)

    listing = outbox.run("-outbox", cwd=tmp_path, env=env).stdout.decode()
    shown_as = "waiting" if step == "before handing over" else "may have been delivered"
    assert f"{entry_id}  {shown_as}  " in listing
    server.behaviour = Behaviour(password=HOSTILE_PASSWORD)
    flush = outbox.run("-outbox", "send", cwd=tmp_path, env=env)
    server.wait_idle()
    if step == "before handing over":
        assert flush.returncode == 0
        assert len(server.all_messages()) == 1
        return
    # Not sent again by itself: it may have arrived.
    assert flush.returncode == 1
    assert flush.stdout.decode().startswith(
        f"not sent {entry_id}: it may have been delivered - quillet -outbox send {entry_id} "
        f"sends it, quillet -outbox drop {entry_id} drops it\n")
    assert len(server.all_messages()) == 1
    dropped = outbox.run("-outbox", "drop", entry_id, cwd=tmp_path, env=env)
    assert dropped.returncode == 0
    assert dropped.stdout.decode().startswith(f"dropped {entry_id} to b@example.com ")
    assert outbox.ids() == []


def test_connection_lost_after_the_final_dot_is_kept_marked_and_sent_only_when_named(
        outbox, pki, hostile, tmp_path):
    server = hostile(actions={"final": "silent"})
    env = quillet_env(pki)
    failed = outbox.run(*hostile_args(server.port), cwd=tmp_path, env=env)
    assert failed.returncode == 75
    [entry_id] = outbox.ids()
    assert failed.stderr.decode().endswith(
        f"the server may have accepted the message - kept in the outbox {shown(outbox.folder)} "
        f"as {entry_id}, marked as possibly delivered: it is not sent again by itself; quillet "
        f"-outbox send {entry_id} sends it, quillet -outbox drop {entry_id} drops it\n")
    server.behaviour = Behaviour(password=HOSTILE_PASSWORD)
    passed = outbox.run("-outbox", "send", cwd=tmp_path, env=env)
    assert passed.returncode == 1
    assert server.all_messages() == []
    named = outbox.run("-outbox", "send", entry_id, cwd=tmp_path, env=env)
    assert named.returncode == 0, named.stdout
    server.wait_idle()
    assert len(server.all_messages()) == 1
    assert outbox.ids() == []


@pytest.mark.parametrize("end, first, second", [
    (b"452 4.3.1 Insufficient system storage\r\n", "waiting", "sent"),
    ("drop", "may have been delivered", "waiting"),
], ids=["refused at its end", "connection lost at its end"])
def test_what_the_end_of_one_message_does_to_the_next_on_its_connection(outbox, pki, hostile,
                                                                       tmp_path, end, first,
                                                                       second):
    server = hostile()
    env = quillet_env(pki)
    server.behaviour = Behaviour(password=HOSTILE_PASSWORD,
                                 actions={"mail": b"451 4.3.2 try later\r\n"})
    for _ in range(2):
        assert outbox.run(*hostile_args(server.port), cwd=tmp_path, env=env).returncode == 75
    older, newer = outbox.ids()
    server.behaviour = Behaviour(password=HOSTILE_PASSWORD, actions={"final": end})
    flush = outbox.run("-outbox", "send", cwd=tmp_path, env=env)
    server.wait_idle()
    lines = flush.stdout.decode().splitlines()
    assert lines[0].startswith(f"{first} {older}"), lines
    assert lines[1].startswith(f"{second} {newer}"), lines
    # Both on the one connection, the second's envelope behind the end of the first.
    assert len(server.records) == 3
    assert len(server.all_messages()) == (1 if second == "sent" else 0)
    if second == "waiting":
        assert "not sent: the connection was lost with the message before it" in lines[1]
        assert outbox.state(newer) == "waiting"


# --- what will not go -------------------------------------------------------------------------


def test_not_kept_when_sending_again_cannot_help(outbox, pki, hostile, tmp_path):
    server = hostile(reject_recipients=("b@example.com",))
    without = outbox.run(*hostile_args(server.port), cwd=tmp_path, env=quillet_env(pki),
                         outbox=False)
    refused = outbox.run(*hostile_args(server.port), cwd=tmp_path, env=quillet_env(pki))
    assert refused.returncode == without.returncode == 69
    assert refused.stderr == without.stderr
    assert outbox.ids() == []


def test_a_permanent_refusal_on_a_later_try_moves_the_entry_to_failed(outbox, pki, hostile,
                                                                     tmp_path):
    server = hostile()
    env = quillet_env(pki)
    entry_id = kept_for(outbox, server, env, tmp_path)
    server.behaviour = Behaviour(password=HOSTILE_PASSWORD, reject_recipients=("b@example.com",))
    moved = outbox.run("-outbox", "send", cwd=tmp_path, env=env)
    assert moved.returncode == 0  # nothing is left waiting
    failed_folder = shown(outbox.folder / "failed")
    line = moved.stdout.decode().splitlines()[0]
    assert line.startswith(f"failed {entry_id}: the server refused recipient <b@example.com>: 550")
    assert line.endswith(f" - moved to {failed_folder}")
    assert outbox.ids() == [] and outbox.ids("failed") == [entry_id]
    fields, _ = outbox.entry(entry_id, "failed")
    assert fields["password"] == [""]
    listing = outbox.run("-outbox", cwd=tmp_path, env=env).stdout.decode()
    assert f"Failed (kept in {failed_folder}):\n{entry_id}  failed  " in listing
    assert "Nothing is waiting." in listing


def test_a_message_not_sent_within_the_days_moves_to_failed(outbox, tmp_path):
    port = free_port()
    assert outbox.run(*send_args(port), cwd=tmp_path).returncode == 75
    [entry_id] = outbox.ids()
    # Kept two days ago, as far as the entry tells.
    path = outbox.folder / f"{entry_id}.entry"
    data = path.read_bytes()
    created = re.search(rb"\ncreated (\d+)\n", data)
    path.write_bytes(data.replace(created.group(0),
                                  b"\ncreated %d\n" % (int(created.group(1)) - 2 * 86400)))
    expired = outbox.run("-outbox", "send", cwd=tmp_path, env={"QUILLET_OUTBOX_DAYS": "2"})
    assert expired.returncode == 0
    assert expired.stdout.decode().startswith(
        f"expired {entry_id}: not sent within 2 days (QUILLET_OUTBOX_DAYS); the last try: ")
    assert outbox.ids("failed") == [entry_id]
    bad = outbox.run("-outbox", cwd=tmp_path, env={"QUILLET_OUTBOX_DAYS": "five"})
    assert bad.stderr.decode() == ("Warning: QUILLET_OUTBOX_DAYS=five is not a number of days "
                                   "from 1 to 3650; the outbox keeps messages for 5 days\n")


@linux_only("file modes")
def test_an_outbox_others_may_enter_is_refused_with_the_reason(outbox, tmp_path):
    outbox.folder.mkdir(mode=0o700)
    outbox.folder.chmod(0o755)
    port = free_port()
    failed = outbox.run(*send_args(port), cwd=tmp_path)
    assert failed.returncode == 75
    refusal = (f"the outbox {outbox.folder} may be entered by others (mode 0755), so it is not "
               f"used - it keeps messages and passwords: make it private to its owner (chmod 700 "
               f"{outbox.folder}) or name another folder in QUILLET_OUTBOX")
    assert failed.stderr.decode().endswith(f" - not kept in the outbox: {refusal}\n")
    assert list(outbox.folder.iterdir()) == []
    listing = outbox.run("-outbox", cwd=tmp_path)
    assert (listing.returncode, listing.stderr.decode()) == (78, refusal + "\n")


def test_the_mode_without_an_outbox_and_with_other_words(outbox, tmp_path):
    unset = outbox.run("-outbox", cwd=tmp_path, outbox=False)
    assert (unset.returncode, unset.stderr) == (
        78, b"quillet -outbox: no outbox is set - name its folder in QUILLET_OUTBOX\n")
    wrong = outbox.run("-outbox", "flush", cwd=tmp_path)
    assert wrong.returncode == 64
    assert wrong.stderr.decode().startswith("Usage: quillet -outbox ")
    missing = outbox.run("-outbox", "send", "../../etc/passwd", cwd=tmp_path)
    assert missing.returncode == 1
    assert missing.stdout.decode().startswith("no entry ../../etc/passwd in the outbox\n")


@linux_only("the way through an API is tried under wine by the mail API cases")
@pytest.mark.parametrize("way", ["graph", "gmail"])
def test_a_message_of_an_account_that_sends_through_an_api_goes_through_it_later(
        quillet_bin, certs, env, started, tmp_path, way):
    """The way is the account's, chosen at sign-in: a message kept while the API was busy goes
    through the API later, with its Bcc recipients, and needs no password."""
    _, api, _ = signed_in(quillet_bin, env, certs, started, tmp_path, way)
    busy = (graph_error("ServiceNotAvailable", "Service unavailable") if way == "graph" else
            google_error(503, "backendError", "The service is currently unavailable.",
                         "UNAVAILABLE"))
    api.script["send"] = [(503, busy, {"Retry-After": "3600"})]
    folder = tmp_path / "outbox"
    kept_env = {**env, "QUILLET_OUTBOX": shown(folder), "QUILLET_EXIT_STATUS": "detailed"}

    failed = run_program(quillet_bin, SEND, cwd=tmp_path, env=kept_env)
    assert failed.returncode == 75, failed
    assert b" - kept in the outbox " in failed.stderr, failed.stderr
    assert api.messages == []
    entries = list(folder.glob("*.entry"))
    assert len(entries) == 1
    assert b"\npassword \n" in entries[0].read_bytes()

    sent = run_program(quillet_bin, ["-outbox", "send"], cwd=tmp_path, env=kept_env)
    assert sent.returncode == 0, sent
    assert len(api.messages) == 1
    message = parsed(api.messages[0])
    assert message["To"] == "bob@example.org"
    assert message["Bcc"] == "dave@example.org, erin@example.net"
    assert list(folder.glob("*.entry")) == []
