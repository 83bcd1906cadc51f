"""The preview run mode: `quillet -preview OUTPUT <send options>` writes the message that the send
would hand to the server, connects to nothing, and says so in the report and the log."""

import email
import email.policy
import re
import stat

import pytest

from smtp_server import SmtpTestServer, TestCertificates

BASE_ENV = {"QUILLET_OPTIONS_KEY": "", "QUILLET_TEST_TIMEOUT_MS": "5000", "TZ": "UTC"}
SENDER = "Reports <reports@example.org>"
PASSWORD = "Pr3view-Secr3t"


@pytest.fixture(scope="module")
def certs(tmp_path_factory):
    return TestCertificates(tmp_path_factory.mktemp("ca"))


@pytest.fixture
def server(certs):
    with SmtpTestServer(tls="starttls", certificates=certs, auth_mechanisms=("PLAIN",),
                        credentials={"reports@example.org": PASSWORD}) as running:
        yield running


@pytest.fixture
def quillet(run_quillet, certs):
    def run(*args, env=None, **kwargs):
        return run_quillet(*args, env={**certs.client_env(), **BASE_ENV, **(env or {})}, **kwargs)

    return run


def message_options(server, tmp_path):
    """A send with every part a message can have: a Bcc, a Reply-To, an HTML body and an
    attachment, in a file and on the command line."""
    (tmp_path / "body.htm").write_text("<p>Totals for <b>Monday</b> are attached.</p>")
    (tmp_path / "totals.csv").write_bytes(b"day,orders\r\nmonday,12\r\n" * 200)
    (tmp_path / "opts.txt").write_text(
        f'-server "{server.host}" -port "{server.port}" -username "reports@example.org"\n'
        f'-pass "{PASSWORD}"\n')
    (tmp_path / "opts.txt").chmod(0o600)
    return ["-inputfile", "opts.txt", "-from", SENDER, "-to", "ops@example.org; Ann <a@example.org>",
            "-bcc", "audit@example.org", "-reply", "desk@example.org", "-subject", "Totals: März",
            "-htmlbody", "body.htm", "-attachment", "totals.csv"]


def parse(data):
    return email.message_from_bytes(data, policy=email.policy.default)


def comparable(message):
    """Everything of a message but what each message draws anew (Message-ID, boundaries): its
    header fields in order, and each part's headers and decoded content."""
    fields = [(name, re.sub(r'boundary="[^"]*"', "", str(value)))
              for name, value in message.items() if name != "Message-ID"]
    parts = []
    for part in message.walk():
        if part.is_multipart():
            parts.append(("multipart", part.get_content_type()))
        else:
            parts.append((part.get_content_type(), part.get_filename(), part.get_content()))
    return fields, parts


def test_preview_is_the_message_the_send_delivers(quillet, server, tmp_path):
    options = message_options(server, tmp_path)
    preview = quillet("-preview", "message.eml", *options)
    assert preview.returncode == 0, preview
    assert server.connections == [], "the preview connected to the server"

    sent = quillet(*options)
    server.wait_closed()
    assert sent.stdout.endswith(b"Mail sent successfully with return code 0\n"), sent
    [delivered] = server.messages

    written = (tmp_path / "message.eml").read_bytes()
    assert b"\r\n" in written and b"\n" not in written.replace(b"\r\n", b"")
    ours, theirs = parse(written), delivered.message
    # The clock may have turned a second between the runs.
    del ours["Date"], theirs["Date"]
    assert comparable(ours) == comparable(theirs)
    assert "Bcc" not in ours
    assert PASSWORD.encode() not in written
    assert stat.S_IMODE((tmp_path / "message.eml").stat().st_mode) == 0o600


def test_report_and_log_say_nothing_was_sent(quillet, server, tmp_path):
    result = quillet("-preview", "message.eml", *message_options(server, tmp_path))
    path = tmp_path / "totals.csv"
    assert result.stdout == (
        b"\nInput from file opts.txt\n"
        b"\nFrom: [Reports <reports@example.org>] \nto: [ops@example.org; Ann <a@example.org>]"
        b"\nbcc: [audit@example.org]\nReplyTo: [desk@example.org]\nSubject: [Totals: M\xc3\xa4rz]"
        b"\nSMTP: [%s] Port: [%d]\nAttachment: [%s] size [%d bytes]\n\n"
        b"Envelope from: [reports@example.org]\n"
        b"Envelope to: [ops@example.org, a@example.org, audit@example.org]\n"
        b"Mail not sent: preview written to [message.eml]\n"
        % (server.host.encode(), server.port, str(path).encode(), path.stat().st_size))
    assert result.stderr == b""
    [log] = tmp_path.glob("quillet_*.txt")
    record = log.read_bytes()
    assert b"\nEnvelope to: ops@example.org, a@example.org, audit@example.org\n" \
           b"Mail not sent: preview written to message.eml\n\n-------------------- " in record
    assert b"Mail sent" not in record


def test_standard_output_holds_the_message_alone(quillet, server, tmp_path):
    result = quillet("-preview", "-", *message_options(server, tmp_path))
    assert result.returncode == 0, result
    message = parse(result.stdout)
    assert message["Subject"] == "Totals: März"
    assert [part.get_filename() for part in message.iter_attachments()] == ["totals.csv"]
    assert result.stderr.startswith(b"\nInput from file opts.txt\n")
    assert result.stderr.endswith(b"Mail not sent: preview written to standard output\n")
    assert server.connections == []


def test_a_message_the_send_would_refuse_leaves_no_file(quillet, tmp_path):
    (tmp_path / "message.eml").write_bytes(b"an earlier preview")
    result = quillet("-preview", "message.eml", "-from", "reports@example.org", "-to",
                     "not an address")
    assert result.returncode == 1
    assert result.stdout.endswith(b"Mail not sent: preview failure\n")
    assert result.stderr.count(b"\n") == 1 and result.stderr.endswith(b"\n")
    assert (tmp_path / "message.eml").read_bytes() == b"an earlier preview"
    assert sorted(p.name for p in tmp_path.iterdir())[0] == "message.eml"
    assert len(list(tmp_path.iterdir())) == 2  # and the log


@pytest.mark.parametrize("destination", ["-to", "-inputfile", ""])
def test_an_output_that_reads_as_an_option_is_refused(quillet, tmp_path, destination):
    result = quillet("-preview", destination, "-to", "a@example.org")
    assert result.returncode == 1
    assert result.stdout == (b"Preview output [%s] must be a file name or - for standard output\n"
                             % destination.encode())
    assert list(tmp_path.iterdir()) == []
