"""quillet against servers that misbehave at every stage of the conversation.

Whatever the server does, a run must end in order: "Mail sent failure" (or success where that is
right), one reason line on standard error, a log record, exit status 1, no crash, no hang past the
(shortened) timeouts, and nothing sent in clear that belongs inside TLS.
"""

import pytest

from hostile_fixtures import (  # noqa: F401  (pytest fixtures)
    PASSWORD, SENDER, assert_failed_cleanly, assert_nothing_clear, assert_sent, hostile, pki,
    run_send, send_args, unstuff)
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
    def run(server, extra=(), **fields):
        return run_send(run_quillet, pki, send_args(server.port, extra=extra, **fields), tmp_path)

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


STARTTLS_CASES = {
    "refused": dict(starttls="refuse"),
    "dropped after its reply": dict(starttls="drop"),
    "junk instead of a handshake": dict(starttls="junk_handshake"),
    "plaintext behind its reply": dict(starttls="extra_plaintext"),
    "not offered": dict(advertise_starttls=False),
    "expired certificate": dict(cert="expired"),
    "self-signed certificate": dict(cert="self_signed"),
    "certificate for another host": dict(cert="wrong_host"),
}


@pytest.mark.parametrize("case", STARTTLS_CASES, ids=list(STARTTLS_CASES))
def test_tls_that_cannot_be_trusted(hostile, send, case):
    server = hostile(**STARTTLS_CASES[case])
    run = send(server)
    assert_failed_cleanly(run)
    assert_nothing_clear(server)
    for record in server.records:
        # Nothing at all may follow a failed or doubtful handshake.
        assert not record.authenticated
        assert not any(line.upper().startswith(("MAIL", "RCPT", "DATA"))
                       for _, line in record.commands), record.commands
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
