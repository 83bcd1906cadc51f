"""A local OAuth 2.0 identity provider over HTTPS, for the black-box tests of token sign-in.

It speaks the real protocol on 127.0.0.1 with a certificate of the test CA (TestCertificates), so
quillet reaches it through its ordinary code path, named by -authurl, -tokenurl and -deviceurl:

    idp = IdentityProvider(certs, user="ops@example.org", client_secret=None)
    with idp:
        idp.authorize_url, idp.token_url, idp.device_url     # the endpoints
        idp.valid_access_token(user, token)                  # what the SMTP server asks
        idp.requests                                         # every request: (path, grant_type)

What it implements:
  - device code (RFC 8628): /devicecode issues a code; the polls of the token endpoint answer in
    the order of `device_script` ("authorization_pending", "slow_down", "expired_token",
    "access_denied"), then grant;
  - authorization code with PKCE (S256): GET /authorize checks the client, the loopback
    redirect and the challenge method, then redirects to redirect_uri with the code and the
    state (`deny` redirects with error=access_denied); the token endpoint checks the code, the
    redirect and the verifier;
  - client credentials: checks the client secret, grants no refresh token;
  - refresh: with `rotate` each refresh grants a new refresh token and invalidates the old one;
    `refuse_refresh` answers invalid_grant as Microsoft does for a lapsed sign-in (AADSTS700082);
  - `revoke_access_tokens()` ends every access token before its time; `failing_status` makes the
    token endpoint answer that status with an HTML page, as a provider that is down does.
Every access token lives `access_lifetime` seconds (changeable between runs). `cert_kind` is the
kind of its certificate (TestCertificates.issue): "untrusted" or "wrong-host" must be refused.
"""

import base64
import hashlib
import http.server
import json
import secrets
import socketserver
import threading
import time
import urllib.parse

# As Microsoft words it: every sentence of the description ends with CR LF.
INVALID_GRANT = {
    "error": "invalid_grant",
    "error_description": "AADSTS700082: The refresh token has expired due to inactivity. "
                         "The token was issued on 2026-01-01 and was inactive for 90.00:00:00.\r\n"
                         "Trace ID: 0f1e2d3c\r\nCorrelation ID: 4b5a6978\r\n"
                         "Timestamp: 2026-04-01 06:30:00Z",
    "error_codes": [700082],
}


class IdentityProvider:
    def __init__(self, certificates, *, user="ops@example.org", client_id="quillet-test-client",
                 client_secret=None, scope="https://mail.example.org/send offline_access",
                 access_lifetime=3600, rotate=True, device_script=("authorization_pending",),
                 interval=1, deny=False, grant_refresh_token=True, cert_kind="good"):
        self.user = user
        self.client_id = client_id
        self.client_secret = client_secret
        self.scope = scope
        self.access_lifetime = access_lifetime
        self.rotate = rotate
        self.device_script = list(device_script)
        self.interval = interval
        self.deny = deny
        self.grant_refresh_token = grant_refresh_token
        self.refuse_refresh = False
        self.failing_status = None    # every token request answers this status with an HTML page
        self.padding = 0              # bytes of white space after each JSON answer (still JSON)
        self.requests = []            # (path, grant_type or "", monotonic time)
        self.scopes = []              # every scope asked for, at /authorize, /devicecode, /token
        self.access_tokens = {}       # token -> (user, expiry)
        self.refresh_tokens = {}      # token -> user, only the valid ones
        self.codes = {}               # code -> (challenge, redirect_uri, user)
        self.device_codes = {}        # device code -> user
        self._spent = set()           # refresh tokens replaced by rotation
        self.lock = threading.Lock()
        provider = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                provider._get(self)

            def do_POST(self):
                provider._post(self)

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True

        self._server = Server(("127.0.0.1", 0), Handler)
        context = certificates.server_context(cert_kind, "127.0.0.1")
        self._server.socket = context.wrap_socket(self._server.socket, server_side=True)
        self.port = self._server.server_address[1]
        base = f"https://127.0.0.1:{self.port}"
        self.authorize_url = base + "/authorize"
        self.token_url = base + "/token"
        self.device_url = base + "/devicecode"
        self._thread = None

    # ------------------------------------------------------------------ for the tests

    def __enter__(self):
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._server.shutdown()
        self._server.server_close()

    def endpoint_args(self, flow, scope=True):
        """The -oauth-login arguments that point quillet at this provider; without `scope`, the
        scope is the one quillet chooses."""
        args = ["-provider", "other", "-tokenurl", self.token_url, "-clientid", self.client_id]
        if scope:
            args += ["-scope", self.scope]
        if flow == "browser":
            args += ["-flow", "browser", "-authurl", self.authorize_url]
        elif flow == "device":
            args += ["-flow", "device", "-deviceurl", self.device_url]
        else:
            args += ["-flow", "app"]
        return args

    def valid_access_token(self, user, token):
        with self.lock:
            entry = self.access_tokens.get(token)
        return entry is not None and entry[0] == user and entry[1] > time.time()

    def count(self, grant_type):
        with self.lock:
            return sum(1 for _, grant, _ in self.requests if grant == grant_type)

    def issued(self):
        """Every token it has granted, for checks that none appears where it must not."""
        with self.lock:
            return set(self.access_tokens) | set(self.refresh_tokens) | self._spent

    def current_refresh_tokens(self):
        with self.lock:
            return set(self.refresh_tokens)

    def revoke_access_tokens(self):
        """Invalidates every access token before its time, as a password change or an
        administrator's revocation does; the refresh tokens stay valid."""
        with self.lock:
            self.access_tokens.clear()

    # ------------------------------------------------------------------ the protocol

    def _issue(self, user, refresh=True):
        token = "at-" + secrets.token_urlsafe(24)
        body = {"access_token": token, "token_type": "Bearer",
                "expires_in": self.access_lifetime, "scope": self.scope}
        with self.lock:
            self.access_tokens[token] = (user, time.time() + self.access_lifetime)
            if refresh and self.grant_refresh_token:
                body["refresh_token"] = "rt-" + secrets.token_urlsafe(24)
                self.refresh_tokens[body["refresh_token"]] = user
        return 200, body

    def _get(self, handler):
        url = urllib.parse.urlsplit(handler.path)
        fields = dict(urllib.parse.parse_qsl(url.query))
        with self.lock:
            self.requests.append((url.path, "", time.monotonic()))
            if "scope" in fields:
                self.scopes.append(fields["scope"])
        if url.path != "/authorize":
            return self._send(handler, 404, {"error": "not_found"})
        redirect = fields.get("redirect_uri", "")
        if (fields.get("client_id") != self.client_id or fields.get("response_type") != "code"
                or fields.get("code_challenge_method") != "S256"
                or not fields.get("code_challenge") or not fields.get("state")
                or not redirect.startswith("http://127.0.0.1:")):
            return self._send(handler, 400, {"error": "invalid_request"})
        if self.deny:
            answer = {"error": "access_denied", "error_description": "The user declined.",
                      "state": fields["state"]}
        else:
            code = "code-" + secrets.token_urlsafe(16)
            with self.lock:
                self.codes[code] = (fields["code_challenge"], redirect,
                                    fields.get("login_hint") or self.user)
            answer = {"code": code, "state": fields["state"]}
        handler.send_response(302)
        handler.send_header("Location", redirect + "/?" + urllib.parse.urlencode(answer))
        handler.send_header("Content-Length", "0")
        handler.end_headers()

    def _post(self, handler):
        length = int(handler.headers.get("Content-Length") or 0)
        fields = dict(urllib.parse.parse_qsl(handler.rfile.read(length).decode()))
        path = urllib.parse.urlsplit(handler.path).path
        with self.lock:
            self.requests.append((path, fields.get("grant_type", ""), time.monotonic()))
            if "scope" in fields:
                self.scopes.append(fields["scope"])
        if handler.headers.get("Content-Type") != "application/x-www-form-urlencoded":
            return self._send(handler, 400, {"error": "invalid_request"})
        if fields.get("client_id") != self.client_id:
            return self._send(handler, 400, {"error": "invalid_client"})
        if path == "/devicecode":
            code = "dc-" + secrets.token_urlsafe(16)
            with self.lock:
                self.device_codes[code] = self.user
            return self._send(handler, 200, {
                "device_code": code, "user_code": "QWER-TY12",
                "verification_uri": f"https://127.0.0.1:{self.port}/device",
                "expires_in": 900, "interval": self.interval})
        if path != "/token":
            return self._send(handler, 404, {"error": "not_found"})
        if self.failing_status is not None:
            page = f"<html><body>{self.failing_status} Service Unavailable</body></html>".encode()
            handler.send_response(self.failing_status)
            handler.send_header("Content-Type", "text/html")
            handler.send_header("Content-Length", str(len(page)))
            handler.end_headers()
            handler.wfile.write(page)
            return
        confidential = self.client_secret is not None
        if confidential and fields.get("client_secret") != self.client_secret:
            return self._send(handler, 401, {
                "error": "invalid_client",
                "error_description": "AADSTS7000215: Invalid client secret provided.",
                "error_codes": [7000215]})
        grant = fields.get("grant_type")
        if grant == "urn:ietf:params:oauth:grant-type:device_code":
            user = self.device_codes.get(fields.get("device_code"))
            if user is None:
                return self._send(handler, 400, {"error": "invalid_grant"})
            with self.lock:
                step = self.device_script.pop(0) if self.device_script else None
            if step is not None:
                return self._send(handler, 400, {"error": step})
            return self._send(handler, *self._issue(user))
        if grant == "authorization_code":
            with self.lock:
                entry = self.codes.pop(fields.get("code"), None)
            if entry is None:
                return self._send(handler, 400, {"error": "invalid_grant"})
            challenge, redirect, user = entry
            verifier = fields.get("code_verifier", "")
            computed = base64.urlsafe_b64encode(
                hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()
            if fields.get("redirect_uri") != redirect or computed != challenge:
                return self._send(handler, 400, {"error": "invalid_grant",
                                                 "error_description": "PKCE or redirect mismatch"})
            return self._send(handler, *self._issue(user))
        if grant == "refresh_token":
            token = fields.get("refresh_token")
            with self.lock:
                user = self.refresh_tokens.get(token)
                if user is not None and self.rotate:
                    del self.refresh_tokens[token]
                    self._spent.add(token)
            if user is None or self.refuse_refresh:
                return self._send(handler, 400, INVALID_GRANT)
            return self._send(handler, *self._issue(user, refresh=self.rotate))
        if grant == "client_credentials":
            if not confidential or fields.get("scope") != self.scope:
                return self._send(handler, 400, {"error": "invalid_scope"})
            return self._send(handler, *self._issue(self.user, refresh=False))
        return self._send(handler, 400, {"error": "unsupported_grant_type"})

    def _send(self, handler, status, body):
        data = json.dumps(body).encode() + b" " * self.padding
        handler.send_response(status)
        handler.send_header("Content-Type", "application/json")
        handler.send_header("Content-Length", str(len(data)))
        handler.send_header("Cache-Control", "no-store")
        handler.end_headers()
        handler.wfile.write(data)
