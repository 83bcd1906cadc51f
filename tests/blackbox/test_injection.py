"""Line breaks and NULs in option values must never turn into a header or an SMTP command.

Each value that reaches a header or the envelope gets CR, LF or CR LF followed by what an attacker
would want as the next line, from the command line and from an options file (where a value may
span lines). The server's record shows what really went over the wire.
"""

import email
import email.policy

import pytest

from hostile_fixtures import (  # noqa: F401  (pytest fixtures)
    SENDER, assert_failed_cleanly, assert_sent, hostile, pki, run_send, unstuff)

BREAKS = {"crlf": "\r\n", "lf": "\n", "cr": "\r"}
INJECTED_HEADER = "X-Injected: yes"
EVIL = "evil@example.com"
INJECTED_COMMAND = f"RCPT TO:<{EVIL}>"


@pytest.fixture
def plain_server(hostile):
    """A well-behaved server without TLS or AUTH, so that the record shows every byte."""
    return hostile(advertise_starttls=False, auth_mechanisms=())


def base_options(port):
    return {"-server": "127.0.0.1", "-port": str(port), "-from": SENDER, "-to": "b@example.com",
            "-subject": "injection test", "-body": "hello there", "-ssl": "0", "-auth": "0"}


def as_args(options):
    return [part for name, value in options.items() for part in (name, value)]


def as_options_file(options):
    return "".join(f'{name} "{value}"\n' for name, value in options.items())


def run_with(run_quillet, pki, tmp_path, options, source):
    if source == "command line":
        return run_send(run_quillet, pki, as_args(options), tmp_path)
    (tmp_path / "opts.txt").write_bytes(as_options_file(options).encode("latin-1"))
    return run_send(run_quillet, pki, ["-inputfile", "opts.txt"], tmp_path)


def commands(server):
    return [line for record in server.records for _, line in record.commands]


def assert_no_injection(server, recipients=1):
    """Whatever was sent has no injected command, recipient or header."""
    for record in server.records:
        sent = [line for _, line in record.commands]
        assert not any(EVIL in line for line in sent), sent
        verbs = [line.split(" ", 1)[0].upper() for line in sent]
        assert set(verbs) <= {"EHLO", "HELO", "MAIL", "RCPT", "DATA", "QUIT", "RSET"}, sent
        if "DATA" in verbs:
            assert verbs.count("RCPT") == recipients, sent
    for message in server.all_messages():
        lines = unstuff(message).split(b"\r\n")
        assert not any(line.lower().startswith(b"x-injected") for line in lines), message[:2000]
        headers = email.message_from_bytes(unstuff(message), policy=email.policy.default)
        for name in ("From", "To", "Subject", "Date", "Message-ID"):
            assert len(headers.get_all(name, [])) == 1, (name, message[:2000])
        assert headers.get_all("Bcc") is None


ADDRESS_FIELDS = ["-from", "-to", "-cc", "-bcc", "-reply"]
HEADER_FIELDS = ["-subject"]


@pytest.mark.parametrize("source", ["command line", "options file"])
@pytest.mark.parametrize("brk", BREAKS, ids=list(BREAKS))
@pytest.mark.parametrize("field", ADDRESS_FIELDS)
def test_line_break_in_an_address_is_refused(run_quillet, pki, tmp_path, plain_server, field,
                                             brk, source):
    options = base_options(plain_server.port)
    for injected in (INJECTED_COMMAND, INJECTED_HEADER):
        options[field] = f"c@example.com{BREAKS[brk]}{injected}"
        run = run_with(run_quillet, pki, tmp_path, options, source)
        assert_failed_cleanly(run)
        # Refused before a word was said to the server.
        assert not any(line.upper().startswith("MAIL") for line in commands(plain_server))
        assert plain_server.all_messages() == []
        for path in run.log_files:
            path.unlink()


@pytest.mark.parametrize("source", ["command line", "options file"])
@pytest.mark.parametrize("brk", BREAKS, ids=list(BREAKS))
def test_line_break_in_the_subject_stays_inside_it(run_quillet, pki, tmp_path, plain_server,
                                                   brk, source):
    options = base_options(plain_server.port)
    for injected in (INJECTED_HEADER, INJECTED_COMMAND, f"Bcc: {EVIL}"):
        options["-subject"] = f"weekly report{BREAKS[brk]}{injected}"
        run = run_with(run_quillet, pki, tmp_path, options, source)
        assert_sent(run)
        for path in run.log_files:
            path.unlink()
    assert len(plain_server.all_messages()) == 3
    assert_no_injection(plain_server)


def test_subject_spanning_lines_of_an_options_file(run_quillet, pki, tmp_path, plain_server):
    text = as_options_file(base_options(plain_server.port)).replace(
        '-subject "injection test"',
        f'-subject "first line\r\n{INJECTED_HEADER}\r\n\r\nfake body\r\n.\r\n{INJECTED_COMMAND}"')
    (tmp_path / "opts.txt").write_bytes(text.encode())
    run = run_send(run_quillet, pki, ["-inputfile", "opts.txt"], tmp_path)
    assert_sent(run)
    assert_no_injection(plain_server)
    message = plain_server.all_messages()[0]
    assert unstuff(message).count(b"\r\n\r\n") >= 1
    assert b"hello there" in message


def test_nul_in_an_options_file_value(run_quillet, pki, tmp_path, plain_server):
    # A NUL ends the options text; whatever the run then makes of the rest, nothing leaks into a
    # header or the envelope.
    options = base_options(plain_server.port)
    text = as_options_file(options) + f'-subject "cut\0{INJECTED_HEADER}"\n-cc "c@example.com\0{EVIL}"\n'
    (tmp_path / "opts.txt").write_bytes(text.encode())
    run = run_send(run_quillet, pki, ["-inputfile", "opts.txt"], tmp_path)
    assert run.completed.returncode == 1
    assert_no_injection(plain_server)


def test_line_break_in_the_attachment_name(run_quillet, pki, tmp_path, plain_server):
    # File names on Linux may hold line breaks; the name goes into a MIME header.
    name = f"report\r\n{INJECTED_HEADER}\n.csv"
    (tmp_path / name).write_bytes(b"a,b\r\n1,2\r\n")
    options = base_options(plain_server.port)
    run = run_send(run_quillet, pki, as_args(options) + ["-attachment", name], tmp_path)
    assert_sent(run)
    assert_no_injection(plain_server)
    message = email.message_from_bytes(unstuff(plain_server.all_messages()[0]),
                                       policy=email.policy.default)
    attachments = list(message.iter_attachments())
    assert len(attachments) == 1
    assert attachments[0].get_payload(decode=True) == b"a,b\r\n1,2\r\n"


SMUGGLING_BODIES = {
    "crlf dot crlf": "a\r\n.\r\nMAIL FROM:<evil@example.com>\r\n",
    "lf dot lf": "a\n.\nRCPT TO:<evil@example.com>\n",
    "cr dot cr": "a\r.\rRSET\r",
    "lf dot crlf": "a\n.\r\nQUIT\r\n",
    "crlf dot lf": "a\r\n.\nDATA\n",
    "dot line first": ".\r\nRSET\r\n",
    "lone dot": ".",
    "dots": "..\r\n...\r\n.x",
}


@pytest.mark.parametrize("body", SMUGGLING_BODIES, ids=list(SMUGGLING_BODIES))
def test_body_cannot_end_the_data_early(run_quillet, pki, tmp_path, plain_server, body):
    options = base_options(plain_server.port)
    options["-body"] = SMUGGLING_BODIES[body]
    run = run_send(run_quillet, pki, as_args(options), tmp_path)
    assert_sent(run)
    messages = plain_server.all_messages()
    assert len(messages) == 1
    raw = messages[0]
    # Only CR LF line ends, and no line that a server could take for the end of the data.
    assert raw.replace(b"\r\n", b"").find(b"\r") < 0 and raw.replace(b"\r\n", b"").find(b"\n") < 0
    assert b"." not in raw.split(b"\r\n")
    assert_no_injection(plain_server)


LONG_VALUES = {
    "words": " ".join(f"word{i}" for i in range(400)),
    "one long word": "x" * 2000,
    "non-ascii words": " ".join(["\u00e9t\u00e9 \u65e5\u672c\u8a9e"] * 150),
    "non-ascii run": "\u00e9" * 1200,
}


@pytest.mark.parametrize("value", LONG_VALUES, ids=list(LONG_VALUES))
def test_long_subject_is_folded_never_cut(run_quillet, pki, tmp_path, plain_server, value):
    options = base_options(plain_server.port)
    options["-subject"] = LONG_VALUES[value]
    run = run_send(run_quillet, pki, as_args(options), tmp_path)
    assert_sent(run)
    raw = unstuff(plain_server.all_messages()[0])
    header_block = raw.split(b"\r\n\r\n", 1)[0]
    assert all(len(line) <= 998 for line in header_block.split(b"\r\n"))
    message = email.message_from_bytes(raw, policy=email.policy.default)
    assert str(message["Subject"]) == LONG_VALUES[value]


def test_long_recipient_list_is_folded_and_complete(run_quillet, pki, tmp_path, plain_server):
    recipients = [f"recipient.number.{i}@example.com" for i in range(60)]
    options = base_options(plain_server.port)
    options["-to"] = ",".join(recipients[:40])
    options["-cc"] = ";".join(recipients[40:])
    run = run_send(run_quillet, pki, as_args(options), tmp_path)
    assert_sent(run)
    assert_no_injection(plain_server, recipients=60)
    raw = unstuff(plain_server.all_messages()[0])
    assert all(len(line) <= 998 for line in raw.split(b"\r\n\r\n", 1)[0].split(b"\r\n"))
    message = email.message_from_bytes(raw, policy=email.policy.default)
    to = [a.addr_spec for a in message["To"].addresses]
    cc = [a.addr_spec for a in message["Cc"].addresses]
    assert to == recipients[:40] and cc == recipients[40:]
