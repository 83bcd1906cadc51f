"""Composition checked end to end: compose_message builds a message from its command line and a
real MIME parser (Python's email package) reads it back."""

import base64
import email
import email.policy
import html.parser
import os
import re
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
    _, size, message = compose(*BASE, "--subject", "s", "--as-body-file", "--body", html)
    check_wire_form(message, size)
    msg = parse(message)
    assert msg.get_content_type() == "multipart/alternative"
    plain, rich = msg.get_payload()
    assert plain.get_content_type() == "text/plain"
    assert text_of(plain) == ("Report\n\nSee the report (https://example.org/r) & notes.\n\n"
                                   "- one\n- two\n")
    assert rich.get_content_type() == "text/html"
    assert text_of(rich) == html + "\n"


class _PreText(html.parser.HTMLParser):
    """The text inside <pre>, as a browser shows it (one line break right after <pre> dropped)."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.depth = 0
        self.text = ""
        self.tags = []

    def handle_starttag(self, tag, attrs):
        self.tags.append(tag)
        self.depth += tag == "pre"

    def handle_endtag(self, tag):
        self.depth -= tag == "pre"

    def handle_data(self, data):
        if self.depth:
            self.text += data

    def shown(self):
        return self.text[1:] if self.text.startswith("\n") else self.text


# (id, body file content, sent as HTML, the text/plain part a reader gets)
BODY_FILES = [
    ("lone less-than in prose", "If a < b, stop.\nOtherwise x<3 & go on.\n", False, None),
    ("report in columns", "Filesystem   Use%\n/var          91%\n\n  indented <none>\n", False,
     None),
    ("addresses in angle brackets", "From Ann <ann@example.org>, for <source> and <input>\n",
     False, None),
    ("a<b>c", "a<b>c\n", True, "ac\n"),
    ("html without a body tag", "<html>\n<h1>Totals</h1>\n<p>3 files</p>\n</html>\n", True,
     "Totals\n\n3 files\n"),
    ("text that mentions <br>", "Write <br> to end a line.\n", True, "Write\nto end a line.\n"),
]


@pytest.mark.parametrize("content, is_html, rendered", [case[1:] for case in BODY_FILES],
                         ids=[case[0] for case in BODY_FILES])
def test_body_file_is_html_or_text_by_its_content(tmp_path, content, is_html, rendered):
    path = tmp_path / "body.txt"
    path.write_text(content)
    _, size, message = compose(*BASE, "--as-body-file", "--body-file", str(path))
    check_wire_form(message, size)
    msg = parse(message)
    assert msg.get_content_type() == "multipart/alternative"
    plain, rich = msg.get_payload()
    assert (plain.get_content_type(), rich.get_content_type()) == ("text/plain", "text/html")
    if is_html:
        assert text_of(rich) == content
        assert text_of(plain) == rendered
    else:
        # Read as written: the text itself, and the HTML part shows exactly it.
        assert text_of(plain) == content
        shown = _PreText()
        shown.feed(text_of(rich))
        assert shown.shown() == content
        assert shown.tags == ["html", "head", "meta", "body", "pre"]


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
    ("\u30a4\u30f3\u30dc\u30a4\u30b9 2024 \U0001F4CE " * 4 + ".pdf", "application/pdf"),
    ("plain name.txt", "text/plain"),
])
def test_attachment_names(tmp_path, name, content_type):
    path = tmp_path / name
    path.write_bytes(b"\x00\x01binary\xff")
    _, size, message = compose(*BASE, "--as-body-file", "--body", "<p>x</p>", "--attachment", str(path))
    check_wire_form(message, size)
    for line in message.split(b"\r\n\r\n")[0].split(b"\r\n"):
        assert max(line, default=0) < 0x80
    # Every RFC 2231 piece holds whole characters: the parser meets no undecodable bytes.
    for part in parse(message).walk():
        assert part.defects == []
        for field in part.keys():
            assert part[field].defects == (), (field, part[field].defects)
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


def utf8_message(message):
    """A message sent with SMTPUTF8 is UTF-8 text (RFC 6532), and is parsed as such."""
    return email.message_from_string(message.decode("utf-8"), policy=email.policy.default)


# (id, arguments, envelope lines, From as read, To as read, headers all ASCII)
INTERNATIONAL = [
    ("unicode domain goes as A-labels",
     ["--from", "Ann <ann@example.org>", "--to", "Info <info@b\u00fccher.example>"],
     ["MAIL FROM:<ann@example.org>", "RCPT TO:<info@xn--bcher-kva.example>"],
     ("Ann", "ann@example.org"), [("Info", "info@xn--bcher-kva.example")], True),
    ("mapped domain and a unicode sender domain",
     ["--from", "ann@B\u00dcCHER.example", "--to", "bob@\u4f8b\u3048\u3002\u30c6\u30b9\u30c8"],
     ["MAIL FROM:<ann@xn--bcher-kva.example>", "RCPT TO:<bob@xn--r8jz45g.xn--zckzah>"],
     ("", "ann@xn--bcher-kva.example"), [("", "bob@xn--r8jz45g.xn--zckzah")], True),
    ("unicode local part puts every address in UTF-8",
     ["--from", "J\u00f6rg M\u00fcller <j\u00f6rg@b\u00fccher.example>",
      "--to", "info@b\u00fccher.example, \u7528\u6237@example.org"],
     ["MAIL FROM:<j\u00f6rg@b\u00fccher.example>", "RCPT TO:<info@b\u00fccher.example>",
      "RCPT TO:<\u7528\u6237@example.org>", "SMTPUTF8 j\u00f6rg@b\u00fccher.example"],
     ("J\u00f6rg M\u00fcller", "j\u00f6rg@b\u00fccher.example"),
     [("", "info@b\u00fccher.example"), ("", "\u7528\u6237@example.org")], False),
]


@pytest.mark.parametrize("args, envelope_lines, sender, recipients, ascii_headers",
                         [case[1:] for case in INTERNATIONAL],
                         ids=[case[0] for case in INTERNATIONAL])
def test_international_addresses(args, envelope_lines, sender, recipients, ascii_headers):
    envelope, size, message = compose(*args, "--subject", "s", "--body", "b")
    check_wire_form(message, size)
    assert envelope == envelope_lines
    header_block = message.split(b"\r\n\r\n")[0]
    assert (max(header_block) < 0x80) == ascii_headers
    msg = parse(message) if ascii_headers else utf8_message(message)
    (address,) = msg["From"].addresses
    assert (address.display_name, address.addr_spec) == sender
    assert [(a.display_name, a.addr_spec) for a in msg["To"].addresses] == recipients
    # Display names stay encoded-words in either kind of message; the Message-ID stays ASCII.
    for line in header_block.split(b"\r\n"):
        if line.startswith(b"From:") and not sender[0].isascii():
            assert b"=?utf-8?B?" in line
        if line.startswith(b"Message-ID:"):
            assert max(line) < 0x80
    for field in ("From", "To", "Subject"):
        assert [type(d).__name__ for d in msg[field].defects
                if type(d).__name__ != "NonASCIILocalPartDefect"] == []


def test_comments_stay_in_display_names():
    _, _, message = compose("--from", "Support (EMEA) <help@example.org>",
                            "--to", "ann@example.org (Ann Lee), \"Lee, Bo\" (HR) <bo@example.org>",
                            "--body", "b")
    msg = parse(message)
    assert msg["From"].addresses[0].display_name == "Support (EMEA)"
    assert [(a.display_name, a.addr_spec) for a in msg["To"].addresses] == [
        ("Ann Lee", "ann@example.org"), ("Lee, Bo (HR)", "bo@example.org")]


def encoded_words(field_value):
    return [base64.b64decode(word) for word in
            re.findall(rb"=\?utf-8\?B\?([A-Za-z0-9+/=]*)\?=", field_value)]


@pytest.mark.parametrize("field, args", [
    ("Subject", ["--subject", "Gr\u00fc\u00dfe aus M\u00fcnchen: \u00dcbersicht der \u00c4nderungen "
                 "f\u00fcr J\u00f6rg M\u00fcller-L\u00fcdenscheidt und die Gesch\u00e4ftsf\u00fchrung"]),
    ("From", ["--from", "Z\u00fcrcher Kantonalbank \u00d6ffentlichkeitsarbeit und "
              "Medienbeziehungen <presse@example.org>"]),
])
def test_encoded_words_hold_whole_words(field, args):
    arguments = {**dict(zip(BASE[::2], BASE[1::2])), **dict(zip(args[::2], args[1::2]))}
    _, _, message = compose(*[x for pair in arguments.items() for x in pair], "--body", "b")
    msg = parse(message)
    raw = re.search(rb"\r\n" + field.encode() + rb": (.*?)\r\n(?! )",
                    b"\r\n" + message, re.S).group(1).replace(b"\r\n", b"")
    expected = args[1].split(" <")[0]
    # Only the words that need it are encoded, each encoded-word holding whole words.
    words = encoded_words(raw)
    assert words
    for word in words:
        assert set(word.decode("utf-8").split()) <= set(expected.split()), word
    assert b" aus " in raw or b" Kantonalbank " in raw
    # So even a reader that keeps the white space between encoded-words reads the text as written.
    if field == "From":
        assert msg["From"].addresses[0].display_name == expected
    else:
        assert msg["Subject"] == expected


@pytest.mark.parametrize("args, reason", [
    (["--to", "bob@example.com"], "no sender address"),
    (["--from", "ann@example.org"], "no recipient"),
    (["--from", "ann@example.org", "--to", "bob@example.com\r\nRCPT TO:<x@y.org>"],
     "line break"),
    (["--from", "ann@example.org", "--to", "Bob Smith bob@example.com"], "not a mailbox"),
    (["--from", "ann@example.org", "--to", "M\u00fcller, Hans <hans@example.org>"],
     "a display name that holds a comma or semicolon must be quoted, as in "
     "\"M\u00fcller, Hans\" <hans@example.org>"),
    (["--from", "ann@example.org", "--to", "snow@\u2603.example"],
     "not a valid international domain name"),
    (["--from", "ann@example.org", "--to", "b@example.com", "--attachment", "/no/such/file"],
     "does not exist"),
])
def test_refusals(args, reason):
    error = compose(*args, "--body", "x", expect_ok=False)
    assert reason in error
