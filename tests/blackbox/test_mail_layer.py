"""The SMTP client against a real SMTP server on loopback, driven through tests/tools/mail_probe."""

import socket
import threading

import pytest

from conftest import built_program, run_program
from smtp_server import SmtpTestServer, TestCertificates

USER = "alice"
PASSWORD = "Tr0ub4dor&3-secret"
SENDER = "alice@example.org"

MESSAGE = (
    "From: Alice <alice@example.org>\r\n"
    "To: Bob <bob@example.org>\r\n"
    "Subject: Quarterly figures\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "\r\n"
    "First line.\r\n"
    ".\r\n"
    "..two dots\r\n"
    ".leading dot\r\n"
    "Last line.\r\n"
)


@pytest.fixture(scope="session")
def certs(tmp_path_factory):
    return TestCertificates(tmp_path_factory.mktemp("ca"))


def probe(server, certs, *, ssl="1", auth="1", password=PASSWORD, to=("bob@example.org",),
          text=MESSAGE, chunk=None, port=None, env=None, host=None):
    args = ["--server", host or server.host, "--port", str(port or server.port), "--ssl", ssl,
            "--auth", auth, "--user", USER, "--pass", password, "--from", SENDER,
            "--text", text]
    for address in to:
        args += ["--to", address]
    if chunk:
        args += ["--chunk", str(chunk)]
    full_env = dict(certs.client_env())
    full_env.update(env or {})
    result = run_program(built_program("mail_probe"), args, env=full_env, timeout=60)
    if server is not None:
        server.wait_closed()
    out = result.stdout.decode()
    assert PASSWORD not in out
    status = int(out.split("status=")[1].split("\n")[0])
    reason = out.split("reason=")[1].rstrip("\n")
    assert (result.returncode == 0) == (status == 0)
    return status, reason


def check_delivered(server, recipients=("bob@example.org",)):
    assert len(server.messages) == 1
    delivered = server.messages[0]
    assert delivered.mail_from == SENDER
    assert delivered.rcpt_tos == list(recipients)
    assert delivered.content.replace(b"\r\n", b"\n") == MESSAGE.replace("\r\n", "\n").encode()
    message = delivered.message
    assert message["Subject"] == "Quarterly figures"
    assert message["To"] == "Bob <bob@example.org>"
    body = message.get_content().replace("\r\n", "\n")
    assert "\n.\n..two dots\n.leading dot\n" in body


def test_plain_send_without_tls(certs):
    with SmtpTestServer(credentials={USER: PASSWORD}) as server:
        status, reason = probe(server, certs, ssl="0")
        assert (status, reason) == (0, "")
        check_delivered(server)
        # AUTH is offered only inside TLS here: no login, nothing of the password on the wire.
        text = server.last.client_text()
        assert b"AUTH" not in text
        assert text.startswith(b"EHLO [127.0.0.1]\r\n")


@pytest.mark.parametrize("mechanism", ["PLAIN", "LOGIN", "CRAM-MD5"])
def test_starttls_with_each_login_mechanism(certs, mechanism):
    with SmtpTestServer(tls="starttls", certificates=certs, auth_mechanisms=(mechanism,),
                        credentials={USER: PASSWORD}) as server:
        status, reason = probe(server, certs)
        assert (status, reason) == (0, "")
        check_delivered(server)
        connection = server.last
        # Before the handshake only EHLO and STARTTLS went out in the clear.
        assert connection.plaintext[:2] == [b"EHLO [127.0.0.1]\r\n", b"STARTTLS\r\n"]
        assert connection.plaintext[2].startswith(b"EHLO ")
        auth = connection.plaintext[3]
        if mechanism == "PLAIN":
            assert auth.startswith(b"AUTH PLAIN ") and len(auth) > len("AUTH PLAIN \r\n")
        else:
            assert auth == f"AUTH {mechanism}\r\n".encode()
        for _, data in connection.flights():
            assert PASSWORD.encode() not in data


def test_strongest_mechanism_is_chosen(certs):
    with SmtpTestServer(tls="starttls", certificates=certs, credentials={USER: PASSWORD}) as server:
        assert probe(server, certs) == (0, "")
        assert server.last.plaintext[3] == b"AUTH CRAM-MD5\r\n"


def test_implicit_tls_on_port_465(certs):
    try:
        server = SmtpTestServer(tls="implicit", certificates=certs, auth_mechanisms=("PLAIN",),
                                credentials={USER: PASSWORD})
    except (PermissionError, RuntimeError) as error:
        pytest.skip(f"cannot listen on port 465: {error}")
    with server:
        status, reason = probe(server, certs)
        assert (status, reason) == (0, "")
        check_delivered(server)
        connection = server.last
        assert connection.wire[0].direction == "c"
        assert connection.wire[0].data[:1] == b"\x16"  # a TLS handshake record comes first
        assert b"STARTTLS" not in connection.client_text()
        print(f"implicit TLS + AUTH PLAIN, 1 recipient: {connection.round_trips()} round trips")
        # Handshake, greeting, EHLO, AUTH, MAIL+RCPT+DATA, data, and QUIT not waited on.
        assert connection.round_trips() == 5.5


def test_wrong_password_reports_the_servers_reply(certs):
    with SmtpTestServer(tls="starttls", certificates=certs, auth_mechanisms=("PLAIN",),
                        credentials={USER: "another password"}) as server:
        status, reason = probe(server, certs)
        assert status == 535
        assert reason.startswith("login failed: 535 5.7.8")
        assert server.messages == []
        assert b"MAIL FROM" not in server.last.client_text()


@pytest.mark.parametrize("mechanism", ["PLAIN", "LOGIN"])
def test_credentials_echoed_by_the_server_never_reach_the_reason(certs, mechanism):
    with SmtpTestServer(tls="starttls", certificates=certs, auth_mechanisms=(mechanism,),
                        credentials={USER: "another password"}, echo_credentials=True) as server:
        status, reason = probe(server, certs)
        assert status == 535
        # A reply that quotes the login shows nothing of its text.
        assert reason == "login failed: 535 (the server's text is withheld: it quotes the login)"


def test_login_skipped_when_the_server_offers_none(certs):
    with SmtpTestServer(tls="starttls", certificates=certs, auth_mechanisms=()) as server:
        assert probe(server, certs) == (0, "")
        check_delivered(server)
        assert b"AUTH" not in server.last.client_text()


# (the certificate, the name the client asks for, why it is refused and what to do)
HOW_TO_TRUST = ("to trust it, put its certificate (PEM) in /usr/local/share/ca-certificates/ as a "
                ".crt file and run update-ca-certificates, or name the file in SSL_CERT_FILE")


@pytest.mark.parametrize("kind, host, why", [
    ("untrusted", "127.0.0.1", "self-signed certificate - the certificate CN=self-signed signs "
                               "itself and is not among the trusted certificates: " + HOW_TO_TRUST),
    ("wrong-host", "127.0.0.1", "IP address mismatch (server name 127.0.0.1) - the certificate "
                                "holds DNS:wrong.example: give one of them as -server"),
    ("wrong-host", "localhost", "hostname mismatch (server name localhost) - the certificate "
                                "holds DNS:wrong.example: give one of them as -server"),
    ("another CA", "127.0.0.1", "unable to get local issuer certificate - the certificate "
                                "authority CN=quillet test CA that issued CN=good is not among "
                                "the trusted certificates: " + HOW_TO_TRUST),
])
def test_certificate_that_fails_verification_stops_the_send(certs, tmp_path, kind, host, why):
    env = None
    if kind == "another CA":
        # The client trusts a CA of the same name, but not the one that issued the certificate.
        env = TestCertificates(tmp_path / "other").client_env()
        kind = "good"
    with SmtpTestServer(tls="starttls", certificates=certs, cert_kind=kind,
                        credentials={USER: PASSWORD}) as server:
        status, reason = probe(server, certs, host=host, env=env)
        assert status != 0
        assert reason == "certificate not trusted: " + why
        assert server.messages == []
        # The handshake never completed: the SMTP layer saw nothing after STARTTLS.
        assert server.last.plaintext == [b"EHLO [127.0.0.1]\r\n", b"STARTTLS\r\n"]


def test_server_by_name_tries_each_address(certs):
    # localhost may resolve to ::1 first, where nothing listens; 127.0.0.1 then answers, and its
    # certificate names localhost.
    with SmtpTestServer(tls="starttls", certificates=certs, credentials={USER: PASSWORD}) as server:
        assert probe(server, certs, host="localhost") == (0, "")
        check_delivered(server)


def test_starttls_not_offered_sends_nothing_more(certs):
    # The server offers AUTH in the clear, which must not tempt the client.
    with SmtpTestServer(auth_require_tls=False, credentials={USER: PASSWORD}) as server:
        status, reason = probe(server, certs)
        assert status != 0
        assert reason == (
            "the server does not offer STARTTLS - check -port (587 and 25 take STARTTLS, 465 TLS "
            "from the first byte); only for a server meant to take mail without TLS, -ssl 0 sends "
            "without it, and then the password and the message cross the network readable and "
            "changeable by anyone on the way")
        assert server.last.client_text() == b"EHLO [127.0.0.1]\r\nQUIT\r\n"
        assert server.messages == []


@pytest.mark.parametrize("ssl", ["0", "1"])
def test_server_without_ehlo(certs, ssl):
    with SmtpTestServer(refuse_ehlo=True, tls="starttls", certificates=certs) as server:
        status, reason = probe(server, certs, ssl=ssl)
        text = server.last.client_text()
        if ssl == "0":
            assert (status, reason) == (0, "")
            check_delivered(server)
            assert text.startswith(b"EHLO [127.0.0.1]\r\nHELO [127.0.0.1]\r\nMAIL FROM:")
        else:
            # No EHLO, no STARTTLS: with TLS required the send ends there, politely.
            assert status == 502
            assert reason == "the server refused EHLO: 502 5.5.1 EHLO not implemented"
            assert text == b"EHLO [127.0.0.1]\r\nQUIT\r\n"


def test_data_injected_before_the_handshake_is_a_protocol_error(certs):
    with SmtpTestServer(tls="starttls", certificates=certs, credentials={USER: PASSWORD},
                        inject_after_starttls=b"250-PIPELINING\r\n250 AUTH PLAIN\r\n") as server:
        status, reason = probe(server, certs)
        assert status != 0
        assert reason.startswith("protocol error:")
        assert server.messages == []
        assert server.last.plaintext == [b"EHLO [127.0.0.1]\r\n", b"STARTTLS\r\n"]


@pytest.mark.parametrize("pipelining", [True, False])
def test_one_refused_recipient_of_three_sends_nothing(certs, pipelining):
    recipients = ("bob@example.org", "nobody@example.org", "carol@example.org")
    with SmtpTestServer(refuse_recipients={"nobody@example.org"}, pipelining=pipelining) as server:
        status, reason = probe(server, certs, ssl="0", to=recipients)
        assert status == 550
        assert "<nobody@example.org>: 550 5.1.1" in reason
        assert "bob@" not in reason and "carol@" not in reason
        assert server.messages == []
        # Not a byte of the message went out, and so no final "." either.
        assert b"Quarterly" not in server.last.client_text()


@pytest.mark.parametrize("pipelining", [True, False])
def test_transaction_flight(certs, pipelining):
    recipients = [f"user{i}@example.org" for i in range(3)]
    with SmtpTestServer(pipelining=pipelining) as server:
        assert probe(server, certs, ssl="0", to=recipients)[0] == 0
        client_flights = [data for direction, data in server.last.flights() if direction == "c"]
        mail = next(i for i, data in enumerate(client_flights) if data.startswith(b"MAIL FROM"))
        transaction = (b"MAIL FROM:<alice@example.org> SIZE=%d\r\n" % len(MESSAGE)
                       + b"".join(b"RCPT TO:<%s>\r\n" % r.encode() for r in recipients)
                       + b"DATA\r\n")
        if pipelining:
            assert client_flights[mail] == transaction
        else:
            assert b"".join(client_flights[mail:mail + 5]) == transaction
            assert client_flights[mail + 4] == b"DATA\r\n"
        # The message with its final "." in one flight, then QUIT.
        assert client_flights[mail + (1 if pipelining else 5)].endswith(b"Last line.\r\n.\r\n")
        assert client_flights[-1] == b"QUIT\r\n"


@pytest.mark.parametrize("chunk", [1, 3, 7, 65536])
def test_message_text_survives_any_chunking(certs, chunk):
    text = MESSAGE.replace("Last line.\r\n", "bare\nline ends\rand a dot:\n.\nend")
    with SmtpTestServer() as server:
        assert probe(server, certs, ssl="0", text=text, chunk=chunk)[0] == 0
        assert server.messages[0].content.endswith(
            b".leading dot\r\nbare\r\nline ends\r\nand a dot:\r\n.\r\nend\r\n")


@pytest.mark.parametrize("recipients", [1, 5])
def test_round_trips_with_starttls_and_login(certs, recipients):
    to = [f"user{i}@example.org" for i in range(recipients)]
    with SmtpTestServer(tls="starttls", certificates=certs, auth_mechanisms=("PLAIN",),
                        credentials={USER: PASSWORD}) as server:
        assert probe(server, certs, to=to)[0] == 0
        round_trips = server.last.round_trips()
        print(f"STARTTLS + AUTH PLAIN, {recipients} recipient(s): {round_trips} round trips")
        # EHLO, STARTTLS, handshake, EHLO sent with our Finished, AUTH with its initial response,
        # MAIL+RCPT+DATA, the data with its ".", and QUIT which is not waited on.
        assert round_trips == 7.5


@pytest.mark.parametrize("port", ["0", "65536", "25x", "-1"])
def test_port_that_is_not_a_port(certs, port):
    status, reason = probe(None, certs, port=port, host="127.0.0.1", ssl="0")
    assert status != 0
    assert reason == "the port setting is not a number from 1 to 65535"


def test_silent_server_times_out_waiting_for_the_greeting(certs):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    accepted = []
    thread = threading.Thread(target=lambda: accepted.append(listener.accept()), daemon=True)
    thread.start()
    try:
        status, reason = probe(None, certs, port=listener.getsockname()[1], host="127.0.0.1",
                               ssl="0", env={"QUILLET_TEST_TIMEOUT_MS": "300"})
        assert status != 0
        # Which step, which server and port, how long, and what to check.
        assert reason == (
            f"timed out waiting for the greeting (server 127.0.0.1, port "
            f"{listener.getsockname()[1]}, after 300 ms) - the server took the connection and "
            f"said nothing: check -port (a server that speaks TLS from the first byte says nothing "
            f"until then; quillet starts with TLS on port 465)")
    finally:
        listener.close()
        for connection, _ in accepted:
            connection.close()


def test_connection_refused(certs):
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    status, reason = probe(None, certs, port=port, host="127.0.0.1", ssl="0")
    assert status != 0
    assert reason == f"cannot connect to 127.0.0.1 port {port}: Connection refused"
