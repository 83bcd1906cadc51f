"""Token sign-in end to end: `quillet -oauth-login` against a local identity provider over HTTPS,
then real sends that sign in to aiosmtpd with XOAUTH2 or OAUTHBEARER, with the token store on
disk between them. Nothing here is mocked: the provider and the SMTP server speak the protocols.
"""

import base64
import concurrent.futures
import json
import os
import re
import shutil
import ssl
import stat
import subprocess
import time
import urllib.error
import urllib.request
from pathlib import Path

import pytest

from conftest import RUNNER, run_program
from identity_provider import IdentityProvider
from smtp_server import SmtpTestServer, TestCertificates

USER = "ops@example.org"
PASSWORD = "Pa55-never-used"
SECRET = "app-secret-value"
STRACE = shutil.which("strace")


@pytest.fixture(scope="session")
def certs(tmp_path_factory):
    return TestCertificates(tmp_path_factory.mktemp("oauth-ca"))


@pytest.fixture
def store(tmp_path):
    return tmp_path / "store" / "quillet"


@pytest.fixture
def env(certs, store):
    return {**certs.client_env(), "QUILLET_TOKEN_DIR": str(store), "TZ": "UTC",
            "QUILLET_TEST_TIMEOUT_MS": "5000", "DISPLAY": "", "WAYLAND_DISPLAY": ""}


@pytest.fixture
def idp(certs):
    providers = []

    def start(**options):
        provider = IdentityProvider(certs, user=USER, **options).__enter__()
        providers.append(provider)
        return provider

    yield start
    for provider in providers:
        provider.__exit__(None, None, None)


@pytest.fixture
def smtp(certs):
    servers = []

    def start(provider=None, mechanisms=("PLAIN", "LOGIN", "XOAUTH2"), **options):
        server = SmtpTestServer(tls="starttls", certificates=certs, auth_mechanisms=mechanisms,
                                credentials={USER: PASSWORD},
                                token_check=provider.valid_access_token if provider else None,
                                **options).start()
        servers.append(server)
        return server

    yield start
    for server in servers:
        server.stop()


def login(quillet_bin, env, provider, flow, *extra, cwd, timeout=60, kind="other"):
    """Signs in to `provider`; `kind` is the -provider it is taken for (its endpoints replaced)."""
    args = ["-oauth-login", "-server", "127.0.0.1", "-username", USER,
            *provider.endpoint_args(flow), *extra]
    args[args.index("-provider") + 1] = kind
    return run_program(quillet_bin, args, cwd=cwd, env=env, timeout=timeout)


def send(quillet_bin, env, server, cwd, *extra, subject="token send"):
    args = ["-server", "127.0.0.1", "-port", str(server.port), "-from", USER, "-pass", PASSWORD,
            "-to", "bob@example.org", "-subject", subject, "-body", "hello", *extra]
    return run_program(quillet_bin, args, cwd=cwd, env=env)


def token_file(store):
    return store / "127.0.0.1_ops@example.org.json"


def assert_sent(run):
    assert run.returncode == 1, run
    assert run.stdout.endswith(b"Mail sent successfully with return code 0\n"), run
    assert run.stderr == b"", run.stderr


def assert_one_reason(run):
    """A failed send: the usual report and exactly one reason line; returns it as text."""
    assert run.returncode == 1, run
    assert run.stdout.endswith(b"Mail sent failure\n"), run
    lines = run.stderr.decode().split("\n")
    assert len(lines) == 2 and lines[0] and not lines[1], run.stderr
    return lines[0]


def assert_no_secret(provider, *outputs):
    """No token and no client secret appears in anything a run printed or logged."""
    everything = b"\0".join(outputs)
    for token in provider.issued() | {SECRET}:
        assert token.encode() not in everything, f"{token} was shown"


def traced_send(quillet_bin, env, server, cwd):
    """A send with QUILLET_TRACE: returns the run and the trace, whose logins must be hidden."""
    trace = cwd / "send.trace"
    run = send(quillet_bin, {**env, "QUILLET_TRACE": str(trace)}, server, cwd)
    text = trace.read_bytes()
    login = [line for line in text.splitlines() if b"] C: AUTH " in line]
    assert login and all(line.endswith(b" <hidden>") for line in login), text
    return run, text


def logs(directory):
    return b"".join(path.read_bytes() for path in sorted(directory.glob("quillet_*.txt")))


def stored(store):
    return json.loads(token_file(store).read_text())


# ---------------------------------------------------------------- each flow, end to end


def test_device_flow_signs_in_and_the_send_uses_the_token(quillet_bin, env, idp, smtp, store,
                                                          tmp_path):
    provider = idp(device_script=("authorization_pending", "slow_down"))
    run = login(quillet_bin, env, provider, "device", cwd=tmp_path)
    assert run.returncode == 0, run
    assert run.stderr == b""
    assert run.stdout.decode() == (
        "Signing in to 127.0.0.1 as ops@example.org (the identity provider, device code).\n"
        f"To sign in, open https://127.0.0.1:{provider.port}/device in a browser on any device "
        "and enter the code QWER-TY12\n"
        "Waiting for the sign-in to finish (the code is valid for 15 minutes) ...\n"
        f"Signed in. The token for ops@example.org at 127.0.0.1 is stored in {token_file(store)}\n"
        "Sends to 127.0.0.1 as ops@example.org now sign in with it instead of a password.\n")
    # Polled at the provider's interval, and five seconds slower after slow_down.
    polls = [when for path, grant, when in provider.requests if grant.endswith("device_code")]
    assert len(polls) == 3
    assert polls[2] - polls[1] >= 5.5
    # The store: the folder and the file for the owner alone.
    assert stat.S_IMODE(store.stat().st_mode) == 0o700
    assert stat.S_IMODE(token_file(store).stat().st_mode) == 0o600
    assert stored(store)["refresh_token"] in provider.current_refresh_tokens()

    server = smtp(provider)
    sent, trace = traced_send(quillet_bin, env, server, tmp_path)
    assert_sent(sent)
    assert [(m, u, ok) for m, u, _, ok in server.oauth_logins] == [("XOAUTH2", USER, True)]
    assert len(server.messages) == 1
    assert_no_secret(provider, run.stdout, run.stderr, sent.stdout, sent.stderr, logs(tmp_path),
                     trace)


@pytest.mark.parametrize("ending, words", [
    ("expired_token", "the code expired before the sign-in was finished"),
    ("access_denied", "the sign-in was declined"),
    ("authorization_declined", "the sign-in was declined"),  # Microsoft's word for it
])
def test_device_flow_that_does_not_finish(quillet_bin, env, idp, store, tmp_path, ending, words):
    provider = idp(device_script=("authorization_pending", ending))
    run = login(quillet_bin, env, provider, "device", cwd=tmp_path)
    assert run.returncode == 1
    reason = run.stderr.decode()
    assert reason.startswith(f"sign-in failed: the identity provider refused the sign-in ({ending}")
    assert words in reason and reason.count("\n") == 1
    assert not token_file(store).exists()


@pytest.mark.parametrize("cert_kind, trust", [
    ("untrusted", "file"), ("wrong-host", "file"), ("good", "directory"),
    ("good", "impostor in the file"), ("good", "corrupt file")])
def test_provider_certificate_checked_as_for_smtp(quillet_bin, env, idp, certs, store, tmp_path,
                                                  cert_kind, trust):
    provider = idp(cert_kind=cert_kind, device_script=())
    if trust != "file":
        # A hashed folder of trusted certificates beside the file, as SMTP takes it.
        folder = tmp_path / "trusted"
        folder.mkdir()
        trusted_file = tmp_path / "no-such-file.pem"
        if trust == "directory":
            shutil.copy(certs.ca_file, folder / "ca.pem")
        elif trust == "impostor in the file":
            # A CA of the same name in the file hides nothing of the folder.
            shutil.copy(certs.ca_file, folder / "ca.pem")
            trusted_file = tmp_path / "impostor.pem"
            subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                            "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                            str(tmp_path / "impostor.key"), "-out", str(trusted_file), "-days",
                            "2", "-subj", "/CN=quillet test CA"], check=True, capture_output=True)
        else:
            # The right CA, then a certificate cut short: nothing in the file counts.
            trusted_file = tmp_path / "corrupt.pem"
            trusted_file.write_text(Path(certs.ca_file).read_text()
                                    + "-----BEGIN CERTIFICATE-----\nMIIB\n")
        subprocess.run(["openssl", "rehash", str(folder)], check=True, capture_output=True)
        env = {**env, "SSL_CERT_FILE": str(trusted_file), "SSL_CERT_DIR": str(folder)}
    run = login(quillet_bin, env, provider, "device", cwd=tmp_path)
    if trust == "corrupt file":
        assert run.returncode == 1
        assert run.stderr.endswith(f" (the trusted certificates in {trusted_file} could not be "
                                   "read)\n".encode()), run.stderr
        assert provider.requests == []
        return
    if cert_kind == "good":
        assert run.returncode == 0, run
        return
    assert run.returncode == 1
    assert run.stderr.startswith(
        f"sign-in failed: cannot reach 127.0.0.1:{provider.port}: ".encode()), run.stderr
    assert run.stderr.count(b"\n") == 1
    assert provider.requests == []  # not one request got through
    assert not token_file(store).exists()


def test_provider_answer_larger_than_the_cap_is_refused(quillet_bin, env, idp, store, tmp_path):
    provider = idp(device_script=())
    provider.padding = 300 * 1024  # valid JSON all the same: only the cap stops it
    run = login(quillet_bin, env, provider, "device", cwd=tmp_path)
    assert run.returncode == 1
    assert run.stderr == (f"sign-in failed: the answer from 127.0.0.1:{provider.port} is larger "
                          "than 256 KiB\n").encode()
    assert not token_file(store).exists()


def run_browser_login(quillet_bin, env, provider, cwd, certs, forged_first=False, kind="other",
                      extra=(), scope=True):
    """Runs a browser sign-in and plays the browser: follows the printed address to the provider,
    which sends it back to quillet's loopback address. Returns (stdout, stderr, status)."""
    args = ["-oauth-login", "-server", "127.0.0.1", "-username", USER,
            *provider.endpoint_args("browser", scope), *extra]
    args[args.index("-provider") + 1] = kind
    process = subprocess.Popen([*RUNNER, str(quillet_bin), *args], cwd=cwd,
                               env={**os.environ, **env},
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    lines = []
    try:
        while not any(line.startswith(b"https://") for line in lines):
            line = process.stdout.readline()
            assert line, (b"".join(lines), process.stderr.read())
            lines.append(line)
        address = lines[-1].strip().decode()
        loopback = re.search(rb"come back to (http://127\.0\.0\.1:\d+)/", process.stdout.readline())
        lines.append(loopback.group(0))
        if forged_first:
            # Another program on this machine sends a code of its own: it is turned away.
            with pytest.raises(urllib.error.HTTPError) as refused:
                urllib.request.urlopen(loopback.group(1).decode() + "/?code=evil&state=guess",
                                       timeout=10)
            assert refused.value.code == 400
        context = ssl.create_default_context(cafile=certs.ca_file)
        with urllib.request.urlopen(address, context=context, timeout=10) as page:
            assert page.status == 200
        out, err = process.communicate(timeout=30)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    return b"".join(lines) + out, err, process.returncode


def test_browser_flow_with_pkce_and_state(quillet_bin, env, idp, smtp, store, tmp_path, certs):
    provider = idp()
    out, err, status = run_browser_login(quillet_bin, env, provider, tmp_path, certs,
                                         forged_first=True)
    assert status == 0, (out, err)
    assert err == b""
    text = out.decode()
    assert text.startswith(
        "Signing in to 127.0.0.1 as ops@example.org (the identity provider, browser sign-in).\n"
        "Open this address in a browser on this machine to sign in:\n"
        f"{provider.authorize_url}?response_type=code&client_id=quillet-test-client&"
        "redirect_uri=http%3A%2F%2F127.0.0.1%3A")
    assert "code_challenge_method=S256" in text and "login_hint=ops%40example.org" in text
    assert f"is stored in {token_file(store)}\n" in text
    # The provider checked the verifier against the challenge: a mismatch would have failed.
    assert provider.count("authorization_code") == 1

    # A server that offers both token mechanisms gets the standard one.
    server = smtp(provider, mechanisms=("PLAIN", "XOAUTH2", "OAUTHBEARER"))
    sent, trace = traced_send(quillet_bin, env, server, tmp_path)
    assert_sent(sent)
    assert [(m, u, ok) for m, u, _, ok in server.oauth_logins] == [("OAUTHBEARER", USER, True)]
    assert_no_secret(provider, out, err, sent.stdout, sent.stderr, logs(tmp_path), trace)


def test_browser_flow_declined(quillet_bin, env, idp, store, tmp_path, certs):
    provider = idp(deny=True)
    _, err, status = run_browser_login(quillet_bin, env, provider, tmp_path, certs)
    assert status == 1
    assert err.decode() == (
        "sign-in failed: the identity provider refused the sign-in (access_denied: The user "
        "declined.) - the sign-in was declined: sign in again with quillet -oauth-login and "
        "accept the permissions\n")
    assert not token_file(store).exists()


def test_client_credentials_renew_with_the_stored_secret(quillet_bin, env, idp, smtp, store,
                                                         tmp_path):
    # Tokens that live 30 seconds are never used: each send gets a new one, with no refresh token.
    provider = idp(client_secret=SECRET, access_lifetime=30)
    secret_file = tmp_path / "secret.txt"
    secret_file.write_text(SECRET + "\n")
    secret_file.chmod(0o644)
    refused = login(quillet_bin, env, provider, "app", "-secretfile", str(secret_file),
                    cwd=tmp_path)
    assert refused.returncode == 1
    assert b"may be read by others (mode 0644)" in refused.stderr
    secret_file.chmod(0o600)
    run = login(quillet_bin, env, provider, "app", "-secretfile", str(secret_file), cwd=tmp_path)
    assert run.returncode == 0, run
    assert run.stdout.decode().startswith(
        "Signing in to 127.0.0.1 as ops@example.org (the identity provider, the app's own "
        "credentials).\nSigned in.")
    assert stored(store)["refresh_token"] == ""

    server = smtp(provider)
    for turn in (1, 2):
        assert_sent(send(quillet_bin, env, server, tmp_path))
        assert provider.count("client_credentials") == 1 + turn
    assert provider.count("refresh_token") == 0
    assert len(server.messages) == 2


@pytest.mark.parametrize("xdg, where", [
    ("xdg", "xdg/quillet"),
    ("", "home/.config/quillet"),
    ("relative/config", "home/.config/quillet"),  # a relative value is ignored
])
def test_store_folder_without_quillet_token_dir(quillet_bin, env, idp, smtp, tmp_path, xdg, where):
    provider = idp(device_script=())
    env = {**env, "QUILLET_TOKEN_DIR": "", "HOME": str(tmp_path / "home"),
           "XDG_CONFIG_HOME": str(tmp_path / xdg) if xdg == "xdg" else xdg}
    run = login(quillet_bin, env, provider, "device", cwd=tmp_path)
    assert run.returncode == 0, run
    folder = tmp_path / where
    assert f"is stored in {folder}/127.0.0.1_ops@example.org.json\n".encode() in run.stdout
    assert stat.S_IMODE(folder.stat().st_mode) == 0o700
    server = smtp(provider)
    assert_sent(send(quillet_bin, env, server, tmp_path))
    assert [m for m, _, _, ok in server.oauth_logins if ok] == ["XOAUTH2"]


# ---------------------------------------------------------------- the token's life in sends


def test_expired_token_is_renewed_once_and_the_rotated_refresh_token_kept(quillet_bin, env, idp,
                                                                          smtp, store, tmp_path):
    provider = idp(access_lifetime=30, device_script=())
    assert login(quillet_bin, env, provider, "device", cwd=tmp_path).returncode == 0
    first_refresh = stored(store)["refresh_token"]
    server = smtp(provider)
    for turn in (1, 2):
        before = len(provider.requests)
        assert_sent(send(quillet_bin, env, server, tmp_path))
        # Exactly one request per send, and the newest refresh token is what the store holds:
        # the provider has already forgotten every earlier one.
        assert len(provider.requests) == before + 1
        assert provider.count("refresh_token") == turn
        assert stored(store)["refresh_token"] in provider.current_refresh_tokens()
    assert first_refresh not in provider.current_refresh_tokens()
    assert stat.S_IMODE(token_file(store).stat().st_mode) == 0o600
    assert sorted(p.name for p in store.iterdir()) == [token_file(store).name,
                                                       token_file(store).name + ".lock"]


def test_revoked_sign_in_gives_the_reason_line(quillet_bin, env, idp, smtp, store, tmp_path):
    provider = idp(access_lifetime=30, device_script=())
    assert login(quillet_bin, env, provider, "device", cwd=tmp_path).returncode == 0
    provider.refuse_refresh = True
    server = smtp(provider)
    run = send(quillet_bin, env, server, tmp_path)
    reason = assert_one_reason(run)
    # Microsoft's line breaks fold into spaces, as in a server's reply of several lines.
    assert reason == (
        "cannot renew the sign-in token for ops@example.org at 127.0.0.1: the identity provider "
        "refused (invalid_grant: AADSTS700082: The refresh token has expired due to inactivity. "
        "The token was issued on 2026-01-01 and was inactive for 90.00:00:00. Trace ID: 0f1e2d3c "
        "Correlation ID: 4b5a6978 Timestamp: 2026-04-01 06:30:00Z) - the stored "
        "sign-in expired after 90 days unused: sign in again with quillet -oauth-login; a job "
        "that sends at least every few weeks keeps it alive")
    assert server.connections == [] and server.messages == []
    assert b"Mail sent failure" in logs(tmp_path)
    assert_no_secret(provider, run.stdout, run.stderr, logs(tmp_path))


def test_token_file_others_can_read_is_refused(quillet_bin, env, idp, smtp, store, tmp_path):
    provider = idp(device_script=())
    assert login(quillet_bin, env, provider, "device", cwd=tmp_path).returncode == 0
    token_file(store).chmod(0o640)
    before = len(provider.requests)
    server = smtp(provider)
    reason = assert_one_reason(send(quillet_bin, env, server, tmp_path))
    path = token_file(store)
    assert reason == (
        f"the token file {path} may be read by others (mode 0640), so it is not used - make it "
        f"private to its owner (chmod 600 {path}) if no one else has read it, otherwise sign in "
        "again with quillet -oauth-login")
    # Neither the provider nor the server heard of it, and the password was not tried instead.
    assert len(provider.requests) == before
    assert server.connections == []


@pytest.mark.parametrize("trouble, detailed", [
    ("provider down", 75), ("provider failing", 75), ("sign-in revoked", 77),
    ("file others can read", 77)])
def test_detailed_status_says_whether_waiting_helps(quillet_bin, env, idp, smtp, store, tmp_path,
                                                    trouble, detailed):
    provider = idp(access_lifetime=30, device_script=())
    assert login(quillet_bin, env, provider, "device", cwd=tmp_path).returncode == 0
    server = smtp(provider)
    if trouble == "provider down":
        provider.__exit__(None, None, None)
    elif trouble == "provider failing":
        provider.failing_status = 503
    elif trouble == "sign-in revoked":
        provider.refuse_refresh = True
    else:
        token_file(store).chmod(0o644)
    run = send(quillet_bin, {**env, "QUILLET_EXIT_STATUS": "detailed"}, server, tmp_path)
    assert run.returncode == detailed, run
    assert run.stdout.endswith(b"Mail sent failure\n")
    reason = run.stderr.decode()
    what = "cannot renew the sign-in token for ops@example.org at 127.0.0.1: "
    if trouble == "provider down":
        assert reason.startswith(what + f"cannot reach 127.0.0.1:{provider.port}: "), reason
        assert reason.endswith(" - check this machine's network connection and its proxy "
                               "settings (https_proxy, no_proxy), or try again later\n"), reason
    elif trouble == "provider failing":
        assert reason == what + ("the identity provider failed (HTTP 503) - it is down or busy: "
                                 "try again later\n")
    assert server.connections == []


def test_twenty_parallel_runs_share_one_renewal(quillet_bin, env, idp, smtp, store, tmp_path):
    provider = idp(access_lifetime=30, device_script=())
    assert login(quillet_bin, env, provider, "device", cwd=tmp_path).returncode == 0
    provider.access_lifetime = 3600  # the renewed token lasts: the other runs can use it
    server = smtp(provider)
    directories = [tmp_path / f"job{i}" for i in range(20)]
    for directory in directories:
        directory.mkdir()
    with concurrent.futures.ThreadPoolExecutor(20) as pool:
        runs = list(pool.map(lambda d: send(quillet_bin, env, server, d, subject=d.name),
                             directories))
    for run in runs:
        assert_sent(run)
    assert sorted(m.message["Subject"] for m in server.messages) == sorted(
        d.name for d in directories)
    # With strict rotation a lost refresh token would show as invalid_grant: none did, and the
    # file holds the newest one.
    assert 1 <= provider.count("refresh_token") <= 3
    assert stored(store)["refresh_token"] in provider.current_refresh_tokens()
    assert [p.name for p in store.iterdir() if ".json." in p.name] == [token_file(store).name + ".lock"]


# ---------------------------------------------------------------- the password and the old paths


def test_password_never_used_once_a_token_is_stored(quillet_bin, env, idp, smtp, tmp_path):
    provider = idp(device_script=())
    assert login(quillet_bin, env, provider, "device", cwd=tmp_path).returncode == 0
    offers_tokens = smtp(provider, mechanisms=("PLAIN", "LOGIN", "XOAUTH2"))
    assert_sent(send(quillet_bin, env, offers_tokens, tmp_path))
    # A server that offers only password logins gets none: the send fails and says why.
    passwords_only = smtp(provider, mechanisms=("PLAIN", "LOGIN"))
    reason = assert_one_reason(send(quillet_bin, env, passwords_only, tmp_path))
    assert reason == ("a sign-in token is stored for this account, but the server offers no "
                      "token login (XOAUTH2 or OAUTHBEARER; it offers: LOGIN PLAIN)")
    for server in (offers_tokens, passwords_only):
        wire = b"".join(c.client_text() for c in server.connections)
        assert b"AUTH PLAIN" not in wire and b"AUTH LOGIN" not in wire
        assert PASSWORD.encode() not in wire


def base64_words(text):
    """Every run of base64 characters in `text`, decoded where it decodes."""
    decoded = []
    for word in re.findall(rb"[A-Za-z0-9+/=]{12,}", text):
        try:
            decoded.append(base64.b64decode(word + b"=" * (-len(word) % 4)))
        except ValueError:
            pass
    return decoded


@pytest.mark.parametrize("mechanism", ["XOAUTH2", "OAUTHBEARER"])
def test_trace_of_a_token_send_hides_the_token(quillet_bin, env, idp, smtp, tmp_path, mechanism):
    provider = idp(device_script=())
    assert login(quillet_bin, env, provider, "device", cwd=tmp_path).returncode == 0
    server = smtp(provider, mechanisms=("PLAIN", mechanism))
    trace = tmp_path / "trace.txt"
    assert_sent(send(quillet_bin, {**env, "QUILLET_TRACE": str(trace)}, server, tmp_path))
    assert [m for m, _, _, ok in server.oauth_logins if ok] == [mechanism]
    text = trace.read_bytes()
    assert f"] C: AUTH {mechanism} <hidden>\n".encode() in text, text
    # Neither the token nor the SASL message that carries it, in any form.
    for shown in [text, *base64_words(text)]:
        assert_no_secret(provider, shown)
        assert b"auth=Bearer" not in shown


@pytest.mark.parametrize("failure, challenge, kind, advice", [
    ("535 5.7.139 Authentication unsuccessful, SmtpClientAuthentication is disabled for the "
     "Tenant.", False, "microsoft", "SMTP AUTH is turned off for this mailbox or for the whole "
                                    "tenant"),
    ("535 5.7.3 Authentication unsuccessful", False, "microsoft",
     "the server refused the token: check that the app has the SMTP.Send permission"),
    ("535 5.7.8 Username and Password not accepted.", True, "google",
     "the server refused the token: it may have been revoked"),
    # The same codes from a server of no known provider get no provider's advice.
    ("535 5.7.3 Authentication unsuccessful", False, "other", None),
    ("535 5.7.8 Username and Password not accepted.", True, "other", None),
])
def test_providers_refusals_of_a_token(quillet_bin, env, idp, smtp, tmp_path, certs, failure,
                                       challenge, kind, advice):
    provider = idp(device_script=())
    if kind == "google":
        # Google signs in only in a browser.
        assert run_browser_login(quillet_bin, env, provider, tmp_path, certs, kind=kind)[2] == 0
    else:
        assert login(quillet_bin, env, provider, "device", cwd=tmp_path, kind=kind).returncode == 0
    server = smtp(provider, oauth_failure=failure, oauth_challenge=challenge)
    run, trace = traced_send(quillet_bin, env, server, tmp_path)
    reason = assert_one_reason(run)
    assert reason.startswith("login failed: " + failure)
    if challenge:
        # Gmail says why in its challenge; the client answered it to get the final reply.
        assert '(the server said: {"status": "400", "schemes": "Bearer"' in reason
    if advice:
        assert " - " + advice in reason and reason.count(" - ") == 1, reason
    else:
        assert " - " not in reason, reason
    # The cached token was renewed once and tried once more before the refusal counted.
    assert [ok for _, _, _, ok in server.oauth_logins] == [False, False]
    assert provider.count("refresh_token") == 1
    assert_no_secret(provider, run.stdout, run.stderr, logs(tmp_path), trace)


def test_password_refusal_of_an_unknown_server_gets_no_providers_advice(quillet_bin, env, smtp,
                                                                        tmp_path):
    server = smtp(mechanisms=("PLAIN",))
    run = run_program(quillet_bin, ["-server", "127.0.0.1", "-port", str(server.port), "-from",
                                    USER, "-pass", "wrong", "-to", "bob@example.org", "-body", "b"],
                      cwd=tmp_path, env=env)
    assert assert_one_reason(run) == "login failed: 535 5.7.8 Authentication credentials invalid"


@pytest.mark.parametrize("hang_up", [False, True], ids=["same connection", "new connection"])
def test_a_token_revoked_early_is_renewed_and_tried_once_more(quillet_bin, env, idp, smtp, store,
                                                              tmp_path, hang_up):
    provider = idp(device_script=())
    assert login(quillet_bin, env, provider, "device", cwd=tmp_path).returncode == 0
    server = smtp(provider, hang_up_after_token_refusal=hang_up)
    assert_sent(send(quillet_bin, env, server, tmp_path))
    # A password change: the cached token still has most of its hour, and the server refuses it.
    provider.revoke_access_tokens()
    run, trace = traced_send(quillet_bin, env, server, tmp_path)
    assert_sent(run)
    assert [ok for _, _, _, ok in server.oauth_logins] == [True, False, True]
    assert provider.count("refresh_token") == 1
    assert len(server.connections) == (3 if hang_up else 2)
    assert len(server.messages) == 2
    assert stored(store)["refresh_token"] in provider.current_refresh_tokens()
    assert_no_secret(provider, run.stdout, run.stderr, logs(tmp_path), trace)


def test_a_token_revoked_early_whose_renewal_is_refused(quillet_bin, env, idp, smtp, tmp_path):
    provider = idp(device_script=())
    assert login(quillet_bin, env, provider, "device", cwd=tmp_path).returncode == 0
    provider.revoke_access_tokens()
    provider.refuse_refresh = True
    server = smtp(provider)
    run = send(quillet_bin, {**env, "QUILLET_EXIT_STATUS": "detailed"}, server, tmp_path)
    assert run.returncode == 77
    reason = run.stderr.decode()
    assert reason.startswith(
        "login failed: 535 5.7.8 Username and Password not accepted (token); the token was "
        "refused before its time, and a new one cannot be had: cannot renew the sign-in token "
        "for ops@example.org at 127.0.0.1: the identity provider refused (invalid_grant: "), reason
    # One piece of advice: the renewal's, which is the one that helps.
    assert reason.endswith(" - the stored sign-in expired after 90 days unused: sign in again "
                           "with quillet -oauth-login; a job that sends at least every few weeks "
                           "keeps it alive\n"), reason
    assert reason.count(" - ") == 1
    assert [ok for _, _, _, ok in server.oauth_logins] == [False]
    assert server.messages == []


def opened_files(quillet_bin, args, cwd, env, trace):
    full_env = {**os.environ, **env}
    full_env["ASAN_OPTIONS"] = ":".join(filter(None, [full_env.get("ASAN_OPTIONS"),
                                                      "detect_leaks=0"]))
    run = subprocess.run([STRACE, "-f", "-qq", "-e", "trace=openat,open", "-o", str(trace),
                          str(quillet_bin), *args], cwd=cwd, env=full_env, capture_output=True,
                         timeout=60)
    return run, trace.read_text()


@pytest.mark.skipif(STRACE is None, reason="strace is not installed")
@pytest.mark.parametrize("stored_token", [False, True], ids=["no token", "valid cached token"])
def test_sends_without_renewal_load_no_libcurl(quillet_bin, env, idp, smtp, store, tmp_path,
                                               stored_token):
    provider = idp(device_script=())
    if stored_token:
        assert login(quillet_bin, env, provider, "device", cwd=tmp_path).returncode == 0
    before = len(provider.requests)
    server = smtp(provider)
    args = ["-server", "127.0.0.1", "-port", str(server.port), "-from", USER, "-pass", PASSWORD,
            "-to", "bob@example.org", "-body", "b"]
    run, opened = opened_files(quillet_bin, args, tmp_path, env, tmp_path.parent / "open.trace")
    assert run.stdout.endswith(b"Mail sent successfully with return code 0\n"), run
    assert "libcurl" not in opened and "quillet-http" not in opened
    assert len(provider.requests) == before  # not one HTTP request
    mechanisms = [c.client_text().split(b"AUTH ", 1)[1][:8] for c in server.connections]
    assert mechanisms == ([b"XOAUTH2 "] if stored_token else [b"PLAIN AG"])
