"""quillet against servers that misbehave at every stage of the conversation.

Whatever the server does, a run must end in order: "Mail sent failure" (or success where that is
right), one reason line on standard error, a log record, exit status 1, no crash, no hang past the
(shortened) timeouts, and nothing sent in clear that belongs inside TLS.
"""

import base64
import math
import os
import re

import pytest

from hostile_fixtures import (  # noqa: F401  (pytest fixtures)
    PASSWORD, SENDER, TEST_HOST, TEST_TIMEOUT_MS, BlackHole, assert_failed_cleanly,
    assert_nothing_clear, assert_sent, hostile, pki, probe, resolver, run_send, send_args, unstuff)
from hostile_smtp import STAGES, Behaviour

# The stages that need a message long enough to arrive in several pieces.
BODY_STAGES = {"body"}


def attachment_args(tmp_path, megabytes):
    path = tmp_path / "payload.bin"
    with open(path, "wb") as out:
        out.write(bytes(range(256)) * (megabytes * 4096))
    return ["-attachment", str(path)]


@pytest.fixture
def send(run_quillet, pki, tmp_path):
    def run(server, extra=(), env=None, port=None, **fields):
        args = send_args(port or server.port, extra=extra, **fields)
        return run_send(run_quillet, pki, args, tmp_path, env=env)

    return run


@pytest.mark.parametrize("action", ["drop", "silent"])
@pytest.mark.parametrize("stage", STAGES)
def test_server_gone_or_mute_at_each_stage(hostile, send, tmp_path, stage, action):
    server = hostile(actions={stage: action})
    extra = attachment_args(tmp_path, 2) if stage in BODY_STAGES else ()
    run = send(server, extra=extra)
    assert_failed_cleanly(run)
    assert_nothing_clear(server)
    assert server.all_messages() == []
    if stage == "final":
        # A retry would send the message twice if the server took it after all.
        assert run.stderr.endswith(b"; the server may have accepted the message\n"), run.stderr


JUNK = {
    "binary": b"\x00\xff\xfe\x1b[2J\x07\r\n",
    "no code": b"hello, this is not a reply\r\n",
    "five digits": b"25000 ok\r\n",
    "bare lf": b"250 ok\n",
    "endless continuation": b"250-more\r\n" * 50000,
    "no line end": b"250 ok",
}


@pytest.mark.parametrize("stage", [s for s in STAGES if s != "body"])
def test_garbage_at_each_stage(hostile, send, stage):
    server = hostile(actions={stage: "garbage"})
    run = send(server)
    assert_failed_cleanly(run)
    assert_nothing_clear(server)
    assert server.all_messages() == []


@pytest.mark.parametrize("junk", JUNK, ids=list(JUNK))
@pytest.mark.parametrize("stage", ["greeting", "mail"])
def test_kinds_of_junk(hostile, send, stage, junk):
    server = hostile(behaviour=Behaviour(password=PASSWORD, actions={stage: "garbage"},
                                         garbage=JUNK[junk]))
    run = send(server)
    assert_failed_cleanly(run)
    assert_nothing_clear(server)


@pytest.mark.parametrize("stage", ["greeting", "ehlo", "auth", "rcpt", "final"])
def test_ten_megabyte_reply_line(hostile, send, stage):
    server = hostile(actions={stage: "huge"})
    run = send(server)
    assert_failed_cleanly(run)
    assert_nothing_clear(server)


def test_server_stops_reading_mid_upload(hostile, send, tmp_path):
    # Larger than what the socket buffers of both ends can hold, so the upload itself stalls.
    server = hostile(actions={"body": "stall"})
    run = send(server, extra=attachment_args(tmp_path, 24))
    assert_failed_cleanly(run)


# Each case, and how the client must leave: "quit" while the conversation is still plain SMTP,
# "alert" when it refuses the server's certificate (the server learns why), "close" otherwise.
STARTTLS_CASES = {
    "refused": (dict(starttls="refuse"), "quit"),
    "dropped after its reply": (dict(starttls="drop"), "close"),
    "junk instead of a handshake": (dict(starttls="junk_handshake"), "close"),
    "plaintext behind its reply": (dict(starttls="extra_plaintext"), "close"),
    "not offered": (dict(advertise_starttls=False), "quit"),
    "expired certificate": (dict(cert="expired"), "alert"),
    "self-signed certificate": (dict(cert="self_signed"), "alert"),
    "certificate for another host": (dict(cert="wrong_host"), "alert"),
    # Subject names do not count (RFC 9525): the name is only in the common name.
    "certificate without subjectAltName": (dict(cert="cn_only"), "alert"),
}


@pytest.mark.parametrize("case", STARTTLS_CASES, ids=list(STARTTLS_CASES))
def test_tls_that_cannot_be_trusted(hostile, send, case):
    behaviour, leaving = STARTTLS_CASES[case]
    server = hostile(**behaviour)
    run = send(server, host="localhost")
    assert_failed_cleanly(run)
    assert_nothing_clear(server)
    server.wait_idle()
    for record in server.records:
        # Nothing at all may follow a failed or doubtful handshake.
        assert not record.authenticated
        assert not any(line.upper().startswith(("MAIL", "RCPT", "DATA"))
                       for _, line in record.commands), record.commands
        if leaving == "quit":
            assert record.plain_commands()[-1] == "QUIT" and record.closed_by_client
        if leaving == "alert":
            assert "ALERT" in record.error.upper(), record.error
    assert server.all_messages() == []


def test_only_unsupported_auth_mechanisms(hostile, send):
    server = hostile(auth_mechanisms=("GSSAPI", "NTLM", "XOAUTH2"))
    run = send(server)
    assert_failed_cleanly(run)
    assert_nothing_clear(server)
    for record in server.records:
        # The password goes nowhere, not even through TLS, when no mechanism fits.
        assert PASSWORD.encode() not in record.tls
    assert server.all_messages() == []


def test_wrong_password_reason_is_the_servers_reply(hostile, send):
    server = hostile(behaviour=Behaviour(password="another-password"))
    run = send(server)
    assert_failed_cleanly(run)
    assert b"535" in run.stderr


def test_one_refused_recipient_of_three_sends_nothing(hostile, send):
    server = hostile(reject_recipients=("c@example.com",))
    run = send(server, to="b@example.com,c@example.com,d@example.com")
    assert_failed_cleanly(run)
    assert b"c@example.com" in run.stderr
    assert server.all_messages() == []
    for record in server.records:
        # All or nothing: the end of the data never went out, so no server can deliver part.
        assert b"\r\n.\r\n" not in record.tls


SUCCESS_CASES = {
    "starttls and auth": dict(behaviour={}, ssl="1", auth="1"),
    "server offers no auth": dict(behaviour=dict(auth_mechanisms=()), ssl="1", auth="1"),
    "auth off": dict(behaviour=dict(auth_required=False), ssl="1", auth="0"),
    "no tls when ssl is 0": dict(behaviour=dict(advertise_starttls=False), ssl="0", auth="1"),
    "lockstep without pipelining": dict(behaviour=dict(pipelining=False), ssl="1", auth="1"),
}


@pytest.mark.parametrize("case", SUCCESS_CASES, ids=list(SUCCESS_CASES))
def test_well_behaved_servers_get_the_message(hostile, send, case):
    setup = SUCCESS_CASES[case]
    server = hostile(**setup["behaviour"])
    run = send(server, ssl=setup["ssl"], auth=setup["auth"])
    assert_sent(run)
    messages = server.all_messages()
    assert len(messages) == 1
    assert b"hello there" in unstuff(messages[0])
    if setup["ssl"] == "1":
        assert_nothing_clear(server)
    if setup["auth"] == "0":
        assert not any(line.upper().startswith("AUTH") for r in server.records
                       for _, line in r.commands)


# Replies that are well-formed but wrong for the moment: the client must stop, never go on as if
# the step had worked (a body sent after a 250 to DATA would be read as commands).
WRONG_REPLIES = {
    "greeting": b"250 hello\r\n",
    "ehlo": b"354 go ahead\r\n",
    "auth": b"235 2.7.0 accepted without a challenge\r\n",
    "mail": b"354 go ahead\r\n",
    "data": b"250 2.0.0 ok\r\n",
    "final": b"354 more please\r\n",
}


@pytest.mark.parametrize("stage", WRONG_REPLIES)
def test_reply_wrong_for_the_moment(hostile, send, stage):
    server = hostile(behaviour=Behaviour(password=PASSWORD, actions={stage: "garbage"},
                                         garbage=WRONG_REPLIES[stage]))
    run = send(server, extra=["-body", "line one\r\nRCPT TO:<evil@example.com>\r\nQUIT"])
    assert_failed_cleanly(run)
    assert_nothing_clear(server)
    assert server.all_messages() == []
    for record in server.records:
        assert not any("evil" in line for _, line in record.commands), record.commands


# --- recipient limits ------------------------------------------------------------------------


def addresses(count):
    return [f"r{i:04d}@example.com" for i in range(count)]


def envelopes(server):
    return [envelope for record in server.records for envelope in record.envelopes]


# The server's limit per transaction, the recipients, whether it pipelines, and how many RCPTs
# past its limit it forgives before it counts errors and hangs up (0: all). At 7 recipients DATA
# goes in the first flight and the limit shows only after it was accepted: the send moves to a
# second connection. Above 100 recipients DATA waits until every recipient has been seen. Postfix
# forgives 1000: a send that offered all 1200 at once would be cut off.
LIMIT_CASES = {
    "limit 3 of 7, found after DATA": (3, 7, True, 0),
    "limit 3 of 7, lockstep": (3, 7, False, 0),
    "limit 150 of 160": (150, 160, True, 0),
    "limit 150 of 310": (150, 310, True, 0),
    "limit 150 of 1200, 1000 past it forgiven": (150, 1200, True, 1000),
    "no limit, 1500 in one transaction": (0, 1500, True, 0),
}


@pytest.mark.parametrize("case", LIMIT_CASES, ids=list(LIMIT_CASES))
def test_every_recipient_gets_the_message_whatever_the_servers_limit(hostile, send, case):
    limit, count, pipelining, forgiven = LIMIT_CASES[case]
    server = hostile(rcpt_limit=limit, pipelining=pipelining, rcpt_overshoot_limit=forgiven)
    to = addresses(count)
    run = send(server, to=",".join(to))
    assert_sent(run)
    delivered = [address for _, recipients in envelopes(server) for address in recipients]
    assert sorted(delivered) == to  # everyone, and no one twice
    assert len(envelopes(server)) == (math.ceil(count / limit) if limit else 1)
    assert all(b"hello there" in unstuff(message) for message in server.all_messages())


def test_a_refused_recipient_still_stops_the_send_under_a_limit(hostile, send):
    # The refusal comes only when the recipients past the limit are verified.
    to = addresses(7)
    server = hostile(rcpt_limit=3, reject_recipients=(to[5],))
    run = send(server, to=",".join(to))
    assert_failed_cleanly(run)
    assert f"the server refused recipient <{to[5]}>: 550 5.1.1".encode() in run.stderr
    assert run.stderr.endswith(b"(message not sent)\n")
    assert server.all_messages() == []


# A transaction after an accepted one that fails: refused, or kept by a server that never says so.
# (behaviour, the reason's opening for the server's port)
LATER_FAILURES = {
    "refused": (dict(refuse_messages=(2,)),
                lambda port: "the server refused the message: 554 5.7.1 message refused"),
    "never answered": (dict(silent_messages=(2,)),
                       lambda port: "timed out waiting for the reply to the message data (server "
                                    f"127.0.0.1, port {port}, after {TEST_TIMEOUT_MS} ms)"),
}


@pytest.mark.parametrize("case", LATER_FAILURES, ids=list(LATER_FAILURES))
def test_a_later_transaction_that_fails_names_who_got_the_message(hostile, send, case):
    behaviour, opening = LATER_FAILURES[case]
    to = addresses(7)
    server = hostile(rcpt_limit=3, **behaviour)
    run = send(server, to=",".join(to))
    assert_failed_cleanly(run)
    got, *kept = [recipients for _, recipients in envelopes(server)]
    doubt = kept[0] if kept else []
    missing = [address for address in to if address not in got + doubt]

    def listed(group):
        return ", ".join(f"<{address}>" for address in group)

    assert run.stderr.decode() == (
        f"{opening(server.port)}; delivered to {len(got)} of 7 recipients: {listed(got)}"
        + (f"; the server may have accepted the message for {listed(doubt)}" if doubt else "")
        + f"; not delivered to {listed(missing)}\n")


# --- sizes, early and unasked replies --------------------------------------------------------


def test_a_message_larger_than_the_servers_size_is_not_offered(hostile, send, tmp_path):
    server = hostile(max_size=1000)
    run = send(server, extra=attachment_args(tmp_path, 1))
    assert_failed_cleanly(run)
    match = re.fullmatch(rb"the message is (\d+) bytes, more than the 1000 bytes the server "
                         rb"takes \(SIZE\)\n", run.stderr)
    assert match and int(match[1]) > 1024 * 1024, run.stderr
    server.wait_idle()
    for record in server.records:
        # Nothing after the capabilities: no login, no transaction.
        assert [line.split(" ")[0] for line in
                (line for _, line in record.commands)] in (["EHLO", "STARTTLS", "EHLO", "QUIT"],)


# Replies that arrive and then the connection goes: the reply, not the lost connection, is the
# reason, and its code the status (through the SMTP layer alone, which shows the status).
EARLY_REPLIES = {
    "421 to RCPT, then a close": (
        dict(actions={"rcpt": b"421 4.7.0 too many connections\r\n"}, close_after={"rcpt": "close"}),
        421, "the server refused recipient <b@example.com>: 421 4.7.0 too many connections"),
    "550 to RCPT, then a reset": (
        dict(actions={"rcpt": b"550 5.1.1 no such user\r\n"}, close_after={"rcpt": "drop"}),
        550, "the server refused recipient <b@example.com>: 550 5.1.1 no such user"),
    "552 during the upload, then a reset": (
        dict(actions={"body": b"552 5.3.4 message too big\r\n"}, close_after={"body": "drop"}),
        552, "the server refused the message before its end: 552 5.3.4 message too big"),
}


@pytest.mark.parametrize("case", EARLY_REPLIES, ids=list(EARLY_REPLIES))
def test_a_reply_before_a_hang_up_is_the_reason(hostile, pki, tmp_path, case):
    behaviour, status, reason = EARLY_REPLIES[case]
    server = hostile(**behaviour)
    message = tmp_path / "message.eml"
    message.write_bytes(b"Subject: big\r\n\r\n" + b"0123456789abcdef" * (256 * 1024) + b"\r\n")
    assert probe(pki, server.port, message)[0:2] == (status, reason + (
        " (message not sent)" if "recipient" in reason else ""))
    assert server.all_messages() == []


UNASKED_REPLIES = {
    "a second greeting": dict(extra={"greeting": b"220 again\r\n"}),
    "an EHLO reply before EHLO": dict(extra={"greeting": b"250-forged\r\n250 PIPELINING\r\n"}),
    "a 250 behind the 354, a refusal after the data": dict(
        extra={"data": b"250 2.0.0 Ok: queued\r\n"},
        actions={"final": b"554 5.7.1 rejected\r\n"}),
}


@pytest.mark.parametrize("case", UNASKED_REPLIES, ids=list(UNASKED_REPLIES))
def test_replies_nobody_asked_for_end_the_send(hostile, send, case):
    server = hostile(**UNASKED_REPLIES[case])
    run = send(server)
    assert_failed_cleanly(run)
    assert run.stderr.startswith(b"protocol error: the server sent data that no command asked "
                                 b"for, after "), run.stderr
    assert server.all_messages() == []
    server.wait_idle()
    for record in server.records:
        # Nothing went out after the reply that came too soon.
        assert b"hello there" not in record.tls
        if "greeting" in str(UNASKED_REPLIES[case]):
            assert record.commands == []


# --- what replies to the login may show --------------------------------------------------------


# A password the server refuses and quotes back, in a reply of its own text.
# (password, mechanism, filler before the quote: 381 puts it across the cut at 400 characters)
QUOTED_PASSWORDS = {
    "non-ASCII and a tab": ("pä\tss-wörd", "PLAIN", 0),
    "two characters": ("ab", "LOGIN", 0),
    "across the cut of a long reply": ("S3cret-pa55-longer", "PLAIN", 381),
    "Windows-1252 bytes": (b"p\xe4ss-w\xf6rd", "LOGIN", 0),
    "the CRAM-MD5 response": ("S3cret-pa55", "CRAM-MD5", 0),
}


@pytest.mark.parametrize("case", QUOTED_PASSWORDS, ids=list(QUOTED_PASSWORDS))
def test_login_replies_never_show_the_password(hostile, send, case):
    password, mechanism, padding = QUOTED_PASSWORDS[case]
    raw = password if isinstance(password, bytes) else password.encode()
    server = hostile(behaviour=Behaviour(password="not-this-one", auth_mechanisms=(mechanism,),
                                         echo_credentials=True, echo_padding=padding))
    run = send(server, password=os.fsdecode(raw))
    assert_failed_cleanly(run)
    # The code, and advice on 535 5.7.8 where there is some, but nothing of the server's text.
    assert run.stderr.startswith(
        b"login failed: 535 (the server's text is withheld: it quotes the login)"), run.stderr
    assert b" response " not in run.stderr and b"xxxx" not in run.stderr
    utf8 = raw.decode("utf-8", errors="replace").encode() if isinstance(password, str) else \
        raw.decode("cp1252").encode()
    forms = {raw, raw[:len(raw) // 2 + 1], utf8, base64.b64encode(utf8),
             base64.b64encode(b"\0" + SENDER.encode() + b"\0" + utf8)}
    for data in (run.stdout, run.stderr, run.log):
        for form in forms:
            assert form not in data


def test_a_reply_that_only_happens_to_hold_the_password_is_shown_as_sent(hostile, send):
    server = hostile(behaviour=Behaviour(password="example", reject_recipients=("c@example.com",)))
    run = send(server, to="c@example.com", password="example")
    assert_failed_cleanly(run)
    assert run.stderr == (b"the server refused recipient <c@example.com>: 550 5.1.1 "
                          b"<c@example.com>: Recipient address rejected: no such user "
                          b"(message not sent)\n")


@pytest.mark.parametrize("mechanism", ["PLAIN", "LOGIN", "CRAM-MD5"])
def test_login_from_a_windows_1252_options_file_goes_as_utf8(hostile, run_quillet, pki, tmp_path,
                                                             mechanism):
    server = hostile(behaviour=Behaviour(password="päss", auth_mechanisms=(mechanism,)))
    (tmp_path / "opts.txt").write_bytes(b'-username "b\xe4r" -pass "p\xe4ss"\r\n')
    (tmp_path / "opts.txt").chmod(0o600)
    args = send_args(server.port)
    args = args[:args.index("-pass")] + args[args.index("-pass") + 2:]
    run = run_send(run_quillet, pki, ["-inputfile", "opts.txt", *args], tmp_path)
    assert_sent(run)
    assert [record.auth_user for record in server.records] == ["bär".encode()]


# --- names and addresses -------------------------------------------------------------------


def test_server_name_with_a_trailing_dot(hostile, send, resolver):
    server = hostile()
    run = send(server, host=TEST_HOST + ".", env=resolver({TEST_HOST: ["127.0.0.1"]}))
    assert_sent(run)
    # SNI and the certificate check both use the name without the root's dot.
    assert [record.server_name for record in server.records] == [TEST_HOST]


def test_connect_races_the_addresses_of_a_name(hostile, send, resolver):
    server = hostile()
    holes = [BlackHole(address, server.port) for address in ("127.0.0.2", "127.0.0.3")]
    try:
        env = resolver({TEST_HOST: ["127.0.0.2", "127.0.0.3", "127.0.0.1"]})
        run = send(server, host=TEST_HOST, env=env)
    finally:
        for hole in holes:
            hole.close()
    assert_sent(run)
    assert len(server.all_messages()) == 1


def test_a_failed_connect_names_every_address_tried(send, resolver, tmp_path):
    holes = [BlackHole("127.0.0.2", 0)]
    port = holes[0].port
    holes.append(BlackHole("127.0.0.3", port))
    trace = tmp_path / "trace.txt"
    try:
        env = resolver({TEST_HOST: ["127.0.0.2", "127.0.0.3", "127.0.0.4"]})
        run = send(None, port=port, host=TEST_HOST, env={**env, "QUILLET_TRACE": str(trace)})
    finally:
        for hole in holes:
            hole.close()
    assert_failed_cleanly(run)
    assert run.stderr == (f"cannot connect to {TEST_HOST} port {port}: 127.0.0.2: timed out; "
                          f"127.0.0.3: timed out; 127.0.0.4: Connection refused\n").encode()
    # The trace shows each attempt as it starts and as it ends.
    connects = [line.split("] connect: ", 1)[1] for line in trace.read_text().splitlines()
                if "] connect: " in line]
    assert connects[0] == f"{TEST_HOST} port {port}: 3 addresses"
    assert [c for c in connects if c.endswith(": trying")] == [
        "127.0.0.2: trying", "127.0.0.3: trying", "127.0.0.4: trying"]
    assert sorted(c for c in connects[1:] if not c.endswith(": trying")) == [
        "127.0.0.2: timed out", "127.0.0.3: timed out", "127.0.0.4: Connection refused"]
