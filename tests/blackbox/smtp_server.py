"""A real SMTP server on loopback for the black-box tests, with a record of everything on the wire.

Small API:

    certs = TestCertificates(tmp_dir)        # a local CA (openssl CLI); certs.ca_file goes into
                                             # SSL_CERT_FILE of the program under test
    with SmtpTestServer(tls="starttls", certificates=certs,
                        auth_mechanisms=("PLAIN", "LOGIN", "CRAM-MD5"),
                        credentials={"alice": "s3cret"},
                        refuse_recipients={"nobody@example.org"}) as server:
        run the program against server.host / server.port, with env=certs.client_env()
        server.messages        # list of Delivered(mail_from, rcpt_tos, content, message)
        server.connections     # list of Connection: .wire (raw chunks both ways, TLS included)
                               # and .plaintext (the client's chunks as the SMTP layer got them)

The server is aiosmtpd (Debian's python3-aiosmtpd). A small proxy sits in front of it; the program
connects to the proxy, which passes bytes on unchanged and records each chunk with its direction,
so a test can count flights and round trips whatever the TLS mode. The SMTP layer's own input is
recorded as well (after decryption), so a test can see which commands arrived in one flight.

Options of SmtpTestServer:
  tls             None (plain, no STARTTLS offered), "starttls" (offered, not required by the
                  server), or "implicit" (TLS from the first byte; the proxy listens on port 465 of
                  a random 127.x.y.z address, which needs root or a low unprivileged port start)
  tls_minimum     the oldest TLS the server speaks, a name of ssl.TLSVersion ("TLSv1_3")
  cert_kind       "good" (issued by the test CA for the server's address and localhost),
                  "untrusted" (self-signed), "wrong-host" (issued by the CA for wrong.example)
  auth_mechanisms mechanisms to offer, from "PLAIN", "LOGIN", "CRAM-MD5", "XOAUTH2",
                  "OAUTHBEARER"; () offers no AUTH
  auth_require_tls  offer AUTH only inside TLS (aiosmtpd's default); False offers it in the clear
  credentials     {user: password} accepted by every mechanism
  refuse_recipients  addresses refused at RCPT with "550 5.1.1 <addr>: Recipient address rejected"
  pipelining      advertise PIPELINING (aiosmtpd handles pipelined commands in order anyway)
  size_limit      advertised with SIZE and enforced; None advertises no SIZE and takes any size
  keep_content    False keeps only the size of each message (for very large messages)
  refuse_ehlo     answer EHLO with "502 5.5.1 EHLO not implemented" (HELO still works)
  echo_credentials  a failed login's reply quotes the credentials back (user, password, the
                  password in base64 and the PLAIN message), as a careless or hostile server might
  inject_after_starttls  bytes the proxy appends to the server's "220" reply to STARTTLS, to
                  play an attacker who injects plaintext before the handshake
  smtputf8        offer SMTPUTF8 (RFC 6531) and take UTF-8 addresses with it; a message sent with
                  it is parsed as the UTF-8 text it is (RFC 6532), others as bytes
  token_check     for XOAUTH2 and OAUTHBEARER: a function (user, token) -> bool, e.g. an
                  IdentityProvider's valid_access_token; every attempt is kept in oauth_logins as
                  (mechanism, user, token, accepted)
  oauth_failure   a reply line that refuses every token login, as a provider does, e.g.
                  "535 5.7.139 Authentication unsuccessful, SmtpClientAuthentication is disabled"
  oauth_challenge refuse as Gmail does: first a 334 challenge with the error as base64 JSON, and
                  the final reply only after the client's answer to it
  port            listen on this port of 127.0.0.1 (a server stopped and started again at the same
                  address); default a free one
  hang_up_after_token_refusal  close the connection right after refusing a token login
"""

import asyncio
import base64
import dataclasses
import email
import email.policy
import hashlib
import hmac
import json
import os
import random
import selectors
import socket
import ssl
import subprocess
import threading
import time

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

# Kept per connection in full; beyond this only the lengths of further chunks are kept.
_RECORD_LIMIT = 4 * 1024 * 1024


class TestCertificates:
    """A CA made with the openssl command line, and server certificates issued on demand."""

    __test__ = False  # not a test class, whatever its name

    def __init__(self, directory):
        self.directory = str(directory)
        os.makedirs(self.directory, exist_ok=True)
        self.ca_file = os.path.join(self.directory, "ca.pem")
        self._ca_key = os.path.join(self.directory, "ca.key")
        self._issued = {}
        self._openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                      "-nodes", "-keyout", self._ca_key, "-out", self.ca_file, "-days", "2",
                      "-subj", "/CN=quillet test CA",
                      "-addext", "basicConstraints=critical,CA:TRUE",
                      "-addext", "keyUsage=critical,keyCertSign,cRLSign")

    def _openssl(self, *args):
        subprocess.run(["openssl", *args], check=True, capture_output=True)

    def client_env(self):
        """Environment for the program under test: trust this CA (and only it)."""
        return {"SSL_CERT_FILE": self.ca_file, "SSL_CERT_DIR": self.directory + "/no-such-dir"}

    def issue(self, kind, ip_address):
        """Returns (certificate file, key file) of `kind` for a server at `ip_address`."""
        name = f"{kind}-{ip_address}"
        if name in self._issued:
            return self._issued[name]
        cert = os.path.join(self.directory, name + ".pem")
        key = os.path.join(self.directory, name + ".key")
        if kind == "good":
            san = f"IP:{ip_address},DNS:localhost"
        elif kind == "wrong-host":
            san = "DNS:wrong.example"
        elif kind == "untrusted":
            san = f"IP:{ip_address},DNS:localhost"
        else:
            raise ValueError(kind)
        if kind == "untrusted":
            self._openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                          "-nodes", "-keyout", key, "-out", cert, "-days", "2",
                          "-subj", "/CN=self-signed", "-addext", f"subjectAltName={san}")
        else:
            request = os.path.join(self.directory, name + ".csr")
            extensions = os.path.join(self.directory, name + ".ext")
            with open(extensions, "w") as f:
                f.write(f"subjectAltName={san}\nextendedKeyUsage=serverAuth\n")
            self._openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                          "-nodes", "-keyout", key, "-out", request, "-subj", f"/CN={kind}")
            self._openssl("x509", "-req", "-in", request, "-CA", self.ca_file, "-CAkey",
                          self._ca_key, "-CAcreateserial", "-out", cert, "-days", "2",
                          "-extfile", extensions)
        self._issued[name] = (cert, key)
        return cert, key

    def server_context(self, kind, ip_address):
        cert, key = self.issue(kind, ip_address)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        return context


@dataclasses.dataclass
class Delivered:
    mail_from: str
    rcpt_tos: list
    content: bytes          # as received, after the server removed the dot-stuffing
    size: int
    message: object         # email.message.EmailMessage parsed from content (None if not kept)
    smtputf8: bool = False  # MAIL FROM carried SMTPUTF8


@dataclasses.dataclass
class Chunk:
    direction: str          # "c": client to server, "s": server to client
    data: bytes             # empty when beyond the record limit
    length: int


class Connection:
    def __init__(self):
        self.wire = []          # list of Chunk as the proxy saw them
        self.plaintext = []     # bytes chunks as the SMTP layer received them
        self.closed = threading.Event()

    def flights(self):
        """The wire record with consecutive chunks of one direction joined: [(direction, bytes)]."""
        flights = []
        for chunk in self.wire:
            if flights and flights[-1][0] == chunk.direction:
                flights[-1] = (chunk.direction, flights[-1][1] + chunk.data)
            else:
                flights.append((chunk.direction, chunk.data))
        return flights

    def client_waits(self):
        """How many times the client sent something after it had received something."""
        directions = [direction for direction, _ in self.flights()]
        return sum(1 for before, after in zip(directions, directions[1:])
                   if before == "s" and after == "c")

    def round_trips(self):
        """Round trips of the conversation after the connection setup: each client flight that
        followed a server flight counts one, except the last (QUIT), which the client does not
        wait on and which counts one half."""
        return self.client_waits() - 0.5

    def client_text(self):
        """Everything the SMTP layer received from the client, joined."""
        return b"".join(self.plaintext)


class _RecordingProxy:
    """Passes bytes between the program and the server unchanged, recording every chunk."""

    def __init__(self, listen, target, connections, by_port, inject_after_starttls=None):
        self._target = target
        self._connections = connections
        self._by_port = by_port
        self._inject = inject_after_starttls
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind(listen)
        self._listener.listen(16)
        self.address = self._listener.getsockname()
        self._selector = selectors.DefaultSelector()
        self._selector.register(self._listener, selectors.EVENT_READ, None)
        self._stop = False
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def close(self):
        self._stop = True
        self._thread.join(5)
        self._listener.close()

    def _run(self):
        pairs = {}
        while not self._stop:
            for key, _ in self._selector.select(0.05):
                if key.data is None:
                    client, _ = self._listener.accept()
                    # Bound first, so the server side can tell which record is its own by the
                    # port we connect from.
                    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                    server.bind(("127.0.0.1", 0))
                    record = Connection()
                    self._by_port[server.getsockname()[1]] = record
                    self._connections.append(record)
                    server.connect(self._target)
                    for s in (client, server):
                        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                    state = {"record": record, "open": 2, "stored": 0, "last_client": b"",
                             "injected": False}
                    self._selector.register(client, selectors.EVENT_READ, ("c", server, state))
                    self._selector.register(server, selectors.EVENT_READ, ("s", client, state))
                    continue
                direction, peer, state = key.data
                sock = key.fileobj
                try:
                    data = sock.recv(262144)
                except OSError:
                    data = b""
                if not data:
                    self._selector.unregister(sock)
                    try:
                        peer.shutdown(socket.SHUT_WR)
                    except OSError:
                        pass
                    state["open"] -= 1
                    if state["open"] == 0:
                        sock.close()
                        peer.close()
                        state["record"].closed.set()
                    continue
                record = state["record"]
                kept = data if state["stored"] < _RECORD_LIMIT else b""
                state["stored"] += len(kept)
                record.wire.append(Chunk(direction, kept, len(data)))
                if direction == "c":
                    state["last_client"] = data
                elif (self._inject and not state["injected"]
                      and state["last_client"].upper().startswith(b"STARTTLS")
                      and data.startswith(b"220")):
                    state["injected"] = True
                    data += self._inject
                try:
                    peer.sendall(data)
                except OSError:
                    pass


class _Handler:
    def __init__(self, owner):
        self._owner = owner

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        if self._owner.refuse_ehlo:
            session.extended_smtp = False
            return ["502 5.5.1 EHLO not implemented"]
        if not self._owner.offers_auth:
            # With every mechanism excluded aiosmtpd still prints a bare "AUTH" line.
            responses = [r for r in responses if not r.upper().startswith("250-AUTH")]
        if self._owner.pipelining:
            responses.insert(len(responses) - 1, "250-PIPELINING")
        return responses

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address in self._owner.refuse_recipients:
            return f"550 5.1.1 <{address}>: Recipient address rejected"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        content = envelope.original_content or b""
        keep = self._owner.keep_content
        message = None
        if keep and envelope.smtp_utf8:
            message = email.message_from_string(content.decode("utf-8"),
                                                policy=email.policy.default)
        elif keep:
            message = email.message_from_bytes(content, policy=email.policy.default)
        self._owner.messages.append(Delivered(
            mail_from=envelope.mail_from,
            rcpt_tos=list(envelope.rcpt_tos),
            content=content if keep else b"",
            size=len(content),
            message=message,
            smtputf8=bool(envelope.smtp_utf8)))
        return "250 2.0.0 OK queued"

    async def auth_CRAM__MD5(self, server, args):
        challenge = f"<{random.getrandbits(64)}.{int(time.time())}@quillet.test>".encode()
        answer = await server.challenge_auth(challenge)
        if not isinstance(answer, bytes):
            return AuthResult(success=False, handled=True)
        user, _, digest = answer.partition(b" ")
        password = self._owner.credentials.get(user.decode(errors="replace"))
        if password is not None:
            expected = hmac.new(password.encode(), challenge, hashlib.md5).hexdigest().encode()
            if hmac.compare_digest(expected, digest):
                return AuthResult(success=True, auth_data=LoginPassword(user, b""))
        return AuthResult(success=False, handled=False)


    async def auth_XOAUTH2(self, server, args):
        return await self._owner._token_login(server, args, "XOAUTH2")

    async def auth_OAUTHBEARER(self, server, args):
        return await self._owner._token_login(server, args, "OAUTHBEARER")


def _parse_token_message(mechanism, message):
    """(user, token) from an XOAUTH2 or OAUTHBEARER message, or None when it is malformed."""
    text = message.decode(errors="replace")
    if mechanism == "OAUTHBEARER":
        header, _, text = text.partition("\x01")
        parts = header.split(",")
        if len(parts) < 3 or parts[0] != "n" or not parts[1].startswith("a="):
            return None
        user = parts[1][2:].replace("=2C", ",").replace("=3D", "=")
    else:
        user = None
    fields = dict(item.split("=", 1) for item in text.split("\x01") if "=" in item)
    if mechanism == "XOAUTH2":
        user = fields.get("user")
    auth = fields.get("auth", "")
    if user is None or not auth.startswith("Bearer ") or not message.endswith(b"\x01\x01"):
        return None
    return user, auth[len("Bearer "):]


class _RecordingSMTP(SMTP):
    def __init__(self, *args, records_by_port=None, **kwargs):
        super().__init__(*args, **kwargs)
        self._records_by_port = records_by_port
        self._record = None

    def connection_made(self, transport):
        if self._record is None:
            peer = transport.get_extra_info("peername")
            # The controller's own start-up probe has no record.
            self._record = self._records_by_port.get(peer[1] if peer else None, Connection())
        super().connection_made(transport)

    def data_received(self, data):
        if self._record is not None:
            self._record.plaintext.append(bytes(data))
        super().data_received(data)


class _Controller(Controller):
    def __init__(self, handler, owner, **kwargs):
        self._owner = owner
        super().__init__(handler, **kwargs)

    def factory(self):
        return _RecordingSMTP(self.handler, records_by_port=self._owner._records_by_port,
                              **self.SMTP_kwargs)


def _free_port(host="127.0.0.1"):
    with socket.socket() as s:
        s.bind((host, 0))
        return s.getsockname()[1]


class SmtpTestServer:
    """aiosmtpd behind a recording proxy; see the module's docstring for the options."""

    def __init__(self, *, tls=None, certificates=None, cert_kind="good", tls_minimum=None,
                 auth_mechanisms=("PLAIN", "LOGIN", "CRAM-MD5"), auth_require_tls=True,
                 credentials=None, refuse_recipients=(), pipelining=True, size_limit=33554432,
                 keep_content=True, inject_after_starttls=None, echo_credentials=False,
                 refuse_ehlo=False, smtputf8=False, token_check=None, oauth_failure=None,
                 oauth_challenge=False, hang_up_after_token_refusal=False, port=None):
        if tls not in (None, "starttls", "implicit"):
            raise ValueError(tls)
        if tls and certificates is None:
            raise ValueError("TLS needs certificates")
        self.tls = tls
        self.credentials = dict(credentials or {})
        self.refuse_recipients = set(refuse_recipients)
        self.pipelining = pipelining
        self.keep_content = keep_content
        self.echo_credentials = echo_credentials
        self.refuse_ehlo = refuse_ehlo
        self.token_check = token_check
        self.oauth_failure = oauth_failure
        self.oauth_challenge = oauth_challenge
        self.hang_up_after_token_refusal = hang_up_after_token_refusal
        self.oauth_logins = []
        self.messages = []
        self.connections = []
        self._records_by_port = {}
        self._inject = inject_after_starttls

        if tls == "implicit":
            self.host, self.port = self._implicit_address()
        else:
            self.host, self.port = "127.0.0.1", port or _free_port()
        context = certificates.server_context(cert_kind, self.host) if tls else None
        if tls_minimum:
            context.minimum_version = ssl.TLSVersion[tls_minimum]

        if tls == "implicit":
            # aiosmtpd knows only of STARTTLS; under implicit TLS every command is encrypted.
            auth_require_tls = False
        exclude = [m for m in ("PLAIN", "LOGIN", "CRAM-MD5", "XOAUTH2", "OAUTHBEARER")
                   if m not in auth_mechanisms]
        backend_port = _free_port()
        kwargs = dict(hostname="127.0.0.1", port=backend_port, data_size_limit=size_limit,
                      auth_require_tls=auth_require_tls, auth_exclude_mechanism=exclude,
                      authenticator=self._authenticate, decode_data=False,
                      enable_SMTPUTF8=smtputf8)
        if tls == "starttls":
            kwargs["tls_context"] = context
        elif tls == "implicit":
            kwargs["ssl_context"] = context
        self.offers_auth = bool(auth_mechanisms)
        self._controller = _Controller(_Handler(self), self, **kwargs)
        self._backend = ("127.0.0.1", backend_port)
        self._proxy = None

    @staticmethod
    def _implicit_address():
        for _ in range(50):
            host = f"127.{random.randint(1, 254)}.{random.randint(1, 254)}.{random.randint(1, 254)}"
            with socket.socket() as s:
                try:
                    s.bind((host, 465))
                except OSError:
                    continue
            return host, 465
        raise RuntimeError("no free loopback address for port 465")

    def _authenticate(self, server, session, envelope, mechanism, auth_data):
        if isinstance(auth_data, LoginPassword):
            user = auth_data.login.decode(errors="replace")
            if self.credentials.get(user) == auth_data.password.decode(errors="replace"):
                return AuthResult(success=True, auth_data=auth_data)
            if self.echo_credentials:
                plain = base64.b64encode(b"\0" + auth_data.login + b"\0" + auth_data.password)
                encoded = base64.b64encode(auth_data.password)
                return AuthResult(success=False, handled=False, message=(
                    f"535 5.7.8 {user} / {auth_data.password.decode(errors='replace')}"
                    f" / {encoded.decode()} / {plain.decode()} refused"))
        return AuthResult(success=False, handled=False)

    async def _token_login(self, server, args, mechanism):
        if len(args) > 1:
            try:
                message = base64.b64decode(args[1], validate=True)
            except ValueError:
                return AuthResult(success=False, handled=False, message="501 5.5.2 Bad base64")
        else:
            message = await server.challenge_auth(b"")
            if not isinstance(message, bytes):
                return AuthResult(success=False, handled=True)
        parsed = _parse_token_message(mechanism, message)
        user, token = parsed if parsed else (None, None)
        accepted = (parsed is not None and self.oauth_failure is None
                    and self.token_check is not None and self.token_check(user, token))
        self.oauth_logins.append((mechanism, user, token, accepted))
        if accepted:
            return AuthResult(success=True, auth_data=LoginPassword(user.encode(), b""))
        if self.oauth_challenge:
            error = json.dumps({"status": "400", "schemes": "Bearer",
                                "scope": "https://mail.google.com/"})
            await server.challenge_auth(error.encode())
        if self.hang_up_after_token_refusal:
            # Once the refusal is out (the close sends what was written first): some servers
            # take no second AUTH on a connection.
            asyncio.get_running_loop().call_soon(server.transport.close)
        return AuthResult(success=False, handled=False,
                          message=self.oauth_failure or "535 5.7.8 Username and Password not "
                                                        "accepted (token)")

    def start(self):
        self._controller.start()
        self._proxy = _RecordingProxy((self.host, self.port), self._backend, self.connections,
                                      self._records_by_port, self._inject)
        return self

    def stop(self):
        if self._proxy:
            self._proxy.close()
        self._controller.stop()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def wait_closed(self, timeout=5.0):
        """Waits until every connection the program opened has ended on both sides."""
        deadline = time.monotonic() + timeout
        for record in list(self.connections):
            record.closed.wait(max(0.0, deadline - time.monotonic()))

    @property
    def last(self):
        return self.connections[-1]
