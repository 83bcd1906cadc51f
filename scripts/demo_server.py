"""A throwaway SMTP server on 127.0.0.1 for the demo: STARTTLS with a certificate of a CA made
on the spot, AUTH PLAIN/LOGIN for one demo account, required before any mail is taken, every
message saved as a .eml file.

    /usr/bin/python3 scripts/demo_server.py WORK_DIR PORT_FILE

Writes the port it listens on to PORT_FILE and runs until it is terminated.
"""

import pathlib
import socket
import ssl
import subprocess
import sys
import logging
import time

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

# aiosmtpd logs a deprecation notice about an attribute of its own on every login: nothing the demo
# could act on.
logging.getLogger("mail.log").addFilter(lambda record: "login_data" not in record.getMessage())

DEMO_USER = b"demo"
DEMO_PASSWORD = b"s3cret.demo"


def make_certificates(work):
    """Makes a CA and a server certificate for 127.0.0.1 and localhost; returns their paths."""
    ca_key, ca_cert = work / "ca.key", work / "ca.pem"
    key, csr, cert = work / "server.key", work / "server.csr", work / "server.pem"
    extensions = work / "server.ext"
    extensions.write_text("subjectAltName=IP:127.0.0.1,DNS:localhost\n")

    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True)

    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca_cert,
            "-days", "2", "-subj", "/CN=quillet demo CA")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
            "-subj", "/CN=localhost")
    openssl("x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key, "-CAcreateserial",
            "-out", cert, "-days", "2", "-extfile", extensions)
    return ca_cert, cert, key


class SaveToDirectory:
    def __init__(self, directory):
        self.directory = directory
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        path = self.directory / f"message-{self.count}.eml"
        path.write_bytes(envelope.original_content)
        print(f"demo server: message from {envelope.mail_from} to "
              f"{', '.join(envelope.rcpt_tos)} saved as {path}", flush=True)
        return "250 OK: message accepted"


def authenticate(server, session, envelope, mechanism, auth_data):
    ok = isinstance(auth_data, LoginPassword) and \
        auth_data.login == DEMO_USER and auth_data.password == DEMO_PASSWORD
    return AuthResult(success=ok, handled=False)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def main():
    work = pathlib.Path(sys.argv[1])
    port_file = pathlib.Path(sys.argv[2])
    inbox = work / "inbox"
    inbox.mkdir(parents=True, exist_ok=True)
    _, cert, key = make_certificates(work)
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    controller = Controller(SaveToDirectory(inbox), hostname="127.0.0.1", port=free_port(),
                            tls_context=context, require_starttls=True,
                            authenticator=authenticate, auth_require_tls=True,
                            auth_required=True)
    controller.start()
    port_file.write_text(str(controller.port))
    try:
        while True:
            time.sleep(3600)
    finally:
        controller.stop()


if __name__ == "__main__":
    main()
