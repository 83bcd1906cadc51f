"""Whole send-mode runs of quillet against a real SMTP server on loopback: the run report on the
console, the record in the month's log file, and the message as the server received it."""

import base64
import datetime
import os
import pathlib
import re
import shutil
import socket
import subprocess
import tempfile
import urllib.parse

import pytest

from conftest import NOBODY, RUNNER, as_on_linux, linux_only, run_program, shown_in
from smtp_server import SmtpTestServer, TestCertificates

USER = "alice@example.org"
PASSWORD = "N1ghtly-Secr3t!"
RECIPIENT = "bob@example.org"

# The built-in options key, a quick give-up when no server answers, and a fixed time zone so that
# the log file's month and the time stamp can be predicted.
BASE_ENV = {"QUILLET_OPTIONS_KEY": "", "QUILLET_TEST_TIMEOUT_MS": "5000", "TZ": "UTC"}


CLOSING = re.compile(
    rb"\n-------------------- (\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) quillet finished "
    rb"--------------------\n\n\Z")


@pytest.fixture(scope="session")
def certs(tmp_path_factory):
    return TestCertificates(tmp_path_factory.mktemp("ca"))


@pytest.fixture
def server(certs):
    with SmtpTestServer(tls="starttls", certificates=certs, auth_mechanisms=("PLAIN", "LOGIN"),
                        credentials={USER: PASSWORD},
                        refuse_recipients={"nobody@example.org"}) as running:
        yield running


class Run:
    """One finished run: its outputs, and the log file it wrote, split into its records."""

    def __init__(self, result, directory, started, ended):
        self.result = result
        self.stdout = result.stdout
        self.stderr = result.stderr
        self.returncode = result.returncode
        self.directory = pathlib.Path(directory)
        self.started = started
        self.ended = ended

    def log(self):
        """The log file's whole content, after checking its name and the time stamp of its last
        record against the clock around the run."""
        names = sorted(p.name for p in self.directory.glob("quillet_*.txt"))
        assert len(names) == 1, names
        content = as_on_linux((self.directory / names[0]).read_bytes(), "the log")
        stamp = CLOSING.search(content)
        assert stamp, content
        when = datetime.datetime.strptime(stamp.group(1).decode(), "%Y-%m-%d %H:%M:%S")
        when = when.replace(tzinfo=datetime.timezone.utc)
        assert self.started.replace(microsecond=0) <= when <= self.ended
        assert names[0] == f"quillet_{when.year}-{when.month}.txt"
        return content

    def record(self):
        """The log file's content with the time stamp of its one record taken out."""
        content = self.log()
        return CLOSING.sub(b"\n-------------------- STAMP quillet finished "
                           b"--------------------\n\n", content)


def record_text(*lines):
    """A log record as the program writes it: the lines, then the closing line and a blank."""
    return ("".join(line + "\n" for line in lines) +
            "\n-------------------- STAMP quillet finished --------------------\n\n").encode()


@pytest.fixture
def send(quillet_bin, tmp_path, certs):
    """Runs quillet with the given arguments against `server` (host and port come first unless
    told otherwise), in `cwd` (default: a fresh directory)."""

    def run(server, *args, cwd=None, env=None, user=None, with_server=True):
        cwd = pathlib.Path(cwd or tmp_path)
        full_args = []
        if with_server:
            full_args = ["-server", server.host, "-port", str(server.port)]
        full_args += [str(a) for a in args]
        full_env = {**certs.client_env(), **BASE_ENV, **(env or {})}
        started = datetime.datetime.now(datetime.timezone.utc)
        result = run_program(quillet_bin, full_args, cwd=cwd, env=full_env, timeout=60, user=user)
        ended = datetime.datetime.now(datetime.timezone.utc)
        if server is not None:
            server.wait_closed()
        return Run(result, cwd, started, ended)

    return run


def account(*extra):
    return ["-username", USER, "-pass", PASSWORD, *extra]


def assert_no_password(run, server=None):
    assert PASSWORD.encode() not in run.stdout
    assert PASSWORD.encode() not in run.stderr
    for path in run.directory.glob("quillet_*.txt"):
        assert PASSWORD.encode() not in path.read_bytes()
    if server is not None:
        for delivered in server.messages:
            assert PASSWORD.encode() not in delivered.content


# --- the report, the log record and the message ----------------------------------------------


def test_sent_message_report_log_and_what_arrived(send, server, tmp_path):
    content = bytes(range(256)) * 8
    (tmp_path / "totals.csv").write_bytes(content)
    run = send(server, *account("-from", USER, "-to", RECIPIENT, "-subject", "Nightly totals",
                                "-body", "The totals are attached.", "-attachment", "totals.csv"))

    port = server.port
    assert run.stdout == (
        "Mail Sending .....\n"
        "\n"
        f"From: [{USER}] \n"
        f"to: [{RECIPIENT}]\n"
        "Subject: [Nightly totals]\n"
        f"SMTP: [127.0.0.1] Port: [{port}]\n"
        f"Attachment: [{shown_in(tmp_path, 'totals.csv')}] size [2048 bytes]\n"
        "\n"
        "Mail sent successfully with return code 0\n").encode()
    assert run.returncode == 1
    assert run.stderr == b""
    assert run.record() == record_text(
        f"From: {USER}", f"to: {RECIPIENT}", "Subject: Nightly totals",
        f"SMTP: 127.0.0.1 Port: {port}", f"Attachment: {shown_in(tmp_path, 'totals.csv')} size 2048 bytes",
        "Mail sent successfully with return code 0")

    assert len(server.messages) == 1
    delivered = server.messages[0]
    assert delivered.mail_from == USER
    assert delivered.rcpt_tos == [RECIPIENT]
    message = delivered.message
    assert message["Subject"] == "Nightly totals"
    assert message["From"].addresses[0].addr_spec == USER
    assert message["To"].addresses[0].addr_spec == RECIPIENT
    assert message.get_body(("plain",)).get_content().rstrip("\r\n") == "The totals are attached."
    attachments = list(message.iter_attachments())
    assert [part.get_filename() for part in attachments] == ["totals.csv"]
    assert attachments[0].get_payload(decode=True) == content
    assert b"AUTH " in server.last.client_text()
    assert_no_password(run, server)


@pytest.mark.parametrize("scrambled", [False, True], ids=["plain", "scrambled"])
def test_options_file_adds_its_line_to_the_console_only(send, server, quillet_bin, tmp_path,
                                                        scrambled):
    (tmp_path / "opts.txt").write_text(
        f'-server "{server.host}"\n-port "{server.port}"\n-username "{USER}"\n'
        f'-pass "{PASSWORD}"\n-from "{USER}"\n')
    name = "opts.txt"
    if scrambled:
        encrypt = run_program(quillet_bin, ["-encrypt", "opts.txt"], cwd=tmp_path, env=BASE_ENV)
        assert encrypt.returncode == 0, encrypt.stdout
        (tmp_path / "opts.txt").unlink()
        name = "opts.txt.encrypt"

    run = send(server, "-inputfile", name, "-to", RECIPIENT, "-subject", "From a file",
               with_server=False)

    assert run.stdout == (
        "Mail Sending .....\n"
        f"\nInput from file {name}\n"
        f"\nFrom: [{USER}] \nto: [{RECIPIENT}]\nSubject: [From a file]\n"
        f"SMTP: [127.0.0.1] Port: [{server.port}]\n"
        "Atatachment: [None]\n\n"
        "Mail sent successfully with return code 0\n").encode()
    assert run.record() == record_text(
        f"From: {USER}", f"to: {RECIPIENT}", "Subject: From a file",
        f"SMTP: 127.0.0.1 Port: {server.port}", "Mail sent successfully with return code 0")
    assert len(server.messages) == 1
    assert_no_password(run, server)


def test_copy_and_reply_lines_and_where_the_copies_go(send, server):
    run = send(server, *account("-from", USER, "-to", RECIPIENT, "-cc", "carol@example.org",
                                "-bcc", "dave@example.org", "-reply", "replies@example.org",
                                "-subject", "Copies"))

    assert run.stdout == (
        "Mail Sending .....\n"
        f"\nFrom: [{USER}] \nto: [{RECIPIENT}]\ncc: [carol@example.org]\nbcc: [dave@example.org]"
        f"\nReplyTo: [replies@example.org]\nSubject: [Copies]\n"
        f"SMTP: [127.0.0.1] Port: [{server.port}]\n"
        "Atatachment: [None]\n\n"
        "Mail sent successfully with return code 0\n").encode()
    assert run.record() == record_text(
        f"From: {USER}", f"to: {RECIPIENT}", "cc: carol@example.org", "bcc: dave@example.org",
        "ReplyTo: replies@example.org", "Subject: Copies",
        f"SMTP: 127.0.0.1 Port: {server.port}", "Mail sent successfully with return code 0")

    delivered = server.messages[0]
    assert sorted(delivered.rcpt_tos) == sorted(
        [RECIPIENT, "carol@example.org", "dave@example.org"])
    message = delivered.message
    assert message["Cc"].addresses[0].addr_spec == "carol@example.org"
    assert message["Reply-To"].addresses[0].addr_spec == "replies@example.org"
    assert message["Bcc"] is None
    assert b"dave@example.org" not in delivered.content


def prepare_attachments(directory, elsewhere):
    (directory / "sub").mkdir()
    (directory / "sub" / "data.bin").write_bytes(b"\x00\x01" * 50)
    (directory / "reports").mkdir()
    os.mkfifo(directory / "pipe")
    elsewhere.mkdir()
    (elsewhere / "far.txt").write_bytes(b"far away\n")


# (id, -attachment value or None, console line, log line or None, attached (name, size) or None);
# "{far}" stands for a directory outside the working directory, "{cwd:NAME}" for NAME in the
# working directory as the program shows it.
ATTACHMENT_CASES = [
    ("relative in a subdirectory", "sub/data.bin",
     "Attachment: [{cwd:sub/data.bin}] size [100 bytes]",
     "Attachment: {cwd:sub/data.bin} size 100 bytes",
     ("data.bin", 100)),
    ("absolute", "{far}/far.txt",
     "Attachment: [{far}/far.txt] size [9 bytes]", "Attachment: {far}/far.txt size 9 bytes",
     ("far.txt", 9)),
    ("missing", "missing.csv",
     "Attachment: [missing.csv !!Not Foud!!]", "Attachment: missing.csv !!Not Foud!!", None),
    ("directory", "reports",
     "Attachment: [reports !!Not Foud!!]", "Attachment: reports !!Not Foud!!", None),
    # A FIFO has no size and may never end: it must not hang the run.
    ("fifo", "pipe",
     "Attachment: [pipe !!Not Foud!!]", "Attachment: pipe !!Not Foud!!", None),
    ("empty name", "",
     "Attachment: [] size [0 bytes]", "Attachment:  size 0 bytes", None),
    ("not given", None, "Atatachment: [None]", None, None),
]


@pytest.mark.parametrize("value, console_line, log_line, attached",
                         [case[1:] for case in ATTACHMENT_CASES],
                         ids=[case[0] for case in ATTACHMENT_CASES])
def test_attachment_lines(send, server, tmp_path, value, console_line, log_line, attached):
    cwd = tmp_path / "run"
    cwd.mkdir()
    far = tmp_path / "elsewhere"
    prepare_attachments(cwd, far)

    class Cwd:
        def __format__(self, name):
            return shown_in(cwd, name)

    def fill(text):
        return text.format(cwd=Cwd(), far=far)

    args = account("-from", USER, "-to", RECIPIENT, "-subject", "Attachment")
    if value is not None:
        args += ["-attachment", fill(value)]
    run = send(server, *args, cwd=cwd)

    assert run.stdout == (
        "Mail Sending .....\n"
        f"\nFrom: [{USER}] \nto: [{RECIPIENT}]\nSubject: [Attachment]\n"
        f"SMTP: [127.0.0.1] Port: [{server.port}]\n"
        + fill(console_line) + "\n\n"
        "Mail sent successfully with return code 0\n").encode()
    lines = [f"From: {USER}", f"to: {RECIPIENT}", "Subject: Attachment",
             f"SMTP: 127.0.0.1 Port: {server.port}"]
    if log_line is not None:
        lines.append(fill(log_line))
    lines.append("Mail sent successfully with return code 0")
    assert run.record() == record_text(*lines)

    parts = list(server.messages[0].message.iter_attachments())
    if attached is None:
        assert parts == []
    else:
        assert [(p.get_filename(), len(p.get_payload(decode=True))) for p in parts] == [attached]


def test_unreadable_attachment_counts_as_not_found(send, server):
    directory = pathlib.Path(tempfile.mkdtemp(prefix="quillet-e2e-", dir="/tmp"))
    try:
        directory.chmod(0o777)
        (directory / "locked.csv").write_bytes(b"secret\n")
        (directory / "locked.csv").chmod(0o600)
        # Plain SMTP: the unprivileged user cannot read the test CA.
        run = send(server, *account("-from", USER, "-to", RECIPIENT, "-subject", "Locked",
                                    "-attachment", "locked.csv", "-auth", "0", "-ssl", "0"),
                   cwd=directory, user=NOBODY)
        assert b"\nAttachment: [locked.csv !!Not Foud!!]\n\nMail sent successfully" in run.stdout
        assert list(server.messages[0].message.iter_attachments()) == []
    finally:
        shutil.rmtree(directory, ignore_errors=True)


BODY_FILES = {
    "html": ("<p>Totals <b>inside</b></p>\n", "Totals inside\n"),
    "plain text": ("Totals:\n  disk <sda>  91%\n  mail  a & b\n", "Totals:\n  disk <sda>  91%\n  mail  a & b\n"),
}


@pytest.mark.parametrize("kind", BODY_FILES)
def test_both_body_file_options_send_the_same_message_decided_by_content(send, server, tmp_path,
                                                                         kind):
    content, plain_text = BODY_FILES[kind]
    (tmp_path / "body.txt").write_text(content)
    for option in ("-htmlbody", "-textbody"):
        run = send(server, *account("-from", USER, "-to", RECIPIENT, "-body", "not this one",
                                    option, "body.txt"))
        assert run.stdout.endswith(b"Mail sent successfully with return code 0\n")
    parts = []
    for delivered in server.messages:
        assert b"not this one" not in delivered.content
        message = delivered.message
        assert message.get_content_type() == "multipart/alternative"
        parts.append([(part.get_content_type(), part.get_content().replace("\r\n", "\n"))
                      for part in message.get_payload()])
    assert len(parts) == 2 and parts[0] == parts[1]
    (plain_type, plain), (html_type, html) = parts[0]
    assert (plain_type, html_type) == ("text/plain", "text/html")
    assert plain == plain_text
    if kind == "html":
        assert html == content
    else:
        assert "<pre" in html and "disk &lt;sda&gt;  91%\n  mail  a &amp; b\n</pre>" in html


@pytest.mark.parametrize("body_args, loads_html_parser", [
    (["-body", "Totals: 3"], False),
    (["-textbody", "totals.txt"], False),
    (["-htmlbody", "totals.txt", "-textbody", "totals.html"], True),
], ids=["body text", "plain-text file", "html file"])
@linux_only("the Windows program has its modules linked in")
def test_only_an_html_body_loads_the_html_parser(send, server, tmp_path, body_args,
                                                 loads_html_parser):
    (tmp_path / "totals.txt").write_text("Totals:\n  3 <files>\n")
    (tmp_path / "totals.html").write_text("<p>Totals: <b>3</b></p>\n")
    trace = tmp_path / "trace"
    trace.mkdir()
    run = send(server, *account("-from", USER, "-to", RECIPIENT, *body_args),
               env={"LD_DEBUG": "files", "LD_DEBUG_OUTPUT": str(trace / "ld")})
    assert run.stdout.endswith(b"Mail sent successfully with return code 0\n")
    loaded = "".join(path.read_text(errors="replace") for path in trace.iterdir())
    assert "quillet-mail.so" in loaded
    assert ("libxml2.so" in loaded) == loads_html_parser
    assert ("quillet-html.so" in loaded) == loads_html_parser


def test_implicit_tls_1_3_on_port_465(send, certs):
    try:
        server = SmtpTestServer(tls="implicit", certificates=certs, tls_minimum="TLSv1_3",
                                auth_mechanisms=("PLAIN",), credentials={USER: PASSWORD})
    except (PermissionError, RuntimeError) as error:
        pytest.skip(f"cannot listen on port 465: {error}")
    with server:
        run = send(server, *account("-from", USER, "-to", RECIPIENT, "-subject", "Implicit"))
        assert run.stdout.endswith(b"Mail sent successfully with return code 0\n"), run.stdout
        assert run.record().endswith(b"Mail sent successfully with return code 0\n"
                                     b"\n-------------------- STAMP quillet finished "
                                     b"--------------------\n\n")
        assert [m.rcpt_tos for m in server.messages] == [[RECIPIENT]]
        assert server.last.wire[0].data[:1] == b"\x16"  # a TLS handshake record comes first
        assert b"STARTTLS" not in server.last.client_text()


# --- international addresses -------------------------------------------------------------------

# (id, the server offers SMTPUTF8, -from, -to, MAIL FROM and RCPT TO as the server got them, or
# the reason of a failure before MAIL)
INTERNATIONAL = [
    ("unicode domain, server without SMTPUTF8", False, USER, "Info <info@b\u00fccher.example>",
     (USER, ["info@xn--bcher-kva.example"])),
    ("unicode domain, server with SMTPUTF8", True, USER, "Info <info@b\u00fccher.example>",
     (USER, ["info@xn--bcher-kva.example"])),
    ("unicode local part, server with SMTPUTF8", True, "J\u00f6rg <j\u00f6rg@example.org>",
     "info@b\u00fccher.example", ("j\u00f6rg@example.org", ["info@b\u00fccher.example"])),
    ("unicode local part, server without SMTPUTF8", False, USER, "\u7528\u6237@example.org",
     ("the server cannot take the address <\u7528\u6237@example.org>: it does not offer SMTPUTF8",
      69)),
    ("domain that IDNA refuses", True, USER, "snow@\u2603.example",
     ("not a valid international domain name (string contains a disallowed character)", 65)),
]


@pytest.mark.parametrize("smtputf8, sender, recipient, outcome",
                         [case[1:] for case in INTERNATIONAL],
                         ids=[case[0] for case in INTERNATIONAL])
def test_international_addresses(send, certs, smtputf8, sender, recipient, outcome):
    with SmtpTestServer(tls="starttls", certificates=certs, auth_mechanisms=("PLAIN",),
                        credentials={USER: PASSWORD}, smtputf8=smtputf8) as server:
        run = send(server, *account("-from", sender, "-to", recipient, "-subject", "Gr\u00fc\u00dfe"),
                   env={"QUILLET_EXIT_STATUS": "detailed"})
    client = server.last.client_text() if server.connections else b""
    if isinstance(outcome[1], int):
        reason, status = outcome
        assert run.stdout.endswith(b"Mail sent failure\n")
        assert run.returncode == status
        assert run.stderr.count(b"\n") == 1
        assert reason in run.stderr.decode()
        assert b"MAIL FROM" not in client
        assert server.messages == []
        return
    assert run.stdout.endswith(b"Mail sent successfully with return code 0\n"), run.stderr
    assert run.returncode == 0
    (delivered,) = server.messages
    assert (delivered.mail_from, delivered.rcpt_tos) == outcome
    needs_smtputf8 = not outcome[0].split("@")[0].isascii()
    assert delivered.smtputf8 == needs_smtputf8
    assert (b" SMTPUTF8\r\n" in client) == needs_smtputf8
    message = delivered.message
    assert message["From"].addresses[0].addr_spec == outcome[0]
    assert [a.addr_spec for a in message["To"].addresses] == outcome[1]
    assert message["Subject"] == "Gr\u00fc\u00dfe"
    if not needs_smtputf8:
        assert max(delivered.content.split(b"\r\n\r\n")[0]) < 0x80


# --- names, subjects and file names as readers show them -----------------------------------------

LONG_SUBJECT = ("Gr\u00fc\u00dfe aus M\u00fcnchen: \u00dcbersicht der \u00c4nderungen f\u00fcr "
                "J\u00f6rg M\u00fcller-L\u00fcdenscheidt und die Gesch\u00e4ftsf\u00fchrung")
LONG_NAME = "Z\u00fcrcher Kantonalbank \u00d6ffentlichkeitsarbeit und Medienbeziehungen"
LONG_FILE_NAME = "\u30a4\u30f3\u30dc\u30a4\u30b9 2024 \u8acb\u6c42\u66f8 \U0001F4CE " * 3 + ".pdf"

# (id, options besides -from, what a reader is to see: header field or "filename", and its text)
AS_READERS_SEE = [
    ("comment kept in a display name", ["-to", "Support (EMEA) <bob@example.org>"],
     ("To", "Support (EMEA)")),
    ("name with a comma, quoted", ["-to", "\"M\u00fcller, Hans\" <bob@example.org>"],
     ("To", "M\u00fcller, Hans")),
    ("long subject", ["-to", RECIPIENT, "-subject", LONG_SUBJECT], ("Subject", LONG_SUBJECT)),
    ("long display name", ["-to", f"{LONG_NAME} <bob@example.org>"], ("To", LONG_NAME)),
    ("long attachment name", ["-to", RECIPIENT, "-attachment", LONG_FILE_NAME],
     ("filename", LONG_FILE_NAME)),
]


@pytest.mark.parametrize("args, shown", [case[1:] for case in AS_READERS_SEE],
                         ids=[case[0] for case in AS_READERS_SEE])
def test_what_readers_show(send, server, tmp_path, args, shown):
    if "-attachment" in args:
        (tmp_path / LONG_FILE_NAME).write_bytes(b"%PDF-1.4\n")
    run = send(server, *account("-from", USER, *args, "-body", "b"))
    assert run.stdout.endswith(b"Mail sent successfully with return code 0\n"), run.stderr
    (delivered,) = server.messages
    message = delivered.message
    for part in message.walk():
        assert part.defects == []
        for field in part.keys():
            assert part[field].defects == (), (field, part[field].defects)
    field, text = shown
    if field == "filename":
        assert message.get_payload()[1].get_filename() == text
    elif field == "To":
        assert message["To"].addresses[0].display_name == text
    else:
        assert message[field] == text
    header_blocks = [block.split(b"\r\n\r\n")[0] for block in delivered.content.split(b"\r\n--")]
    for block in header_blocks:
        # Each encoded-word alone holds whole words of the text, and each RFC 2231 piece whole
        # characters, so that readers that decode them one by one show the text as written.
        for word in re.findall(rb"=\?utf-8\?B\?([A-Za-z0-9+/=]*)\?=", block):
            assert set(base64.b64decode(word).decode("utf-8").split()) <= set(text.split())
        for piece in re.findall(rb"\*\d+\*=(?:utf-8'')?([^;\s]*)", block):
            urllib.parse.unquote_to_bytes(piece).decode("utf-8")


def test_name_with_an_unquoted_comma_is_refused_with_the_way_to_write_it(send, server):
    run = send(server, *account("-from", USER, "-to", "M\u00fcller, Hans <hans@example.org>"))
    assert run.stdout.endswith(b"Mail sent failure\n")
    assert run.stderr.decode() == (
        "invalid To address: \"M\u00fcller, Hans <hans@example.org>\": a display name that holds a comma or semicolon "
        "must be quoted, as in \"M\u00fcller, Hans\" <hans@example.org>\n")
    assert server.messages == []


# --- failures ---------------------------------------------------------------------------------


def test_refused_send_reports_failure_logs_it_and_says_why_on_stderr(send, server):
    run = send(server, *account("-from", USER, "-to", "nobody@example.org", "-subject", "Refused"))

    assert run.stdout == (
        "Mail Sending .....\n"
        f"\nFrom: [{USER}] \nto: [nobody@example.org]\nSubject: [Refused]\n"
        f"SMTP: [127.0.0.1] Port: [{server.port}]\n"
        "Atatachment: [None]\n\n"
        "Mail sent failure\n").encode()
    assert run.returncode == 1
    assert run.stderr.count(b"\n") == 1 and run.stderr.endswith(b"\n")
    assert b"550" in run.stderr
    assert run.record() == record_text(
        f"From: {USER}", "to: nobody@example.org", "Subject: Refused",
        f"SMTP: 127.0.0.1 Port: {server.port}", "Mail sent failure")
    assert server.messages == []
    assert_no_password(run, server)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.mark.parametrize("args", [
    pytest.param(lambda: ["-server", "127.0.0.1", "-port", str(free_port()), "-from", USER,
                          "-to", RECIPIENT], id="nothing listening"),
    pytest.param(lambda: ["-to", RECIPIENT], id="no server and no sender"),
    pytest.param(lambda: ["x", "y"], id="no option at all"),
])
def test_send_that_cannot_happen_is_a_reported_failure(send, args):
    run = send(None, *args(), with_server=False)
    assert run.stdout.startswith(b"Mail Sending .....\n\nFrom: [")
    assert run.stdout.endswith(b"Atatachment: [None]\n\nMail sent failure\n")
    assert run.returncode == 1
    assert run.stderr.count(b"\n") == 1 and len(run.stderr) > 1
    assert run.record().endswith(
        b"Mail sent failure\n\n-------------------- STAMP quillet finished "
        b"--------------------\n\n")


def test_unwritable_log_is_passed_over_and_the_report_is_complete(send, server):
    directory = pathlib.Path(tempfile.mkdtemp(prefix="quillet-e2e-", dir="/tmp"))
    try:
        directory.chmod(0o555)
        run = send(server, *account("-from", USER, "-to", RECIPIENT, "-subject", "No log",
                                    "-auth", "0", "-ssl", "0"), cwd=directory, user=NOBODY)
        assert run.stdout == (
            "Mail Sending .....\n"
            f"\nFrom: [{USER}] \nto: [{RECIPIENT}]\nSubject: [No log]\n"
            f"SMTP: [127.0.0.1] Port: [{server.port}]\n"
            "Atatachment: [None]\n\n"
            "Mail sent successfully with return code 0\n").encode()
        assert run.stderr == b""
        assert run.returncode == 1
        assert list(directory.iterdir()) == []
    finally:
        shutil.rmtree(directory, ignore_errors=True)


# --- the sender fallback and the two switches, as the server sees them ------------------------


@pytest.mark.parametrize("sender_args", [["-from", USER], ["-username", USER]],
                         ids=["only from", "only user name"])
def test_each_sender_field_stands_in_for_the_other(send, server, sender_args):
    run = send(server, "-pass", PASSWORD, *sender_args, "-to", RECIPIENT, "-subject", "Fallback")
    assert f"\nFrom: [{USER}] \n".encode() in run.stdout
    assert run.stdout.endswith(b"Mail sent successfully with return code 0\n")
    # The login used the stand-in user name, and the message went out from the stand-in sender.
    assert b"AUTH " in server.last.client_text()
    delivered = server.messages[0]
    assert delivered.mail_from == USER
    assert delivered.message["From"].addresses[0].addr_spec == USER
    assert run.record().startswith(f"From: {USER}\n".encode())


@pytest.mark.parametrize("auth, logs_in", [
    ("1", True), ("0", False), ("", False), ("yes", False), ("true", False), ("01", False)])
def test_only_auth_one_logs_in(send, server, auth, logs_in):
    run = send(server, *account("-from", USER, "-to", RECIPIENT, "-auth", auth))
    assert run.stdout.endswith(b"Mail sent successfully with return code 0\n")
    assert (b"AUTH " in server.last.client_text()) == logs_in
    assert len(server.messages) == 1


@pytest.mark.parametrize("ssl, uses_tls", [
    ("0", False), ("1", True), ("", True), ("no", True), ("false", True), ("00", True)])
def test_only_ssl_zero_goes_without_tls(send, server, ssl, uses_tls):
    run = send(server, *account("-from", USER, "-to", RECIPIENT, "-auth", "0", "-ssl", ssl,
                                "-body", "clear or not"))
    assert run.stdout.endswith(b"Mail sent successfully with return code 0\n")
    assert (b"STARTTLS" in server.last.client_text()) == uses_tls
    on_the_wire = b"".join(chunk.data for chunk in server.last.wire)
    assert (b"clear or not" in on_the_wire) == (not uses_tls)


# --- the log file over several runs ------------------------------------------------------------


def test_runs_of_one_month_append_their_records_in_order(send, server, tmp_path):
    for subject in ("first", "second"):
        run = send(server, *account("-from", USER, "-to", RECIPIENT, "-subject", subject))
    records = run.log().split(b" quillet finished --------------------\n\n")
    assert len(records) == 3 and records[2] == b""
    assert b"Subject: first\n" in records[0] and b"Subject: second\n" in records[1]
    assert records[1].startswith(f"From: {USER}\n".encode())


def test_long_record_is_written_whole(send, server):
    recipients = ",".join(f"person{i:03d}@example.org" for i in range(80))
    subject = "S" * 1200
    run = send(server, *account("-from", USER, "-to", recipients, "-subject", subject))
    assert run.stdout.endswith(b"Mail sent successfully with return code 0\n")
    expected = record_text(
        f"From: {USER}", f"to: {recipients}", f"Subject: {subject}",
        f"SMTP: 127.0.0.1 Port: {server.port}", "Mail sent successfully with return code 0")
    assert len(expected) > 3000
    assert run.record() == expected
    assert len(server.messages[0].rcpt_tos) == 80


def test_parallel_runs_never_interleave_their_records(quillet_bin, server, certs, tmp_path):
    runs = 6
    env = {**os.environ, **certs.client_env(), **BASE_ENV}
    processes = []
    for n in range(runs):
        to = ",".join(f"run{n}-person{i:03d}@example.org" for i in range(60))
        args = [*RUNNER, str(quillet_bin), "-server", server.host, "-port", str(server.port),
                *account("-from", USER, "-to", to, "-subject", f"parallel {n} " + "x" * 3000,
                         "-auth", "0", "-ssl", "0")]
        processes.append(subprocess.Popen(args, cwd=tmp_path, env=env,
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    for process in processes:
        assert process.wait(timeout=60) == 1
    server.wait_closed()

    (log,) = tmp_path.glob("quillet_*.txt")
    records = as_on_linux(log.read_bytes(), "the log").split(
        b" quillet finished --------------------\n\n")
    assert records[-1] == b""
    seen = set()
    for record in records[:-1]:
        match = re.fullmatch(
            rb"From: (\S+)\nto: ((?:run(\d)-person\d{3}@example\.org,?)+)\nSubject: parallel (\d) "
            rb"x{3000}\nSMTP: 127\.0\.0\.1 Port: \d+\nMail sent successfully with return code 0\n"
            rb"\n-------------------- \d{4}-\d\d-\d\d \d\d:\d\d:\d\d", record)
        assert match, record[:200]
        assert match.group(3) == match.group(4)
        seen.add(int(match.group(4)))
    assert seen == set(range(runs))


@linux_only("Windows takes local time from the system's time zone, not from TZ")
def test_time_stamp_and_file_name_follow_local_time(send, server, tmp_path):
    # A POSIX zone string fourteen hours east of UTC, needing no zone database: the log file's
    # month and the stamp follow it rather than UTC.
    run = send(server, *account("-from", USER, "-to", RECIPIENT), env={"TZ": "QLT-14"})
    assert run.stdout.endswith(b"Mail sent successfully with return code 0\n")
    (log,) = tmp_path.glob("quillet_*.txt")
    stamp = CLOSING.search(log.read_bytes())
    assert stamp
    when = datetime.datetime.strptime(stamp.group(1).decode(), "%Y-%m-%d %H:%M:%S")
    shift = datetime.timedelta(hours=14)
    earliest = (run.started + shift).replace(tzinfo=None, microsecond=0)
    latest = (run.ended + shift).replace(tzinfo=None)
    assert earliest <= when <= latest
    assert log.name == f"quillet_{when.year}-{when.month}.txt"
