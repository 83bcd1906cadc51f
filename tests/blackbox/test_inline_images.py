"""Pictures of an HTML body sent as inline parts: local images beside the body file and data: URIs
become parts of a multipart/related that the HTML names by cid:, and what does not qualify stays as
it is with one warning line on standard error. Sent through a real SMTP server and read back with
Python's email package, as a reader would."""

import base64
import email
import email.policy
import os
import re
import struct
import zlib

import pytest

from conftest import WINDOWS
from test_end_to_end import RECIPIENT, USER, account, certs, send, server  # noqa: F401 (fixtures)


def png(width, height, seed):
    """A real PNG of `width` x `height` grey pixels, different for each seed."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    rows = b"".join(b"\0" + bytes([(seed * 37 + x) % 256 for x in range(width)])
                    for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


CHART = png(64, 32, 1)
LOGO = png(8, 8, 2)
INLINE = png(4, 4, 3)
PHOTO = b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01" + bytes(range(256)) * 4 + b"\xff\xd9"
SECRET = png(2, 2, 4)  # a picture, but outside the folder

OUTSIDE = "an absolute path; only files in the body file's folder or below it are embedded"
# Each reference of the body file: what becomes of it. ("part", bytes, type, file name): an inline
# part; ("stays", reason): unchanged, with a warning (None: silently, as a URL on the web).
REFERENCES = [
    ("chart.png", ("part", CHART, "image/png", "chart.png")),
    ("img/photo.jpg", ("part", PHOTO, "image/jpeg", "photo.jpg")),
    ("./chart.png?v=2", ("part", CHART, "image/png", "chart.png")),  # the same file: one part
    ("img/logo%20small.png", ("part", LOGO, "image/png", "logo small.png")),
    ("data:image/png;base64," + base64.b64encode(INLINE).decode(),
     ("part", INLINE, "image/png", "image4.png")),
    ("https://example.org/logo.png", ("stays", None)),
    ("cid:logo@example.org", ("stays", None)),
    ("missing.png", ("stays", "no such file in the body file's folder")),
    ("../secret.png", ("stays", "it leads out of the body file's folder")),
    ("img/../../secret.png", ("stays", "it leads out of the body file's folder")),
    ("/etc/passwd", ("stays", OUTSIDE)),
    ("C:/Windows/win.ini", ("stays", OUTSIDE)),
    ("notes.png", ("stays", "not a PNG, JPEG, GIF or WebP image")),
    ("img", ("stays", "not a regular file")),
    ("data:image/png;base64,iVBORw0K*GgoA", ("stays", "a data: URI whose base64 does not decode")),
    # A device on Windows, whatever its extension; a name like any other elsewhere.
    ("img/NUL.png", ("stays", "not a plain file name" if WINDOWS else
                     "no such file in the body file's folder")),
]
if not WINDOWS:
    REFERENCES.append(("out.png", ("stays", "a symbolic link leads out of the body file's folder")))
    REFERENCES.append(("inside.png", ("part", CHART, "image/png", "inside.png")))


def make_report(tmp_path, references=REFERENCES, alt=True):
    """report/body.html naming every reference, with the files around it; returns the HTML."""
    folder = tmp_path / "report"
    (folder / "img").mkdir(parents=True)
    (folder / "chart.png").write_bytes(CHART)
    (folder / "img" / "photo.jpg").write_bytes(PHOTO)
    (folder / "img" / "logo small.png").write_bytes(LOGO)
    (folder / "notes.png").write_text("Not a picture, whatever its name says.\n")
    (tmp_path / "secret.png").write_bytes(SECRET)
    if not WINDOWS:
        os.symlink("../secret.png", folder / "out.png")
        os.symlink("chart.png", folder / "inside.png")
    images = "\n".join(f'<img src="{source}"' + (f' alt="picture {i}"' if alt else "") + ">"
                       for i, (source, _) in enumerate(references))
    html = f"<!DOCTYPE html>\n<html><body>\n<h1>Nightly totals</h1>\n{images}\n</body></html>\n"
    (folder / "body.html").write_text(html)
    return html


def shown(source):
    return source if len(source) <= 80 else source[:48] + "..."


def html_and_images(message):
    """The HTML part's text and the inline parts by Content-ID, from a message as received."""
    assert message.get_content_type() == "multipart/alternative"
    plain, related = message.get_payload()
    assert plain.get_content_type() == "text/plain"
    assert related.get_content_type() == "multipart/related"
    assert related.get_param("type") == "text/html"
    html_part, *image_parts = related.get_payload()
    assert html_part.get_content_type() == "text/html"
    images = {}
    for part in image_parts:
        assert part.get_content_disposition() == "inline"
        content_id = part["Content-ID"]
        assert content_id.startswith("<") and content_id.endswith(">")
        assert content_id not in images
        images[content_id[1:-1]] = part
    return plain.get_content(), html_part.get_content().replace("\r\n", "\n"), images


def test_local_and_data_pictures_become_inline_parts(send, server, tmp_path):
    html = make_report(tmp_path)
    run = send(server, *account("-from", USER, "-to", RECIPIENT, "-subject", "Totals",
                                "-htmlbody", "report/body.html"))
    assert run.stdout.endswith(b"Mail sent successfully with return code 0\n"), run.stderr
    warnings = [f"Warning: image [{shown(source)}] stays as it is: {outcome[1]}"
                for source, outcome in REFERENCES if outcome[0] == "stays" and outcome[1]]
    assert run.stderr.decode().splitlines() == warnings

    plain, sent_html, images = html_and_images(server.messages[-1].message)
    sources = re.findall(r'<img src="([^"]*)"', sent_html)
    assert len(sources) == len(REFERENCES)
    embedded = set()
    for source, (reference, outcome) in zip(sources, REFERENCES):
        if outcome[0] == "stays":
            assert source == reference
            continue
        assert source.startswith("cid:"), (reference, source)
        embedded.add(source[4:])
        part = images[source[4:]]  # every cid: names a part
        _, content, content_type, file_name = outcome
        assert part.get_content_type() == content_type
        assert part.get_filename() == file_name
        assert part.get_content() == content
    # Each picture once, and nothing else: every part is named.
    assert set(images) == embedded
    assert len(images) == (4 if WINDOWS else 5)
    # The HTML is the file's, but for the src values of the pictures embedded.
    sent = iter(sources)
    assert re.sub(r'<img src="[^"]*"', lambda _: f'<img src="{next(sent)}"', html) == sent_html
    # Each picture's alt text stands where the picture stood.
    assert "Nightly totals" in plain and "picture 0" in plain and "picture 4" in plain
    assert all(part.get_content() != SECRET for part in images.values())


def test_with_an_attachment_the_whole_goes_inside_multipart_mixed(send, server, tmp_path):
    make_report(tmp_path, [("chart.png", None)])
    (tmp_path / "totals.csv").write_bytes("Stadt;Summe\nMünchen;3\n".encode())
    run = send(server, *account("-from", USER, "-to", RECIPIENT, "-htmlbody", "report/body.html",
                                "-attachment", "totals.csv"))
    assert run.stdout.endswith(b"Mail sent successfully with return code 0\n"), run.stderr
    assert run.stderr == b""
    message = server.messages[-1].message
    tree = [(part.get_content_type(), part.get_content_disposition())
            for part in message.walk()]
    assert tree == [("multipart/mixed", None), ("multipart/alternative", None),
                    ("text/plain", None), ("multipart/related", None), ("text/html", None),
                    ("image/png", "inline"), ("text/csv", "attachment")]
    attachment = message.get_payload()[1]
    # A text file in UTF-8 names its charset; its bytes are the file's.
    assert attachment.get_content_charset() == "utf-8"
    assert attachment.get_payload(decode=True) == (tmp_path / "totals.csv").read_bytes()


@pytest.mark.parametrize("content, charset", [
    ("Zeile 1: Grüße\n".encode(), "utf-8"),
    (b"plain ascii\n", None),
    ("Zeile 1: Grüße\n".encode("cp1252"), None),
], ids=["utf-8", "ascii", "windows-1252"])
def test_text_attachment_names_its_charset_only_when_it_is_utf8(send, server, tmp_path, content,
                                                                 charset):
    (tmp_path / "notes.txt").write_bytes(content)
    run = send(server, *account("-from", USER, "-to", RECIPIENT, "-body", "see attached",
                                "-attachment", "notes.txt"))
    assert run.stdout.endswith(b"Mail sent successfully with return code 0\n"), run.stderr
    attachment = server.messages[-1].message.get_payload()[1]
    assert attachment.get_content_type() == "text/plain"
    assert attachment.get_param("charset") == charset
    assert attachment.get_payload(decode=True) == content


def test_opting_out_sends_the_html_as_it_is(send, server, tmp_path):
    html = make_report(tmp_path)
    run = send(server, *account("-from", USER, "-to", RECIPIENT, "-htmlbody", "report/body.html"),
               env={"QUILLET_INLINE_IMAGES": "0"})
    assert run.stdout.endswith(b"Mail sent successfully with return code 0\n")
    assert run.stderr == b""
    message = server.messages[-1].message
    assert [part.get_content_type() for part in message.walk()] == [
        "multipart/alternative", "text/plain", "text/html"]
    assert message.get_payload()[1].get_content().replace("\r\n", "\n") == html


def test_report_and_log_are_those_of_any_send(send, server, tmp_path):
    runs = []
    for folder, inline_images in (("with", "1"), ("without", "0")):
        (tmp_path / folder).mkdir()
        make_report(tmp_path / folder)
        runs.append(send(server, *account("-from", USER, "-to", RECIPIENT, "-htmlbody",
                                          "report/body.html"),
                         cwd=tmp_path / folder, env={"QUILLET_INLINE_IMAGES": inline_images}))
    assert runs[0].stdout == runs[1].stdout
    assert runs[0].stdout.endswith(b"Mail sent successfully with return code 0\n")
    assert runs[0].record() == runs[1].record()


def test_preview_shows_the_message_with_its_pictures(send, tmp_path):
    make_report(tmp_path, [("chart.png", None), ("missing.png", None)])
    run = send(None, "-preview", "out.eml", "-from", USER, "-to", RECIPIENT, "-htmlbody",
               "report/body.html", with_server=False)
    assert run.returncode == 0
    message = email.message_from_bytes((tmp_path / "out.eml").read_bytes(),
                                       policy=email.policy.default)
    _, _, images = html_and_images(message)
    assert [part.get_content() for part in images.values()] == [CHART]
    assert run.stderr.decode().splitlines() == [
        "Warning: image [missing.png] stays as it is: no such file in the body file's folder"]
