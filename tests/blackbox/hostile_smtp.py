"""An SMTP server on 127.0.0.1 that misbehaves on purpose, for tests of how quillet copes.

Played straight it is a small, strict SMTP server: EHLO with PIPELINING, SIZE, STARTTLS and AUTH
(PLAIN, LOGIN, CRAM-MD5, checked against one password), MAIL, RCPT, DATA, RSET, QUIT. A Behaviour
makes it hostile at a chosen stage of the conversation: drop the connection, fall silent, answer
garbage, a reply of our choosing or a 10 MB line, add unasked replies behind a proper one, hang up
right after a reply, stop reading in the middle of the upload, fail STARTTLS, smuggle plaintext in
behind its STARTTLS reply, present a bad certificate, offer only AUTH mechanisms nobody supports,
quote the credentials back, refuse a recipient or a message, limit the recipients of a
transaction as Postfix does.

Every byte received is recorded, split into what came before TLS (in clear) and what came through
it, so that a test can prove that nothing which belongs inside TLS was ever sent in clear.

make_test_pki() makes a local CA and the server certificates with the openssl command.
"""

import base64
import dataclasses
import hashlib
import hmac
import pathlib
import secrets
import socket
import ssl
import struct
import subprocess
import threading
import time
import warnings

# The points of a conversation at which the server can turn hostile. Each is the moment the
# server would answer: the greeting, its reply to the first EHLO (or HELO), to STARTTLS, to the
# first AUTH step, to MAIL, to the first RCPT, to DATA; "body" is while the message arrives (after
# its first bytes), "final" is the reply to the final dot.
STAGES = ("greeting", "ehlo", "starttls", "auth", "mail", "rcpt", "data", "body", "final")

# What the server can do at a stage in place of its proper reply.
#   drop     close the connection at once
#   silent   answer nothing; go on reading (and recording) until the client gives up
#   garbage  answer Behaviour.garbage, then carry on as if nothing happened
#   huge     answer a reply line of 10 MB
#   stall    stop reading altogether, so that the client's writes fill the socket buffers
#   bytes    (a bytes value rather than a name) answer exactly these bytes
#   callable (a function rather than a name) call it, then answer properly: a change on the
#            client's machine at a known point of the conversation
ACTIONS = ("drop", "silent", "garbage", "huge", "stall")

HUGE_LINE_BYTES = 10 * 1024 * 1024
MAX_COMMAND_LINE = 1 << 20


@dataclasses.dataclass
class Behaviour:
    actions: dict = dataclasses.field(default_factory=dict)  # stage -> action
    garbage: bytes = b"\x00\xff\x1b[31mthis is not SMTP\r\n"
    advertise_starttls: bool = True
    # ok, refuse (454), drop (close after its 220), junk_handshake (220, then non-TLS bytes),
    # extra_plaintext (220 and a forged reply in the same write, before the handshake)
    starttls: str = "ok"
    cert: str = "good"  # good, expired, self_signed, wrong_host: a key of the PKI's certificates
    tls_max_version: str = ""  # a name of ssl.TLSVersion: the newest TLS the server will speak
    auth_mechanisms: tuple = ("PLAIN", "LOGIN", "CRAM-MD5")  # empty: no AUTH advertised
    auth_required: bool = True  # refuse MAIL with 530 before a successful AUTH, when AUTH is offered
    password: str = "S3cret-pa55"
    reject_recipients: tuple = ()  # addresses answered with 550
    pipelining: bool = True
    max_size: int = 100 * 1024 * 1024
    # stage -> bytes sent in the same write right behind the reply at that stage: replies nobody
    # asked for yet
    extra: dict = dataclasses.field(default_factory=dict)
    # stage -> "close" (an orderly close; a reset if unread data is waiting) or "drop" (a reset),
    # right after the reply at that stage
    close_after: dict = dataclasses.field(default_factory=dict)
    # Recipients per transaction; each one more gets "452 4.5.3 Error: too many recipients", as
    # from Postfix's smtpd_recipient_limit. 0: no limit.
    rcpt_limit: int = 0
    # How many RCPTs past that limit a transaction may send unpunished, as Postfix's
    # smtpd_recipient_overshoot_limit (1000 there): each one more counts as an error, and at the
    # 20th error the server answers "421 4.7.0 Error: too many errors" and hangs up. 0: no count.
    rcpt_overshoot_limit: int = 0
    refuse_messages: tuple = ()  # numbers (from 1, per connection) of messages answered with 554
    # Numbers (from 1, per connection) of messages that are kept but whose final "." gets no
    # answer at all: the server falls silent until the client gives up.
    silent_messages: tuple = ()
    # A failed login is answered with a reply that quotes what the client sent (the password and
    # the response as received), after `echo_padding` filler characters.
    echo_credentials: bool = False
    echo_padding: int = 0


@dataclasses.dataclass
class ConnectionRecord:
    plain: bytearray = dataclasses.field(default_factory=bytearray)  # received before TLS
    tls: bytearray = dataclasses.field(default_factory=bytearray)  # received through TLS
    commands: list = dataclasses.field(default_factory=list)  # (in_tls, command line) pairs
    messages: list = dataclasses.field(default_factory=list)  # accepted message texts (bytes)
    envelopes: list = dataclasses.field(default_factory=list)  # (sender, recipients) of each
    auth_user: bytes = b""  # the user name of the last login attempt, as received
    server_name: str = None  # the SNI the client sent, if any
    tls_established: bool = False
    authenticated: bool = False
    closed_by_client: bool = False
    error: str = ""  # what ended the connection on the server's side, if not the client

    def plain_commands(self):
        return [line for in_tls, line in self.commands if not in_tls]


class _Closed(Exception):
    pass


class _Hostile(Exception):
    """The behaviour's action ended the conversation."""


class HostileSmtpServer:
    """Listens on 127.0.0.1 on a free port; one thread per connection."""

    def __init__(self, behaviour=None, pki=None, hostname="quillet-test.invalid"):
        self.behaviour = behaviour or Behaviour()
        self.pki = pki
        self.hostname = hostname
        self.records = []
        self._lock = threading.Lock()
        self._stopping = threading.Event()
        # A port of our own from the kernel; no SO_REUSEADDR, which could let another server on
        # the machine be handed the same port.
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen(128)
        self.port = self._listener.getsockname()[1]
        self._threads = []
        self._sockets = []
        self._accept_thread = threading.Thread(target=self._accept_loop, daemon=True)
        self._accept_thread.start()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        self._stopping.set()
        # shutdown() wakes the thread blocked in accept(); close() alone would leave the socket
        # listening until the next connection.
        try:
            self._listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._listener.close()
        self._accept_thread.join(timeout=10)
        with self._lock:
            sockets = list(self._sockets)
        for sock in sockets:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        for thread in list(self._threads):
            thread.join(timeout=10)

    def wait_idle(self, timeout=10):
        """Waits until every connection accepted so far has ended."""
        deadline = time.monotonic() + timeout
        for thread in list(self._threads):
            thread.join(timeout=max(0, deadline - time.monotonic()))

    def all_messages(self):
        return [m for record in self.records for m in record.messages]

    def _accept_loop(self):
        while not self._stopping.is_set():
            try:
                sock, _ = self._listener.accept()
            except OSError:
                return
            record = ConnectionRecord()
            with self._lock:
                self.records.append(record)
                self._sockets.append(sock)
            thread = threading.Thread(target=self._serve, args=(sock, record), daemon=True)
            self._threads.append(thread)
            thread.start()

    def _serve(self, sock, record):
        conversation = _Conversation(self, sock, record)
        try:
            conversation.run()
        except _Closed:
            record.closed_by_client = True
        except _Hostile:
            pass
        except (OSError, ssl.SSLError) as error:
            record.error = f"{type(error).__name__}: {error}"
        finally:
            try:
                conversation.sock.close()
            except OSError:
                pass


class _Conversation:
    def __init__(self, server, sock, record):
        self.server = server
        self.behaviour = server.behaviour
        self.sock = sock
        self.record = record
        self.buffer = bytearray()
        self.in_tls = False
        self.seen_stages = set()
        self.answered_stages = set()
        self.data_ends = 0
        self.authenticated = False
        self.sender = None
        self.recipients = []
        self.overshoot = 0  # RCPTs past the limit in this transaction
        self.errors = 0

    # --- bytes in and out -------------------------------------------------------------------

    def _receive(self):
        data = self.sock.recv(65536)
        if not data:
            raise _Closed()
        (self.record.tls if self.in_tls else self.record.plain).extend(data)
        self.buffer.extend(data)

    def read_line(self):
        while True:
            end = self.buffer.find(b"\n")
            if end >= 0:
                line = bytes(self.buffer[: end + 1])
                del self.buffer[: end + 1]
                return line
            if len(self.buffer) > MAX_COMMAND_LINE:
                raise _Hostile()
            self._receive()

    def send(self, data):
        if isinstance(data, str):
            data = data.encode()
        self.sock.sendall(data)

    # --- the hostile actions ----------------------------------------------------------------

    def stage(self, name):
        """Called where the server would answer at `name`; carries out the behaviour's action.
        Returns True when the proper reply should be sent (through answer())."""
        if name in self.seen_stages:
            return True
        self.seen_stages.add(name)
        action = self.behaviour.actions.get(name)
        if action is None:
            return True
        if isinstance(action, bytes):
            self.answer(name, action)
            return False
        if callable(action):
            action()
            return True
        if action == "drop":
            self._drop()
        if action == "silent":
            self._drain_until_client_leaves()
        if action == "stall":
            self.server._stopping.wait(timeout=120)
            raise _Hostile()
        if action == "huge":
            self.send(b"250-" + b"x" * HUGE_LINE_BYTES + b"\r\n250 ok\r\n")
            return False
        if action == "garbage":
            self.send(self.behaviour.garbage)
            return False
        raise ValueError(f"unknown action {action!r}")

    def answer(self, stage, reply):
        """Sends the reply at `stage`, with the behaviour's extra bytes for that stage in the same
        write (the first time), then hangs up if the behaviour says so."""
        if isinstance(reply, str):
            reply = reply.encode()
        ending = None
        if stage not in self.answered_stages:
            self.answered_stages.add(stage)
            reply += self.behaviour.extra.get(stage, b"")
            ending = self.behaviour.close_after.get(stage)
        self.send(reply)
        if ending:
            # The reply first, in order, whatever the end: a reset alone could overtake it.
            self.sock.shutdown(socket.SHUT_WR)
        if ending == "drop":
            self._drop()
        if ending == "close":
            self.sock.close()
            raise _Hostile()

    def _drop(self):
        # An abrupt close: a reset rather than a polite FIN, as when a server crashes.
        try:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        except OSError:
            pass
        self.sock.close()
        raise _Hostile()

    def _drain_until_client_leaves(self):
        while not self.server._stopping.is_set():
            self._receive()
        raise _Hostile()

    # --- the conversation -------------------------------------------------------------------

    def run(self):
        if self.stage("greeting"):
            self.answer("greeting", f"220 {self.server.hostname} ESMTP hostile test server\r\n")
        while True:
            line = self.read_line()
            self.record.commands.append((self.in_tls, line.rstrip(b"\r\n").decode("latin-1")))
            text = line.rstrip(b"\r\n").decode("latin-1")
            verb = text.split(" ", 1)[0].upper()
            argument = text[len(verb) + 1:] if " " in text else ""
            handler = getattr(self, f"do_{verb.lower()}", None)
            if handler is None or not verb.isalpha():
                self.send("500 5.5.2 command not recognised\r\n")
                continue
            handler(argument)

    def capabilities(self):
        caps = [self.server.hostname]
        if self.behaviour.pipelining:
            caps.append("PIPELINING")
        caps.append(f"SIZE {self.behaviour.max_size}")
        caps.append("8BITMIME")
        if self.behaviour.advertise_starttls and not self.in_tls:
            caps.append("STARTTLS")
        if self.behaviour.auth_mechanisms:
            caps.append("AUTH " + " ".join(self.behaviour.auth_mechanisms))
        return caps

    def do_ehlo(self, argument):
        if not self.stage("ehlo"):
            return
        caps = self.capabilities()
        lines = [f"250-{c}" for c in caps[:-1]] + [f"250 {caps[-1]}"]
        self.answer("ehlo", "".join(line + "\r\n" for line in lines))

    def do_helo(self, argument):
        if self.stage("ehlo"):
            self.answer("ehlo", f"250 {self.server.hostname}\r\n")

    def do_starttls(self, argument):
        if self.in_tls or not self.behaviour.advertise_starttls:
            self.send("503 5.5.1 STARTTLS not available\r\n")
            return
        if not self.stage("starttls"):
            return
        mode = self.behaviour.starttls
        if mode == "refuse":
            self.send("454 4.7.0 TLS not available due to temporary reason\r\n")
            return
        if mode == "extra_plaintext":
            # A forged reply in the same segment as the real one: a client that keeps it buffered
            # across the handshake would take it for the server's first answer inside TLS.
            self.send("220 2.0.0 Ready to start TLS\r\n250-forged\r\n250 AUTH PLAIN\r\n")
        else:
            self.send("220 2.0.0 Ready to start TLS\r\n")
        if mode == "drop":
            self._drop()
        if mode == "junk_handshake":
            self.send(b"this is not a TLS ServerHello\r\n" * 4)
            self._drain_until_client_leaves()
        if self.buffer:
            # The client sent more behind STARTTLS before the handshake: recorded as plaintext
            # already; a correct client never does this.
            self.record.commands.append((False, "<data after STARTTLS: %r>" % bytes(self.buffer)))
        self._start_tls()

    def _start_tls(self):
        context = self.server.pki.server_context(self.behaviour.cert)
        if self.behaviour.tls_max_version:
            with warnings.catch_warnings():  # old versions are what such a test wants
                warnings.simplefilter("ignore", DeprecationWarning)
                context.maximum_version = ssl.TLSVersion[self.behaviour.tls_max_version]
        record = self.record

        def note_server_name(ssl_socket, server_name, ssl_context):
            record.server_name = server_name

        context.sni_callback = note_server_name
        self.sock.settimeout(30)
        try:
            self.sock = context.wrap_socket(self.sock, server_side=True)
        except (ssl.SSLError, OSError) as error:
            self.record.error = f"handshake: {error}"
            raise _Hostile()
        self.sock.settimeout(None)
        self.in_tls = True
        self.record.tls_established = True
        self.buffer.clear()

    def do_auth(self, argument):
        words = argument.split(" ")
        mechanism = words[0].upper()
        initial = words[1] if len(words) > 1 else None
        if mechanism not in self.behaviour.auth_mechanisms:
            self.send("504 5.5.4 mechanism not supported\r\n")
            return
        password = self.behaviour.password.encode()
        given = b""  # the password as received, where the mechanism carries it
        response = b""  # the client's last response line, as received
        if mechanism == "PLAIN":
            if initial is None:
                if not self.stage("auth"):
                    return
                self.send("334 \r\n")
                initial = self.read_line().strip().decode("latin-1")
            elif not self.stage("auth"):
                return
            response = initial.encode("latin-1")
            try:
                parts = base64.b64decode(initial, validate=True).split(b"\x00")
                ok = len(parts) == 3 and parts[2] == password
                self.record.auth_user, given = parts[1], parts[2]
            except (ValueError, IndexError):
                ok = False
        elif mechanism == "LOGIN":
            if not self.stage("auth"):
                return
            if initial is None:
                self.send("334 VXNlcm5hbWU6\r\n")
                initial = self.read_line().strip()
            try:
                self.record.auth_user = base64.b64decode(initial, validate=True)
            except ValueError:
                pass
            self.send("334 UGFzc3dvcmQ6\r\n")
            response = self.read_line().strip()
            try:
                given = base64.b64decode(response, validate=True)
                ok = given == password
            except ValueError:
                ok = False
        elif mechanism == "CRAM-MD5":
            if not self.stage("auth"):
                return
            challenge = f"<{secrets.randbelow(10**9)}.{int(time.time())}@{self.server.hostname}>"
            self.send(b"334 " + base64.b64encode(challenge.encode()) + b"\r\n")
            response = self.read_line().strip()
            try:
                user, digest = base64.b64decode(response, validate=True).rsplit(b" ", 1)
                self.record.auth_user = user
                expected = hmac.new(password, challenge.encode(), hashlib.md5).hexdigest()
                ok = digest.decode() == expected
            except (ValueError, IndexError):
                ok = False
        else:
            self.send("504 5.5.4 mechanism not supported\r\n")
            return
        if ok:
            self.authenticated = self.record.authenticated = True
            self.send("235 2.7.0 Authentication successful\r\n")
        elif self.behaviour.echo_credentials:
            # A careless server that quotes what it got; the line stays one reply line long.
            self.send(b"535 5.7.8 " + b"x" * self.behaviour.echo_padding + b" password " + given
                      + b" response " + response + b"\r\n")
        else:
            self.send("535 5.7.8 Authentication credentials invalid\r\n")

    def do_mail(self, argument):
        if not self.stage("mail"):
            return
        if self.behaviour.auth_mechanisms and self.behaviour.auth_required and not self.authenticated:
            self.send("530 5.7.0 Authentication required\r\n")
            return
        self.sender = argument
        self.recipients = []
        self.overshoot = 0
        self.answer("mail", "250 2.1.0 Sender ok\r\n")

    def do_rcpt(self, argument):
        if not self.stage("rcpt"):
            return
        if self.sender is None:
            self.send("503 5.5.1 need MAIL first\r\n")
            return
        address = argument.partition("<")[2].partition(">")[0]
        # As Postfix does, the limit comes before any look at the address.
        if self.behaviour.rcpt_limit and len(self.recipients) >= self.behaviour.rcpt_limit:
            self.overshoot += 1
            forgiven = self.behaviour.rcpt_overshoot_limit
            if forgiven and self.overshoot > forgiven:
                self.errors += 1
            if self.errors >= 20:
                self.send("421 4.7.0 Error: too many errors\r\n")
                self.sock.shutdown(socket.SHUT_WR)
                self.sock.close()
                raise _Hostile()
            self.answer("rcpt", "452 4.5.3 Error: too many recipients\r\n")
            return
        if address in self.behaviour.reject_recipients:
            self.answer("rcpt", f"550 5.1.1 <{address}>: Recipient address rejected: "
                                "no such user\r\n")
            return
        self.recipients.append(address)
        self.answer("rcpt", "250 2.1.5 Recipient ok\r\n")

    def do_data(self, argument):
        if not self.stage("data"):
            return
        if not self.recipients:
            self.send("554 5.5.1 no valid recipients\r\n")
            return
        self.answer("data", "354 End data with <CR><LF>.<CR><LF>\r\n")
        while True:
            # The message ends at a line that is a single dot; a dot that opens the data counts
            # too (an empty message).
            text = b"\r\n" + bytes(self.buffer)
            end = text.find(b"\r\n.\r\n")
            if end >= 0:
                message = text[2:end + 2]
                del self.buffer[: end + 3]
                break
            if self.buffer:
                self.stage("body")
            self._receive()
        self.data_ends += 1
        if not self.stage("final"):
            return
        if self.data_ends in self.behaviour.silent_messages:
            self.record.messages.append(message)
            self.record.envelopes.append((self.sender, list(self.recipients)))
            self._drain_until_client_leaves()
        if self.data_ends in self.behaviour.refuse_messages:
            self.answer("final", "554 5.7.1 message refused\r\n")
        else:
            self.record.messages.append(message)
            self.record.envelopes.append((self.sender, list(self.recipients)))
            self.answer("final", "250 2.0.0 Ok: queued\r\n")
        self.sender = None
        self.recipients = []

    def do_rset(self, argument):
        self.sender = None
        self.recipients = []
        self.overshoot = 0
        self.send("250 2.0.0 Ok\r\n")

    def do_noop(self, argument):
        self.send("250 2.0.0 Ok\r\n")

    def do_quit(self, argument):
        self.send("221 2.0.0 Bye\r\n")
        raise _Closed()


# --- certificates -----------------------------------------------------------------------------


class TestPki:
    """A local CA and server certificates, made once per test session in `directory`."""

    def __init__(self, directory):
        self.directory = pathlib.Path(directory)
        self.ca_file = self.directory / "ca.crt"

    def cert_paths(self, name):
        return self.directory / f"{name}.crt", self.directory / f"{name}.key"

    def server_context(self, name):
        """A new server context with certificate `name`, for one connection."""
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        certificate, key = self.cert_paths(name)
        context.load_cert_chain(certificate, key)
        return context


_CA_CONFIG = """\
[ca]
default_ca = test_ca
[test_ca]
dir = {dir}
database = {dir}/index.txt
serial = {dir}/serial
new_certs_dir = {dir}/issued
default_md = sha256
policy = any
copy_extensions = none
unique_subject = no
[any]
commonName = supplied
[good]
basicConstraints = CA:FALSE
subjectAltName = IP:127.0.0.1,DNS:localhost,DNS:mail.quillet-test.invalid
extendedKeyUsage = serverAuth
[cn_only]
basicConstraints = CA:FALSE
extendedKeyUsage = serverAuth
[wrong_host]
basicConstraints = CA:FALSE
subjectAltName = DNS:mail.other-host.example
extendedKeyUsage = serverAuth
"""


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


def make_test_pki(directory):
    """Makes ca.crt (the CA that tests trust through SSL_CERT_FILE) and five server certificates:
    good (127.0.0.1, localhost and mail.quillet-test.invalid), expired, wrong_host (another name
    only), cn_only (localhost in the subject's common name, no subjectAltName), self_signed (not
    from the CA)."""
    directory = pathlib.Path(directory)
    (directory / "issued").mkdir(parents=True, exist_ok=True)
    (directory / "index.txt").write_text("")
    (directory / "serial").write_text("01\n")
    (directory / "ca.cnf").write_text(_CA_CONFIG.format(dir=directory))
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    _openssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.crt", "-days", "30",
             "-subj", "/CN=quillet test CA", "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=directory)
    signed = {
        "good": ("good", [], "quillet test server"),
        "wrong_host": ("wrong_host", [], "quillet test server"),
        "expired": ("good", ["-startdate", "20200101000000Z", "-enddate", "20200201000000Z"],
                    "quillet test server"),
        "cn_only": ("cn_only", [], "localhost"),
    }
    for name, (extensions, dates, common_name) in signed.items():
        _openssl("req", "-new", *ec, "-keyout", f"{name}.key", "-out", f"{name}.csr",
                 "-subj", f"/CN={common_name}", cwd=directory)
        if not dates:
            dates = ["-days", "30"]
        _openssl("ca", "-batch", "-notext", "-config", "ca.cnf", "-cert", "ca.crt", "-keyfile",
                 "ca.key", "-extensions", extensions, "-in", f"{name}.csr", "-out", f"{name}.crt",
                 *dates, cwd=directory)
    _openssl("req", "-x509", *ec, "-keyout", "self_signed.key", "-out", "self_signed.crt",
             "-days", "30", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
             cwd=directory)
    return TestPki(directory)


# --- checks on a record -----------------------------------------------------------------------


def secret_forms(password, user_names=()):
    """The password as it may travel in the protocol: plain and inside base64 (LOGIN, PLAIN)."""
    forms = {password.encode()}
    forms.add(base64.b64encode(password.encode()))
    for user in user_names:
        forms.add(base64.b64encode(f"\0{user}\0{password}".encode()))
        forms.add(base64.b64encode(f"{user}\0{user}\0{password}".encode()))
    return forms


# Commands a client may send in clear before TLS is up: everything else belongs inside it.
CLEAR_COMMANDS = {"EHLO", "HELO", "STARTTLS", "QUIT", "RSET", "NOOP"}


def clear_text_violations(record, password, user_names=()):
    """What the client sent in clear that should only have gone through TLS."""
    problems = []
    for line in record.plain_commands():
        verb = line.split(" ", 1)[0].upper()
        if verb not in CLEAR_COMMANDS:
            problems.append(f"command in clear: {line[:80]!r}")
    for form in secret_forms(password, user_names):
        if form in record.plain:
            problems.append(f"password form in clear: {form!r}")
    return problems


if __name__ == "__main__":
    # Handy for trying quillet by hand: python3 hostile_smtp.py [stage action]...
    import sys
    import tempfile

    pki = make_test_pki(tempfile.mkdtemp())
    actions = dict(zip(sys.argv[1::2], sys.argv[2::2]))
    with HostileSmtpServer(Behaviour(actions=actions), pki) as server:
        print(f"port {server.port}; SSL_CERT_FILE={pki.ca_file}", flush=True)
        try:
            while True:
                time.sleep(3600)
        except KeyboardInterrupt:
            pass
