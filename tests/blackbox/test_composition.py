"""Composition checked end to end: compose_message builds a message from its command line and a
real MIME parser (Python's email package) reads it back."""

import email
import email.policy
import os
import random

import pytest

from conftest import built_program, run_program

FIXED_TIME = "1700000000"


def compose(*args, expect_ok=True, env=None):
    """Runs compose_message; returns (envelope lines, announced size, message bytes)."""
    result = run_program(built_program("compose_message"),
                         ["--time", FIXED_TIME, *[os.fsencode(a) if isinstance(a, str) else a
                                                  for a in args]],
                         env=env)
    if not expect_ok:
        assert result.returncode == 1, result.stdout
        return result.stderr.decode()
    assert result.returncode == 0, result.stderr
    head, _, message = result.stdout.partition(b"\n\n")
    lines = head.decode().split("\n")
    size = int(lines[-1].split()[1])
    return lines[:-1], size, message


def parse(message):
    return email.message_from_bytes(message, policy=email.policy.default)


def text_of(part):
    """The decoded text of a part, with the wire's CRLF line ends read as Python's newlines."""
    return part.get_content().replace("\r\n", "\n")


def check_wire_form(message, size):
    assert len(message) == size, "size() must equal the bytes delivered"
    assert message.endswith(b"\r\n")
    for line in message.split(b"\r\n"):
        assert len(line) <= 998
        assert b"\r" not in line and b"\n" not in line, "bare CR or LF"


BASE = ["--from", "Ann Example <ann@example.org>", "--to", "bob@example.com"]


def test_headers_envelope_and_bcc():
    envelope, size, message = compose(
        "--from", "Ann Example <ann@example.org>",
        "--to", "Bob <bob@example.com>; carl@example.com",
        "--cc", '"Lee, Dora" <dora@example.com>',
        "--bcc", "eve@example.net, BOB@example.com",
        "--reply", "help@example.org",
        "--subject", "Quarterly figures",
        "--body", "Hello",
        env={"TZ": "Europe/Paris"})
    check_wire_form(message, size)
    assert envelope == ["MAIL FROM:<ann@example.org>", "RCPT TO:<bob@example.com>",
                        "RCPT TO:<carl@example.com>", "RCPT TO:<dora@example.com>",
                        "RCPT TO:<eve@example.net>"]
    msg = parse(message)
    assert msg["Date"] == "Tue, 14 Nov 2023 23:13:20 +0100"
    assert msg["From"].addresses[0].addr_spec == "ann@example.org"
    assert msg["From"].addresses[0].display_name == "Ann Example"
    assert [a.addr_spec for a in msg["To"].addresses] == ["bob@example.com", "carl@example.com"]
    assert msg["Cc"].addresses[0].display_name == "Lee, Dora"
    assert msg["Reply-To"] == "help@example.org"
    assert msg["Subject"] == "Quarterly figures"
    assert msg["MIME-Version"] == "1.0"
    assert msg["Message-ID"].endswith("@example.org>")
    assert msg["Bcc"] is None and b"eve@" not in message
    assert msg.get_content_type() == "text/plain"
    assert text_of(msg) == "Hello\n"


@pytest.mark.parametrize("subject, expected", [
    ("R\u00e9sum\u00e9 \u20ac \U0001F600".encode(), "R\u00e9sum\u00e9 \u20ac \U0001F600"),
    (b"\xe9t\xe9 \x80 \x93quoted\x94", "\u00e9t\u00e9 \u20ac \u201cquoted\u201d"),
    (("word " * 60).strip().encode(), ("word " * 60).strip()),
    (("\u00e9l\u00e8ve " * 40).strip().encode(), ("\u00e9l\u00e8ve " * 40).strip()),
    (b"x" * 1500, "x" * 1500),
    (b"=?utf-8?q?fake?=", "=?utf-8?q?fake?="),
])
def test_subject_round_trip(subject, expected):
    _, size, message = compose(*BASE, "--subject", subject, "--body", "b")
    check_wire_form(message, size)
    header_block = message.split(b"\r\n\r\n")[0]
    for line in header_block.split(b"\r\n"):
        assert len(line) <= 78, line
        assert max(line) < 0x80, "header bytes must be ASCII"
    assert parse(message)["Subject"] == expected


def test_line_breaks_in_subject_start_no_header():
    _, size, message = compose(*BASE, "--subject", "Hi\r\nBcc: victim@example.net\nX-Evil: 1",
                               "--body", "b")
    check_wire_form(message, size)
    msg = parse(message)
    assert msg["Bcc"] is None and msg["X-Evil"] is None
    assert "Bcc: victim@example.net" in msg["Subject"]


def test_windows1252_display_name_and_body():
    _, size, message = compose("--from", b"Ren\xe9 <rene@example.org>", "--to", "b@example.com",
                               "--body", b"caf\xe9 \x80 50\r\nline two")
    check_wire_form(message, size)
    msg = parse(message)
    assert msg["From"].addresses[0].display_name == "Ren\u00e9"
    assert msg["Content-Transfer-Encoding"] == "quoted-printable"
    assert text_of(msg) == "caf\u00e9 \u20ac 50\nline two\n"


def test_body_lines_dots_and_long_lines():
    body = "first\n.\n..two\n" + "long " * 400 + "\nend "
    _, size, message = compose(*BASE, "--body", body)
    check_wire_form(message, size)
    assert b"\r\n.\r\n" in message, "a lone dot stays a line of its own (the transport stuffs it)"
    assert text_of(parse(message)) == body + "\n"


def test_html_body_alternative():
    html = ("<html><head><style>p {color: red}</style></head><body><h1>Report</h1>"
            "<p>See <a href='https://example.org/r'>the report</a> &amp; notes.</p>"
            "<ul><li>one</li><li>two</li></ul><script>x()</script></body></html>")
    _, size, message = compose(*BASE, "--subject", "s", "--html", "--body", html)
    check_wire_form(message, size)
    msg = parse(message)
    assert msg.get_content_type() == "multipart/alternative"
    plain, rich = msg.get_payload()
    assert plain.get_content_type() == "text/plain"
    assert text_of(plain) == ("Report\n\nSee the report (https://example.org/r) & notes.\n\n"
                                   "- one\n- two\n")
    assert rich.get_content_type() == "text/html"
    assert text_of(rich) == html + "\n"


def test_plain_text_sent_as_html():
    _, size, message = compose(*BASE, "--html", "--body", "line one\nline two\n")
    check_wire_form(message, size)
    plain, rich = parse(message).get_payload()
    assert text_of(plain) == "line one line two\n"
    assert text_of(rich) == "line one\nline two\n"


@pytest.mark.parametrize("length", [0, 1, 2, 3, 56, 57, 58, 113, 114, 115, 57 * 8192 + 1,
                                    3 * 57 * 8192 + 20])
def test_attachment_bytes_identical(tmp_path, length):
    data = random.Random(length).randbytes(length)
    path = tmp_path / "data.bin"
    path.write_bytes(data)
    _, size, message = compose(*BASE, "--body", "see attached", "--attachment", str(path))
    check_wire_form(message, size)
    msg = parse(message)
    assert msg.get_content_type() == "multipart/mixed"
    body, attachment = msg.get_payload()
    assert text_of(body) == "see attached\n"
    assert attachment.get_content_type() == "application/octet-stream"
    assert attachment.get_filename() == "data.bin"
    assert attachment.get_content_disposition() == "attachment"
    assert attachment.get_payload(decode=True) == data


@pytest.mark.parametrize("name, content_type", [
    ("r\u00e9sum\u00e9 final.pdf", "application/pdf"),
    ("\u62a5\u544a" * 30 + ".xlsx",
     "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"),
    ("plain name.txt", "text/plain"),
])
def test_attachment_names(tmp_path, name, content_type):
    path = tmp_path / name
    path.write_bytes(b"\x00\x01binary\xff")
    _, size, message = compose(*BASE, "--html", "--body", "<p>x</p>", "--attachment", str(path))
    check_wire_form(message, size)
    for line in message.split(b"\r\n\r\n")[0].split(b"\r\n"):
        assert max(line, default=0) < 0x80
    alternative, attachment = parse(message).get_payload()
    assert alternative.get_content_type() == "multipart/alternative"
    assert attachment.get_content_type() == content_type
    assert attachment.get_filename() == name
    assert attachment.get_payload(decode=True) == b"\x00\x01binary\xff"


def test_windows1252_file_name(tmp_path):
    path = os.path.join(os.fsencode(tmp_path), b"caf\xe9.csv")
    with open(path, "wb") as f:
        f.write(b"a,b\n")
    _, _, message = compose(*BASE, "--body", "x", "--attachment", path)
    attachment = parse(message).get_payload()[1]
    assert attachment.get_filename() == "caf\u00e9.csv"
    assert attachment.get_content_type() == "text/csv"


@pytest.mark.parametrize("args, reason", [
    (["--to", "bob@example.com"], "no sender address"),
    (["--from", "ann@example.org"], "no recipient"),
    (["--from", "ann@example.org", "--to", "bob@example.com\r\nRCPT TO:<x@y.org>"],
     "line break"),
    (["--from", "ann@example.org", "--to", "Bob Smith bob@example.com"], "not a mailbox"),
    (["--from", "ann@example.org", "--to", "b@example.com", "--attachment", "/no/such/file"],
     "does not exist"),
])
def test_refusals(args, reason):
    error = compose(*args, "--body", "x", expect_ok=False)
    assert reason in error
