"""Sends through Microsoft Graph and the Gmail API end to end: `quillet -oauth-login ... -via
graph|gmail` against the local identity provider, then ordinary send commands that go to a local
HTTPS server speaking the API as its documentation describes (mail_api_server.py), which checks
every bearer token with that provider. What the server received is read with Python's email
parser and compared with what -preview writes.
"""

import email
import email.policy
import json

import pytest

from conftest import run_program
from identity_provider import IdentityProvider
from mail_api_server import MailApiServer, google_error, graph_error
# The certificates, the token store and the environment are those of the SMTP token sends.
from test_oauth import USER, assert_no_secret, assert_sent, certs, env, logs, \
    run_browser_login, store, token_file  # noqa: F401

SECRET = "app-secret-value"


@pytest.fixture
def started():
    """Starts servers for the test and stops them after it."""
    servers = []

    def start(server):
        servers.append(server.__enter__())
        return server

    yield start
    for server in reversed(servers):
        server.__exit__(None, None, None)


def signed_in(quillet_bin, env, certs, started, cwd, way, flow=None, extra=(), **provider_options):
    """An identity provider, an API server of `way` and a sign-in that chose it: (idp, api, run)."""
    idp = started(IdentityProvider(certs, user=USER, device_script=(), **provider_options))
    api = started(MailApiServer(certs, kind=way, tokens=idp.valid_access_token, user=USER))
    args = ["-via", way, "-apiurl", api.base_url, *extra]
    if way == "gmail":
        out, err, status = run_browser_login(quillet_bin, env, idp, cwd, certs, extra=args,
                                             scope=False)
        run = (status, out, err)
    else:
        flow = flow or "device"
        done = run_program(quillet_bin, ["-oauth-login", "-server", "127.0.0.1", "-username",
                                         USER, *idp.endpoint_args(flow, False), *args],
                           cwd=cwd, env=env)
        run = (done.returncode, done.stdout, done.stderr)
    assert run[0] == 0, run
    return idp, api, run


SEND = ["-server", "127.0.0.1", "-port", "1", "-from", USER, "-to", "bob@example.org",
        "-cc", "Carol <carol@example.org>", "-bcc", "dave@example.org, erin@example.net",
        "-subject", "Nightly report", "-body", "all fine"]


def send(quillet_bin, env, cwd, *extra, args=SEND):
    return run_program(quillet_bin, [*args, *extra], cwd=cwd, env=env)


def parsed(data):
    return email.message_from_bytes(data, policy=email.policy.default)


def without_changing_fields(data):
    """The message without its Date and Message-ID, which differ from run to run."""
    return b"".join(line for line in data.splitlines(keepends=True)
                    if not line.startswith((b"Date: ", b"Message-ID: ")))


# ---------------------------------------------------------------- the way, chosen at sign-in


@pytest.mark.parametrize("way", ["graph", "gmail"])
def test_a_send_goes_through_the_api_the_sign_in_chose(quillet_bin, env, certs, started, store,
                                                      tmp_path, way):
    idp, api, (_, out, err) = signed_in(quillet_bin, env, certs, started, tmp_path, way)
    title = {"graph": "Microsoft Graph", "gmail": "the Gmail API"}[way]
    assert (f"Sends to 127.0.0.1 as {USER} now go through {title} ({api.base_url}) instead of "
            "SMTP").encode() in out, out
    assert err == b""
    assert idp.scopes[-1] == {"graph": f"{api.base_url}/Mail.Send offline_access",
                              "gmail": "https://www.googleapis.com/auth/gmail.send"}[way]
    record = json.loads(token_file(store).read_text())
    assert (record["way"], record["api_url"]) == (way, api.base_url)

    # The send's command line is an SMTP send's: no server listens on port 1, none is needed.
    trace = tmp_path / "send.trace"
    run = send(quillet_bin, {**env, "QUILLET_TRACE": str(trace)}, tmp_path)
    assert_sent(run)
    assert len(api.messages) == 1
    received = api.messages[0]
    message = parsed(received)
    assert message["To"] == "bob@example.org"
    assert message["Cc"] == "Carol <carol@example.org>"
    assert message["Bcc"] == "dave@example.org, erin@example.net"
    assert message.get_content().rstrip() == "all fine"

    # The same bytes as -preview writes, with the Bcc field in front.
    preview = tmp_path / "preview.eml"
    assert run_program(quillet_bin, ["-preview", str(preview), *SEND], cwd=tmp_path,
                       env=env).returncode == 0
    assert without_changing_fields(received) == \
        b"Bcc: dave@example.org, erin@example.net\r\n" + without_changing_fields(
            preview.read_bytes())

    # The trace shows the request and the status, never the token or the message.
    text = trace.read_bytes()
    assert b"C: POST " + api.base_url.encode() in text and b"S: HTTP 20" in text, text
    assert b"all fine" not in text and b"Nightly report" not in text
    assert_no_secret(idp, out, err, run.stdout, run.stderr, logs(tmp_path), text)


def test_without_bcc_the_message_carries_no_bcc_field(quillet_bin, env, certs, started, tmp_path):
    _, api, _ = signed_in(quillet_bin, env, certs, started, tmp_path, "graph")
    assert_sent(send(quillet_bin, env, tmp_path, args=SEND[:8]))
    assert b"Bcc" not in api.messages[0]


def test_an_application_sends_for_the_mailbox_it_names(quillet_bin, env, certs, started,
                                                       tmp_path):
    secret = tmp_path / "secret.txt"
    secret.write_text(SECRET)
    secret.chmod(0o600)
    # The provider grants the client-credentials token only for the scope it expects.
    idp = started(IdentityProvider(certs, user=USER, client_secret=SECRET,
                                   scope="https://127.0.0.1:{}/.default"))
    api = started(MailApiServer(certs, kind="graph", tokens=idp.valid_access_token, user=USER))
    idp.scope = f"{api.base_url}/.default"
    login = run_program(quillet_bin, ["-oauth-login", "-server", "127.0.0.1", "-username", USER,
                                      *idp.endpoint_args("app", False), "-secretfile",
                                      str(secret), "-via", "graph", "-apiurl", api.base_url],
                        cwd=tmp_path, env=env)
    assert login.returncode == 0, login
    assert_sent(send(quillet_bin, env, tmp_path))
    assert api.paths() == [f"/v1.0/users/{USER.replace('@', '%40')}/sendMail"]


@pytest.mark.parametrize("flow, args, reason", [
    ("device", ["-via", "fax"], "-via is smtp, graph or gmail, not fax"),
    ("app", ["-via", "gmail", "-secret", SECRET], "the Gmail API sends for a person who signs in: "
                                                  "use -flow browser"),
    ("device", ["-via", "graph", "-apiurl", "http://graph.example"],
     "-apiurl must be an https address"),
    ("device", ["-largemail", "yes"], "-apiurl and -largemail go with -via graph or -via gmail"),
])
def test_sign_in_refuses_a_way_that_cannot_work(quillet_bin, env, certs, started, tmp_path, flow,
                                                args, reason):
    idp = started(IdentityProvider(certs, user=USER, device_script=()))
    run = run_program(quillet_bin, ["-oauth-login", "-server", "127.0.0.1", "-username", USER,
                                    *idp.endpoint_args(flow, False), *args],
                      cwd=tmp_path, env=env)
    assert run.returncode != 0
    assert reason in run.stderr.decode(), run.stderr
    assert idp.requests == []


# ---------------------------------------------------------------- failures a person can act on

GRAPH_DENIED = (403, graph_error("ErrorAccessDenied", "Access is denied. Check credentials and "
                                                      "try again."), {})
GMAIL_SCOPE = (403, google_error(403, "insufficientPermissions",
                                 "Request had insufficient authentication scopes.",
                                 "PERMISSION_DENIED"), {})


@pytest.mark.parametrize("way, answers, status, starts, advice", [
    ("graph", [GRAPH_DENIED], 77,
     "Microsoft Graph refused the message: HTTP 403 ErrorAccessDenied: Access is denied.",
     "the app may not send for this mailbox: it needs the Mail.Send permission"),
    ("graph", [(404, graph_error("MailboxNotEnabledForRESTAPI", "The mailbox is either inactive, "
                                 "soft-deleted, or is hosted on-premise."), {})], 69,
     "Microsoft Graph refused the message: HTTP 404 MailboxNotEnabledForRESTAPI: ",
     "the account has no Exchange Online mailbox"),
    ("graph", [(403, graph_error("ErrorSendAsDenied", "The user account which was used to submit "
                                 "this request does not have the right to send mail on behalf "
                                 "of the specified sending account."), {})], 69,
     "Microsoft Graph refused the message: HTTP 403 ErrorSendAsDenied: ",
     "this account may not send as the sender address"),
    ("graph", [(400, graph_error("ErrorInvalidRecipients", "At least one recipient is not "
                                 "valid."), {})], 69,
     "Microsoft Graph refused the message: HTTP 400 ErrorInvalidRecipients: ",
     "a recipient address was not taken"),
    ("gmail", [GMAIL_SCOPE], 77,
     "the Gmail API refused the message: HTTP 403 insufficientPermissions: ",
     "the sign-in did not grant sending"),
    ("gmail", [(400, google_error(400, "failedPrecondition", "Precondition check failed.",
                                  "FAILED_PRECONDITION"), {})], 69,
     "the Gmail API refused the message: HTTP 400 failedPrecondition: ",
     "Gmail is not turned on for this account"),
    ("gmail", [(503, google_error(503, "backendError", "The service is currently unavailable.",
                                  "UNAVAILABLE"), {"Retry-After": "3600"})], 75,
     "The Gmail API is busy (HTTP 503) and asks to wait 3600 s, longer than a send waits", None),
    ("graph", ["drop"], 75, "no answer from 127.0.0.1:", None),
])
def test_failures_come_with_their_reason_status_and_advice(quillet_bin, env, certs, started,
                                                           tmp_path, way, answers, status, starts,
                                                           advice):
    idp, api, _ = signed_in(quillet_bin, env, certs, started, tmp_path, way)
    api.script["send"] = list(answers)
    run = send(quillet_bin, {**env, "QUILLET_EXIT_STATUS": "detailed"}, tmp_path)
    assert run.returncode == status, run
    reason = run.stderr.decode()
    assert run.stdout.endswith(b"Mail sent failure\n")
    assert reason.count("\n") == 1 and reason.startswith(starts[:1].upper() + starts[1:]) or \
        reason.startswith(starts), reason
    if advice:
        assert f" - {advice}" in reason, reason
    if answers == ["drop"]:
        assert reason.rstrip().endswith("Microsoft Graph may have accepted the message"), reason
    assert api.messages == []
    assert_no_secret(idp, run.stdout, run.stderr, logs(tmp_path))


@pytest.mark.parametrize("way", ["graph", "gmail"])
def test_a_busy_provider_is_waited_for_as_it_asks(quillet_bin, env, certs, started, tmp_path, way):
    _, api, _ = signed_in(quillet_bin, env, certs, started, tmp_path, way)
    busy = (429, graph_error("ApplicationThrottled", "Too many requests") if way == "graph"
            else google_error(429, "rateLimitExceeded", "Rate Limit Exceeded",
                              "RESOURCE_EXHAUSTED"), {"Retry-After": "1"})
    api.script["send"] = [busy]
    trace = tmp_path / "send.trace"
    assert_sent(send(quillet_bin, {**env, "QUILLET_TRACE": str(trace)}, tmp_path))
    assert len(api.messages) == 1
    assert b"waiting 1 s as " in trace.read_bytes()


@pytest.mark.parametrize("way", ["graph", "gmail"])
def test_a_token_revoked_early_is_renewed_once(quillet_bin, env, certs, started, tmp_path, way):
    idp, api, _ = signed_in(quillet_bin, env, certs, started, tmp_path, way)
    idp.revoke_access_tokens()
    assert_sent(send(quillet_bin, env, tmp_path))
    assert idp.count("refresh_token") == 1
    assert len(api.messages) == 1

    # Revoked again, and the renewal refused: the provider's reason and its advice.
    idp.revoke_access_tokens()
    idp.refuse_refresh = True
    run = send(quillet_bin, {**env, "QUILLET_EXIT_STATUS": "detailed"}, tmp_path)
    assert run.returncode == 77
    reason = run.stderr.decode()
    assert "refused the token (HTTP 401" in reason and "a new one cannot be had" in reason, reason
    assert "sign in again with quillet -oauth-login" in reason
    assert len(api.messages) == 1


# ---------------------------------------------------------------- large messages

def attachment(tmp_path, size, name="data.bin"):
    path = tmp_path / name
    block = bytes(range(256)) * 4096
    with open(path, "wb") as out:
        left = size
        while left:
            out.write(block[:min(left, len(block))])
            left -= min(left, len(block))
    return path


def test_graph_sends_a_30_mb_attachment_through_a_draft_and_an_upload_session(
        quillet_bin, env, certs, started, tmp_path):
    idp, api, _ = signed_in(quillet_bin, env, certs, started, tmp_path, "graph",
                            extra=["-largemail", "yes"])
    assert idp.scopes[-1] == (f"{api.base_url}/Mail.Send {api.base_url}/Mail.ReadWrite "
                              "offline_access")
    path = attachment(tmp_path, 30 * 1024 * 1024)
    trace = tmp_path / "send.trace"
    run = send(quillet_bin, {**env, "QUILLET_TRACE": str(trace)}, tmp_path, "-attachment",
               str(path))
    assert_sent(run)
    # The upload address carries its own credential: the trace shows it without its query.
    text = trace.read_bytes()
    assert b"C: PUT " + api.upload_base.encode() in text and b"authtoken" not in text, text
    assert len(api.messages) == 1 and api.drafts == {}
    sent = api.messages[0]
    draft = parsed(sent["mime"])
    assert draft["Bcc"] == "dave@example.org, erin@example.net"
    assert [part.get_content_type() for part in draft.iter_parts()] == ["text/plain"]
    assert sent["attachments"] == [("data.bin", "application/octet-stream",
                                    path.read_bytes())]
    # Every request to the upload address came without the token; the others with it.
    uploads = [h for m, p, h in api.requests if m == "PUT"]
    assert len(uploads) == 8 and all("Authorization" not in h for h in uploads)
    assert all(h.get("Authorization", "").startswith("Bearer ")
               for m, p, h in api.requests if m != "PUT")


def test_graph_refuses_a_large_message_without_mail_read_write_before_sending(
        quillet_bin, env, certs, started, tmp_path):
    _, api, _ = signed_in(quillet_bin, env, certs, started, tmp_path, "graph")
    path = attachment(tmp_path, 5 * 1024 * 1024)
    run = send(quillet_bin, {**env, "QUILLET_EXIT_STATUS": "detailed"}, tmp_path, "-attachment",
               str(path))
    assert run.returncode == 77
    assert "sign in again with quillet -oauth-login ... -via graph -largemail yes" in \
        run.stderr.decode()
    assert api.requests == []


def test_graph_deletes_the_draft_when_the_upload_fails(quillet_bin, env, certs, started,
                                                       tmp_path):
    _, api, _ = signed_in(quillet_bin, env, certs, started, tmp_path, "graph",
                          extra=["-largemail", "yes"])
    api.script["upload"] = [(403, graph_error("ErrorAccessDenied", "Access is denied."), {})]
    run = send(quillet_bin, env, tmp_path, "-attachment", str(attachment(tmp_path, 5_000_000)))
    assert run.stdout.endswith(b"Mail sent failure\n")
    assert api.drafts == {} and len(api.deleted) == 1
    assert api.messages == []


def test_gmail_takes_up_to_35_mb_in_a_resumable_upload(quillet_bin, env, certs, started,
                                                       tmp_path):
    _, api, _ = signed_in(quillet_bin, env, certs, started, tmp_path, "gmail")
    path = attachment(tmp_path, 20 * 1024 * 1024)
    assert_sent(send(quillet_bin, env, tmp_path, "-attachment", str(path)))
    message = parsed(api.messages[0])
    assert message["Bcc"] == "dave@example.org, erin@example.net"
    attached = [part for part in message.iter_attachments()]
    assert attached[0].get_content() == path.read_bytes()
    assert [m for m, _, _ in api.requests] == ["POST", "PUT"]

    # Over 35 MB (in base64 lines): refused before anything is sent, as a SIZE refusal.
    before = len(api.requests)
    run = send(quillet_bin, {**env, "QUILLET_EXIT_STATUS": "detailed"}, tmp_path, "-attachment",
               str(attachment(tmp_path, 27 * 1024 * 1024, "big.bin")))
    assert run.returncode == 69, run
    assert "more than the 36700160 bytes (35 MB) the Gmail API takes" in run.stderr.decode()
    assert len(api.requests) == before
