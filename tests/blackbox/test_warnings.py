"""What surprises a person new to quillet gets one line on standard error, and a failure says what
to try; standard output, the log record and the exit status stay byte for byte what they were.

Each surprise runs twice: as a newcomer writes it, and as a twin that gives the run the very same
option values without the surprise (or, for a missing file, with QUILLET_QUIET=missing-files).
The two must print and log the same bytes and end with the same status; only the warning differs.
"""

import pathlib
import re

import pytest

from conftest import WINDOWS, as_on_linux, run_program
from smtp_server import SmtpTestServer, TestCertificates

SENDER = "ops@example.org"
# The built-in options key, a quick give-up, and a fixed time zone for the log's name.
BASE_ENV = {"QUILLET_OPTIONS_KEY": "", "QUILLET_TEST_TIMEOUT_MS": "5000", "TZ": "UTC"}
STAMP = re.compile(rb"-------------------- [0-9: -]+ quillet finished --------------------")


@pytest.fixture
def server():
    with SmtpTestServer() as running:
        yield running


def scrambled(text, key):
    """An options file's text scrambled with `key`, as quillet -encrypt writes it."""
    return bytes(b ^ key[i % len(key)] for i, b in enumerate(text))


class Outcome:
    """What a run left: its outputs, exit status, and the log record with its time stamp out."""

    def __init__(self, result, directory):
        self.stdout = result.stdout
        # Every line the Windows build writes ends in CR LF, standard error's new lines included.
        self.stderr = as_on_linux(result.raw_stderr, "standard error")
        self.returncode = result.returncode
        logs = sorted(pathlib.Path(directory).glob("quillet_*.txt"))
        self.record = STAMP.sub(b"STAMP", as_on_linux(logs[0].read_bytes(), "the log")) \
            if logs else None

    def warnings(self):
        return [line for line in self.stderr.decode().splitlines() if line.startswith("Warning:")]

    def other_lines(self):
        return [line for line in self.stderr.decode().splitlines()
                if not line.startswith("Warning:")]


def run(quillet_bin, directory, args, env, files):
    """Runs quillet in `directory` (made when missing) with `files` in it, and no log file yet."""
    directory.mkdir(exist_ok=True)
    for name, content in files.items():
        (directory / name).write_bytes(content)
    for log in directory.glob("quillet_*.txt"):
        log.unlink()
    result = run_program(quillet_bin, [str(a) for a in args], cwd=directory,
                         env={**BASE_ENV, **env})
    return Outcome(result, directory)


def surprises(server):
    """(name, files, surprising args, twin args, environments, the warning as a pattern); the
    files and the environments in pairs, for the surprise and its twin, where they differ."""
    base = ["-server", server.host, "-port", str(server.port), "-ssl", "0", "-from", SENDER]
    to = ["-to", "audit@example.org"]
    settings = b'-server "%s" -port "%d" -ssl "0"' % (server.host.encode(), server.port)
    return [
        # An option name inside a value: the password replaced, a recipient dropped, the server
        # name replaced by the next argument, the To list replaced by the next argument.
        ("name in a body text", {},
         base + ["-pass", "p", "-body", "multi-pass compression done"] + to,
         base + ["-pass", "-to", "-body", "multi-Pass compression done"] + to, ({}, {}),
         r'Warning: the value "multi-pass compression done" of -body holds the option name -pass, '
         r'so -pass was set to the argument after it; write it as "multi-Pass compression done" '
         r'instead: option names are found inside any value, and case counts'),
        ("name in the last argument", {},
         base + ["-to", "a@example.org", "-cc", "audit@example.org", "-subject",
                 "peer-to-peer link down"],
         base + ["-cc", "audit@example.org", "-subject", "peer-to-peer link down", "-to", ""],
         ({}, {}),
         r'Warning: the value "peer-to-peer link down" of -subject holds the option name -to, so '
         r'-to was set to the empty value \(no argument follows\); write it as "peer-To-peer link '
         r'down" instead: .*'),
        ("name in the server's name", {},
         ["-server", "mail-server.example.com", "-port", str(server.port), "-ssl", "0", "-from",
          SENDER] + to,
         # -server set to "-port", each name used as the value before it, none inside a word.
         ["-server", "-port", "-port", str(server.port), "-ssl", "0", "-from", SENDER] + to,
         ({}, {}),
         r'Warning: the value "mail-server.example.com" of -server holds the option name -server, '
         r'so -server was set to the argument after it, "-port"; write it as '
         r'"mail-Server.example.com" instead \(host names ignore case\): .*'),
        ("name in an attachment's name", {"sales-to-date.csv": b"day,total\n"},
         base + ["-to", "a@example.org", "-attachment", "sales-to-date.csv", "-subject", "s"],
         base + ["-attachment", "sales-to-date.csv", "-to", "-subject", "-subject", "s"],
         ({}, {}),
         r'Warning: the value "sales-to-date.csv" of -attachment holds the option name -to, so -to '
         r'was set to the argument after it, "-subject"; give the file a name without "-to": '
         r'option names are found inside any value'),
        # Options files that give nothing, and a second one that is not read.
        ("options file without double quotes",
         ({"o.txt": b"-server 127.0.0.1\n-subject s\n"}, {"o.txt": b'-subject "s"'}),
         ["-inputfile", "o.txt"] + base + to + ["-subject", "s"],
         ["-inputfile", "o.txt"] + base + to + ["-subject", "s"], ({}, {}),
         r'Warning: options file \[o.txt\] is empty or holds no double quote, so it gave no '
         r'option: .*'),
        ("options file scrambled with another key",
         {"o.txt.encrypt": scrambled(settings, b"k1")},
         ["-inputfile", "o.txt.encrypt"] + base + to,
         ["-inputfile", "o.txt.encrypt"] + base + to, ({}, {"QUILLET_OPTIONS_KEY": "k1"}),
         r'Warning: options file \[o.txt.encrypt\] gave no option: most likely it was scrambled '
         r'with another key than this run.s \(QUILLET_OPTIONS_KEY .*'),
        ("second options file", {"a.txt": settings, "b.txt": b'-subject "b"'},
         ["-inputfile", "a.txt", "-from", SENDER] + to + ["-inputfile", "b.txt"],
         ["-inputfile", "a.txt", "-from", SENDER] + to, ({}, {}),
         r'Warning: only the first -inputfile is read, \[a.txt\]; \[b.txt\] named by a later one '
         r'was not read: .*'),
        # Switches that are neither 0 nor 1, and a mistyped run mode.
        ("-auth that is no 0 or 1", {}, base + to + ["-auth", "yes"], base + to + ["-auth", "0"],
         ({}, {}),
         r'Warning: -auth "yes" is neither 1 nor 0: it counts as 0, so no login is made \(only '
         r'exactly 1 logs in\)'),
        ("-ssl that is no 0 or 1", {}, base + to + ["-ssl", "no"], base + to + ["-ssl", "1"],
         ({}, {}),
         r'Warning: -ssl "no" is neither 0 nor 1: it counts as 1, so TLS is required \(only '
         r'exactly 0 turns it off\)'),
        ("mistyped run mode", {}, ["-decrypt", "x.encrypt"] + base + to, base + to, ({}, {}),
         r'Warning: the first argument "-decrypt" is neither a run mode \(-encrypt, -preview, '
         r'-oauth-login, -outbox\) nor an option, so this run is a send'),
        # Missing files, which QUILLET_QUIET=missing-files silences.
        ("missing attachment", {}, base + to + ["-attachment", "totals-2099-01-01.csv"],
         base + to + ["-attachment", "totals-2099-01-01.csv"],
         ({}, {"QUILLET_QUIET": "missing-files"}),
         r'Warning: attachment \[totals-2099-01-01.csv\] not found: no such file \(looked for in '
         r'.+\); the message has no attachment'),
        ("missing body file", {}, base + to + ["-body", "hi", "-textbody", "notes.txt"],
         base + to + ["-body", "hi", "-textbody", "notes.txt"],
         ({}, {"QUILLET_QUIET": "missing-files"}),
         r'Warning: body file \[notes.txt\] not found \(looked for in .+\); the message has an '
         r'empty body \(the -body text is not sent when a body file is named, even a missing '
         r'one\)'),
    ]


def test_each_surprise_gets_its_warning_and_changes_nothing_else(quillet_bin, tmp_path, server):
    for name, files, args, twin_args, (env, twin_env), warning in surprises(server):
        files, twin_files = files if isinstance(files, tuple) else (files, files)
        # Both in one folder, which the report shows with a relative attachment's name.
        folder = tmp_path / re.sub(r"\W+", "-", name)
        surprise = run(quillet_bin, folder, args, env, files)
        twin = run(quillet_bin, folder, twin_args, twin_env, twin_files)
        assert surprise.warnings() and re.fullmatch(warning, surprise.warnings()[0]), \
            (name, surprise.stderr)
        assert len(surprise.warnings()) == 1, (name, surprise.stderr)
        assert twin.warnings() == [], (name, twin.stderr)
        assert (surprise.stdout, surprise.record, surprise.returncode) == \
            (twin.stdout, twin.record, twin.returncode), name
        assert surprise.other_lines() == twin.other_lines(), name


def test_a_hyphen_that_is_no_option_name_says_nothing(quillet_bin, tmp_path, server):
    outcome = run(quillet_bin, tmp_path / "plain",
                  ["-server", server.host, "-port", server.port, "-ssl", "0", "-from", SENDER,
                   "-to", "ops-team@example.org", "-subject", "Year-end totals", "-body",
                   "Checked by mail-relay at 06:30.", "-auth", "0"], {}, {})
    assert outcome.stderr == b""
    assert outcome.stdout.endswith(b"Mail sent successfully with return code 0\n")
    assert server.messages[0].message["Subject"] == "Year-end totals"


def test_misspelt_quiet_setting_says_so_and_silences_nothing(quillet_bin, tmp_path, server):
    outcome = run(quillet_bin, tmp_path / "run",
                  ["-server", server.host, "-port", server.port, "-ssl", "0", "-from", SENDER,
                   "-to", SENDER, "-attachment", "gone.csv"], {"QUILLET_QUIET": "all"}, {})
    assert outcome.warnings()[0] == ("Warning: QUILLET_QUIET=all is not known (only "
                                     "missing-files is); no warning is silenced")
    assert outcome.warnings()[1].startswith("Warning: attachment [gone.csv] not found")


def test_untrusted_chain_names_the_missing_authority_and_the_trace_shows_the_chain(
        quillet_bin, tmp_path):
    certs = TestCertificates(tmp_path / "ca")
    other = TestCertificates(tmp_path / "other")  # a CA of the same name that did not issue it
    with SmtpTestServer(tls="starttls", certificates=certs) as server:
        outcome = run(quillet_bin, tmp_path / "run",
                      ["-server", server.host, "-port", server.port, "-from", SENDER, "-to",
                       SENDER], {**other.client_env(), "QUILLET_TRACE": "-"}, {})
    lines = outcome.stderr.decode().splitlines()
    assert re.search(r"\] TLS: certificate 1 of 1: subject CN=good; issuer CN=quillet test CA$",
                     "\n".join(lines), re.M), lines
    assert lines[-1].startswith(
        "certificate not trusted: unable to get local issuer certificate - the certificate "
        "authority CN=quillet test CA that issued CN=good is not among the trusted "
        "certificates: to trust it, "), lines[-1]
    assert outcome.stdout.endswith(b"Mail sent failure\n")
