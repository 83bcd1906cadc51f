"""QUILLET_TRACE: the conversation of a real send, with every address tried, the TLS session,
each command and reply and each write, and never a credential in any of its encodings."""

import base64
import re

import pytest

from smtp_server import SmtpTestServer, TestCertificates

USER = "alice@example.org"
PASSWORD = "Tr4ce-Secr3t!"
BASE_ENV = {"QUILLET_OPTIONS_KEY": "", "QUILLET_TEST_TIMEOUT_MS": "5000"}
LINE = re.compile(rb"^\[ {0,4}\d+ ms\] (connect|TLS|C|S|written|--): ")


@pytest.fixture(scope="module")
def certs(tmp_path_factory):
    return TestCertificates(tmp_path_factory.mktemp("ca"))


def every_encoding(password, user=USER):
    """The password as any login could carry it: plain, base64 alone (LOGIN), inside PLAIN's
    message in both forms, as hex and base64 of its bytes, and the first 6 bytes of each."""
    raw = password.encode()
    forms = {raw, base64.b64encode(raw), raw.hex().encode(),
             base64.b64encode(b"\0" + user.encode() + b"\0" + raw),
             base64.b64encode(user.encode() + b"\0" + user.encode() + b"\0" + raw)}
    return forms | {form[:8] for form in forms if len(form) > 8}


def send(run_quillet, certs, server, trace, *extra):
    """A send with a login; `trace` is QUILLET_TRACE's value, or None for no trace."""
    env = {**certs.client_env(), **BASE_ENV}
    if trace is not None:
        env["QUILLET_TRACE"] = str(trace)
    return run_quillet("-server", server.host, "-port", str(server.port), "-username", USER,
                       "-pass", PASSWORD, "-from", USER, "-to", "bob@example.org",
                       "-subject", "traced", "-body", "hello", *extra, env=env)


@pytest.mark.parametrize("mechanism", ["PLAIN", "LOGIN", "CRAM-MD5"])
@pytest.mark.parametrize("tls", ["starttls", None])
def test_trace_of_a_send_holds_no_credential(run_quillet, certs, tmp_path, mechanism, tls):
    with SmtpTestServer(tls=tls, certificates=certs, auth_mechanisms=(mechanism,),
                        auth_require_tls=tls is not None,
                        credentials={USER: PASSWORD}) as server:
        trace = tmp_path / "trace.txt"
        result = send(run_quillet, certs, server, trace, *(["-ssl", "0"] if tls is None else []))
        server.wait_closed()
    assert result.stdout.endswith(b"Mail sent successfully with return code 0\n"), result
    text = trace.read_bytes()
    for form in every_encoding(PASSWORD):
        assert form not in text, form
    # The CRAM-MD5 response holds a digest of 32 hex digits, which must not show either.
    assert not re.search(rb"[0-9a-f]{32}", text), text
    for line in text.splitlines():
        assert LINE.match(line), line
    assert re.search(rb"\] C: AUTH " + mechanism.encode() + rb"( <hidden>)?\n", text), text
    assert b"] C: <hidden>\n" in text or mechanism == "PLAIN"
    if mechanism != "PLAIN":
        assert b"] S: 334 <hidden>\n" in text
    assert b"] S: 235 " in text


def test_trace_shows_the_whole_conversation(run_quillet, certs, tmp_path):
    with SmtpTestServer(tls="starttls", certificates=certs, auth_mechanisms=("PLAIN",),
                        credentials={USER: PASSWORD}) as server:
        trace = tmp_path / "trace.txt"
        traced = send(run_quillet, certs, server, trace)
        plain = send(run_quillet, certs, server, None)
        server.wait_closed()
    text = trace.read_text()
    assert f"] connect: {server.host} port {server.port}: 1 address\n" in text, text
    assert re.search(r"\] connect: [0-9.]+: connected\n", text), text
    assert re.search(r"\] TLS: TLSv1\.[23], \S+; subject CN=good; issuer CN=quillet test CA\n",
                     text), text
    for command in ("EHLO ", "STARTTLS", "AUTH PLAIN <hidden>", "MAIL FROM:<alice@example.org>",
                    "RCPT TO:<bob@example.org>", "DATA", "QUIT"):
        assert f"] C: {command}" in text, command
    assert "] S: 220 " in text and "] S: 354 " in text and "] S: 250 " in text
    # MAIL, RCPT and DATA leave in one write: no write between them.
    lines = [line.split("] ", 1)[1] for line in text.splitlines()]
    mail = lines.index(next(l for l in lines if l.startswith("C: MAIL FROM")))
    assert lines[mail + 1].startswith("C: RCPT TO") and lines[mail + 2] == "C: DATA"
    assert lines[mail + 3].startswith("written: ")
    # Standard output is the same with and without the trace.
    assert traced.stdout.split(b"\nFrom:")[1] == plain.stdout.split(b"\nFrom:")[1]
    assert traced.stderr == b""


def test_trace_to_standard_error(run_quillet, certs, tmp_path):
    with SmtpTestServer(tls="starttls", certificates=certs, auth_mechanisms=("LOGIN",),
                        credentials={USER: PASSWORD}) as server:
        result = send(run_quillet, certs, server, "-")
        server.wait_closed()
    assert result.stdout.endswith(b"Mail sent successfully with return code 0\n")
    assert b"] C: AUTH LOGIN\n" in result.stderr
    for form in every_encoding(PASSWORD):
        assert form not in result.stderr


def test_trace_file_that_cannot_be_written(run_quillet, certs, tmp_path):
    with SmtpTestServer(tls="starttls", certificates=certs, auth_mechanisms=("PLAIN",),
                        credentials={USER: PASSWORD}) as server:
        result = send(run_quillet, certs, server, tmp_path / "no-dir" / "trace.txt")
        server.wait_closed()
    assert result.stdout.endswith(b"Mail sent successfully with return code 0\n")
    assert result.stderr.startswith(b"Warning: cannot write the trace to [")
