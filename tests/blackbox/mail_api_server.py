"""Local HTTPS servers that speak Microsoft Graph's and the Gmail API's mail sending, for the
black-box tests of sends that go through an API instead of SMTP.

Written from the services' public documentation, not from quillet's client:
  - Graph: POST /v1.0/me/sendMail and /v1.0/users/{id}/sendMail with the MIME message in base64
    and Content-Type text/plain, answered 202 (learn.microsoft.com/graph/api/user-sendmail);
    a draft from MIME (POST .../messages, 201 with the message's id), attachments added with
    POST .../messages/{id}/attachments (a fileAttachment, under 3 MB) or an upload session
    (POST .../attachments/createUploadSession, 201 with uploadUrl and nextExpectedRanges; PUTs of
    byte ranges with Content-Range, each under 4 MB, to an address on another host that carries
    its own credential and takes no Authorization header; 200 with nextExpectedRanges, 201 for the
    last), POST .../messages/{id}/send (202), DELETE .../messages/{id} (204)
    (learn.microsoft.com/graph/outlook-large-attachments). One request takes at most 4 MB (413
    otherwise). Errors as {"error": {"code": ..., "message": ..., "innerError": {...}}}.
  - Gmail: POST /upload/gmail/v1/users/me/messages/send with uploadType=media (the message as
    message/rfc822, at most 5 MB) or uploadType=resumable (the first request's X-Upload-Content-*
    fields, the session address in Location, then one PUT of the message), answered 200 with the
    sent Message ({"id", "threadId", "labelIds"}); the method takes at most 35 MB
    (developers.google.com/workspace/gmail/api/guides/uploads). Errors as {"error": {"code": 403,
    "message": ..., "errors": [{"reason": ...}], "status": ...}}.
Every request to the API must carry "Authorization: Bearer <token>" with a token that the
identity provider (identity_provider.py) issued to the account and that is still valid; 401
otherwise, as both services answer an expired or revoked token.

    api = MailApiServer(certs, kind="graph", tokens=idp.valid_access_token, user=USER)
    with api:
        api.base_url                # what -apiurl names
        api.messages                # every message sent: bytes, as the provider would send it
        api.requests                # (method, path without query, headers dict) of each request
        api.script["send"] = [...]  # answers to give first: (status, json, headers) or "drop"
"""

import base64
import http.server
import json
import secrets
import socketserver
import threading
import urllib.parse

GRAPH_REQUEST_LIMIT = 4 * 1024 * 1024
GRAPH_SESSION_MINIMUM = 3 * 1024 * 1024
GMAIL_MEDIA_LIMIT = 5 * 1024 * 1024
GMAIL_LIMIT = 36700160


def graph_error(code, message, status=None):
    return {"error": {"code": code, "message": message,
                      "innerError": {"date": "2026-12-16T04:00:00", "request-id": "r-1",
                                     "client-request-id": "c-1"}}}


def google_error(status_code, reason, message, status):
    return {"error": {"code": status_code, "message": message,
                      "errors": [{"message": message, "domain": "global", "reason": reason}],
                      "status": status}}


class _Https:
    """A threading HTTPS server on 127.0.0.1 whose requests go to `owner.handle(handler, method)`."""

    def __init__(self, certificates, owner):
        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                owner.handle(self, "GET")

            def do_POST(self):
                owner.handle(self, "POST")

            def do_PUT(self):
                owner.handle(self, "PUT")

            def do_DELETE(self):
                owner.handle(self, "DELETE")

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True

        self.server = Server(("127.0.0.1", 0), Handler)
        context = certificates.server_context("good", "127.0.0.1")
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def start(self):
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class MailApiServer:
    def __init__(self, certificates, *, kind, tokens, user):
        assert kind in ("graph", "gmail")
        self.kind = kind
        self.tokens = tokens          # (user, token) -> bool, the identity provider's check
        self.user = user
        self.messages = []            # what went out, as the provider would send it
        self.requests = []            # (method, path, headers)
        self.drafts = {}              # id -> {"mime": bytes, "attachments": [(name, type, bytes)]}
        self.deleted = []             # ids of drafts deleted
        self.sessions = {}            # upload session id -> state
        self.script = {}              # request kind -> list of answers to give first
        self.lock = threading.Lock()
        self._api = _Https(certificates, self)
        # Graph's upload addresses live on another host: another port here is another origin.
        self._upload = _Https(certificates, self)
        self.port = self._api.port
        self.base_url = f"https://127.0.0.1:{self.port}"
        self.upload_base = f"https://127.0.0.1:{self._upload.port}"

    def __enter__(self):
        self._api.start()
        self._upload.start()
        return self

    def __exit__(self, *exc):
        self._api.stop()
        self._upload.stop()

    def paths(self, method=None):
        with self.lock:
            return [path for m, path, _ in self.requests if method is None or m == method]

    # ------------------------------------------------------------------ plumbing

    def _body(self, handler):
        length = int(handler.headers.get("Content-Length") or 0)
        return handler.rfile.read(length) if length else b""

    def _answer(self, handler, status, body=None, headers=None):
        data = b"" if body is None else json.dumps(body).encode()
        handler.send_response(status)
        for name, value in (headers or {}).items():
            handler.send_header(name, value)
        if body is not None:
            handler.send_header("Content-Type", "application/json")
        handler.send_header("Content-Length", str(len(data)))
        handler.end_headers()
        handler.wfile.write(data)

    def _scripted(self, handler, kind):
        """Gives the next scripted answer for `kind`, if any; True when it did."""
        with self.lock:
            queue = self.script.get(kind)
            step = queue.pop(0) if queue else None
        if step is None:
            return False
        if step == "drop":
            # The request arrived in full; its answer never comes.
            handler.close_connection = True
            handler.connection.shutdown(2)
            return True
        status, body, headers = step
        self._answer(handler, status, body, headers)
        return True

    def _authorized(self, handler):
        field = handler.headers.get("Authorization", "")
        if field.startswith("Bearer ") and self.tokens(self.user, field[len("Bearer "):]):
            return True
        if self.kind == "graph":
            self._answer(handler, 401, graph_error("InvalidAuthenticationToken",
                                                   "Access token has expired or is not yet valid."),
                         {"WWW-Authenticate": 'Bearer realm=""'})
        else:
            self._answer(handler, 401, google_error(
                401, "authError", "Request had invalid authentication credentials.",
                "UNAUTHENTICATED"), {"WWW-Authenticate": 'Bearer realm="https://accounts.google.com/"'})
        return False

    def handle(self, handler, method):
        url = urllib.parse.urlsplit(handler.path)
        with self.lock:
            self.requests.append((method, url.path, dict(handler.headers)))
        upload_host = handler.server.server_address[1] == self._upload.port
        try:
            if self.kind == "graph":
                self._graph(handler, method, url, upload_host)
            else:
                self._gmail(handler, method, url)
        except BrokenPipeError:
            pass

    # ------------------------------------------------------------------ Microsoft Graph

    def _graph(self, handler, method, url, upload_host):
        body = self._body(handler)
        if upload_host:
            return self._graph_upload(handler, method, url, body)
        parts = url.path.split("/")
        # /v1.0/me/... or /v1.0/users/{id}/...
        if parts[1:3] == ["v1.0", "me"]:
            rest = parts[3:]
        elif parts[1:3] == ["v1.0", "users"] and len(parts) > 3:
            if urllib.parse.unquote(parts[3]).lower() != self.user.lower():
                return self._answer(handler, 404, graph_error(
                    "ErrorInvalidUser", "The requested user '%s' is invalid." % parts[3]))
            rest = parts[4:]
        else:
            return self._answer(handler, 404, graph_error("ResourceNotFound", "Not found"))
        if len(body) > GRAPH_REQUEST_LIMIT:
            return self._answer(handler, 413, graph_error(
                "ErrorRequestEntityTooLarge", "The request is larger than 4 MB."))
        if not self._authorized(handler):
            return
        kind = {("POST", 1): "send" if rest[:1] == ["sendMail"] else "draft",
                ("POST", 3): "draft-send" if rest[-1:] == ["send"] else "attach",
                ("POST", 4): "session", ("DELETE", 2): "delete"}.get((method, len(rest)), "?")
        if self._scripted(handler, kind):
            return
        content_type = handler.headers.get("Content-Type", "")
        if kind in ("send", "draft"):
            if rest[0] not in ("sendMail", "messages") or content_type != "text/plain":
                return self._answer(handler, 400, graph_error("RequestBodyRead", "Bad body"))
            try:
                mime = base64.b64decode(body, validate=True)
            except ValueError:
                return self._answer(handler, 400, graph_error(
                    "ErrorMimeContentInvalidBase64String", "Invalid base64 string for MIME content."))
            if kind == "send":
                with self.lock:
                    self.messages.append(mime)
                return self._answer(handler, 202)
            draft = "AAMk" + secrets.token_urlsafe(12)
            with self.lock:
                self.drafts[draft] = {"mime": mime, "attachments": []}
            return self._answer(handler, 201, {"id": draft, "isDraft": True})
        draft = urllib.parse.unquote(rest[1]) if len(rest) > 1 else ""
        with self.lock:
            entry = self.drafts.get(draft)
        if entry is None:
            return self._answer(handler, 404, graph_error("ErrorItemNotFound",
                                                          "The specified object was not found."))
        if kind == "delete":
            with self.lock:
                del self.drafts[draft]
                self.deleted.append(draft)
            return self._answer(handler, 204)
        if kind == "draft-send":
            with self.lock:
                del self.drafts[draft]
                self.messages.append(entry)
            return self._answer(handler, 202)
        if kind == "attach":
            item = json.loads(body)
            if item.get("@odata.type") != "#microsoft.graph.fileAttachment":
                return self._answer(handler, 400, graph_error("ErrorInvalidRequest", "Bad type"))
            data = base64.b64decode(item["contentBytes"])
            if len(data) >= GRAPH_SESSION_MINIMUM:
                return self._answer(handler, 413, graph_error("ErrorRequestEntityTooLarge",
                                                              "Use an upload session."))
            entry["attachments"].append((item["name"], item.get("contentType"), data))
            return self._answer(handler, 201, {"id": "att-1", "name": item["name"]})
        if kind == "session":
            item = json.loads(body)["AttachmentItem"]
            if item.get("attachmentType") != "file" or item["size"] < GRAPH_SESSION_MINIMUM:
                return self._answer(handler, 400, graph_error(
                    "ErrorAttachmentSizeShouldNotBeLessThanMinimumSize",
                    "Attachment size must be greater than the minimum size."))
            session = secrets.token_urlsafe(12)
            with self.lock:
                self.sessions[session] = {"draft": draft, "item": item, "data": bytearray()}
            return self._answer(handler, 201, {
                "@odata.context": "https://graph.microsoft.com/v1.0/$metadata#microsoft.graph.uploadSession",
                "uploadUrl": f"{self.upload_base}/api/v2.0/Users('x')/Messages('{draft}')/"
                             f"AttachmentSessions('{session}')?authtoken={session}",
                "expirationDateTime": "2026-12-16T10:00:00Z",
                "nextExpectedRanges": ["0-"]})
        return self._answer(handler, 400, graph_error("BadRequest", "Unsupported request"))

    def _graph_upload(self, handler, method, url, body):
        if self._scripted(handler, "upload"):
            return
        session = dict(urllib.parse.parse_qsl(url.query)).get("authtoken", "")
        with self.lock:
            state = self.sessions.get(session)
        # The address is the credential: a bearer token here would be one sent where it must not go.
        if method != "PUT" or state is None or "Authorization" in handler.headers:
            return self._answer(handler, 401, graph_error("InvalidAuthenticationToken",
                                                          "The upload address does not take this."))
        total = state["item"]["size"]
        field = handler.headers.get("Content-Range", "")
        try:
            unit, span = field.split(" ")
            first, last = (int(n) for n in span.split("/")[0].split("-"))
            whole = int(span.split("/")[1])
        except ValueError:
            return self._answer(handler, 400, graph_error("InvalidRange", "Bad Content-Range"))
        data = state["data"]
        if (unit != "bytes" or whole != total or first != len(data) or last - first + 1 != len(body)
                or len(body) > GRAPH_REQUEST_LIMIT):
            return self._answer(handler, 416, graph_error("InvalidRange", "Unexpected range"))
        data.extend(body)
        if len(data) < total:
            return self._answer(handler, 200, {"expirationDateTime": "2026-12-16T10:00:00Z",
                                               "nextExpectedRanges": [f"{len(data)}-"]})
        item = state["item"]
        with self.lock:
            self.drafts[state["draft"]]["attachments"].append(
                (item["name"], item.get("contentType"), bytes(data)))
            del self.sessions[session]
        return self._answer(handler, 201, headers={"Location": "https://graph/attachments/1"})

    # ------------------------------------------------------------------ the Gmail API

    def _gmail(self, handler, method, url):
        body = self._body(handler)
        query = dict(urllib.parse.parse_qsl(url.query))
        if url.path != "/upload/gmail/v1/users/me/messages/send":
            return self._answer(handler, 404, google_error(404, "notFound", "Not Found",
                                                           "NOT_FOUND"))
        upload = query.get("upload_id")
        if upload is None and not self._authorized(handler):
            return
        if self._scripted(handler, "upload" if upload else "send"):
            return
        if upload is not None:
            with self.lock:
                state = self.sessions.get(upload)
            if method != "PUT" or state is None:
                return self._answer(handler, 404, google_error(404, "notFound", "No such upload",
                                                               "NOT_FOUND"))
            if len(body) != state["size"]:
                return self._answer(handler, 400, google_error(
                    400, "invalidArgument", "Wrong length", "INVALID_ARGUMENT"))
            with self.lock:
                del self.sessions[upload]
            return self._sent(handler, body)
        kind = query.get("uploadType")
        if method != "POST":
            return self._answer(handler, 405, google_error(405, "methodNotAllowed", "No",
                                                           "METHOD_NOT_ALLOWED"))
        if kind == "media":
            if handler.headers.get("Content-Type") != "message/rfc822":
                return self._answer(handler, 400, google_error(
                    400, "badContent", "Media type not supported", "INVALID_ARGUMENT"))
            if len(body) > GMAIL_MEDIA_LIMIT:
                return self._answer(handler, 413, google_error(
                    413, "uploadTooLarge", "Media larger than the simple upload takes",
                    "INVALID_ARGUMENT"))
            return self._sent(handler, body)
        if kind == "resumable":
            size = int(handler.headers.get("X-Upload-Content-Length") or -1)
            if handler.headers.get("X-Upload-Content-Type") != "message/rfc822" or size < 0:
                return self._answer(handler, 400, google_error(
                    400, "badRequest", "Missing upload fields", "INVALID_ARGUMENT"))
            if size > GMAIL_LIMIT:
                return self._answer(handler, 413, google_error(
                    413, "uploadTooLarge", "Media larger than 35 MB", "INVALID_ARGUMENT"))
            upload = secrets.token_urlsafe(12)
            with self.lock:
                self.sessions[upload] = {"size": size}
            return self._answer(handler, 200, headers={
                "Location": f"{self.base_url}{url.path}?uploadType=resumable&upload_id={upload}"})
        return self._answer(handler, 400, google_error(400, "invalidArgument", "uploadType",
                                                       "INVALID_ARGUMENT"))

    def _sent(self, handler, message):
        if b"\r\n\r\n" not in message:
            return self._answer(handler, 400, google_error(
                400, "invalidArgument", "Invalid To header", "INVALID_ARGUMENT"))
        with self.lock:
            self.messages.append(message)
        identifier = secrets.token_hex(8)
        return self._answer(handler, 200, {"id": identifier, "threadId": identifier,
                                           "labelIds": ["SENT"]})
