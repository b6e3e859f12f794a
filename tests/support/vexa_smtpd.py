"""The SMTP server of the tests: aiosmtpd on a loopback port with a handler that keeps
every mail byte for byte, with its envelope, in a Maildir, and beside it what Python's
standard e-mail parser reads from it (decoded headers, body, attachments, defects).

    /usr/bin/python3 vexa_smtpd.py --maildir DIR [--host 127.0.0.1] [--reject ADDRESS ...]
        [--starttls CERT KEY | --smtps CERT KEY] [--login USER PASSWORD_FILE]
        [--size BYTES] [--no-analyse]
    /usr/bin/python3 vexa_smtpd.py --make-cert DIR

The server binds a free port itself and prints "listening on HOST:PORT" once it accepts
connections. The handler class can also be used on aiosmtpd's own command line:
    /usr/bin/python3 -m aiosmtpd -n -l 127.0.0.1:PORT -c vexa_smtpd.Recorder DIR
"""

import argparse
import asyncio
import datetime
import email
import email.policy
import hashlib
import ipaddress
import json
import logging
import os
import signal
import ssl
import sys
import time
import uuid
import warnings

from aiosmtpd.smtp import SMTP, AuthResult


class Recorder:
    def __init__(self, maildir, reject=(), analyse=True):
        self.maildir = maildir
        self.reject = {a.lower() for a in reject}
        self.analyse = analyse
        for sub in ("tmp", "new", "cur", "parsed"):
            os.makedirs(os.path.join(maildir, sub), exist_ok=True)

    @classmethod
    def from_cli(cls, parser, *args):
        if len(args) < 1:
            parser.error("The directory for the maildir is required")
        return cls(args[0], reject=args[1:])

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower() in self.reject:
            return "550 5.1.1 <%s>: Recipient address rejected" % address
        envelope.rcpt_tos.append(address)
        envelope.rcpt_options.extend(rcpt_options)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        name = "%d.%s.vexa" % (time.time_ns(), uuid.uuid4().hex)
        content = envelope.original_content or envelope.content
        if self.analyse:
            self._write_analysis(name, server, session, envelope, content)
        head = "X-MailFrom: %s\r\nX-RcptTo: %s\r\n" % (envelope.mail_from, ", ".join(envelope.rcpt_tos))
        tmp = os.path.join(self.maildir, "tmp", name)
        with open(tmp, "wb") as f:
            f.write(head.encode("utf-8"))
            f.write(content)
        # The mail appears in new/ only when it and its analysis are complete.
        os.rename(tmp, os.path.join(self.maildir, "new", name))
        return "250 OK queued as " + name

    def _write_analysis(self, name, server, session, envelope, content):
        msg = email.message_from_bytes(content, policy=email.policy.default)
        parsed_dir = os.path.join(self.maildir, "parsed")
        defects = [type(d).__name__ for d in msg.defects]
        for part in msg.walk():
            if part is not msg:
                defects += [type(d).__name__ for d in part.defects]
        headers = []
        for key, value in msg.items():
            headers.append([key, str(value)])
        body = msg.get_body(preferencelist=("plain",))
        attachments = []
        for index, part in enumerate(msg.iter_attachments()):
            data = part.get_content()
            if isinstance(data, str):
                data = data.encode("utf-8")
            path = os.path.join(parsed_dir, "%s.att%d" % (name, index))
            with open(path, "wb") as f:
                f.write(data)
            attachments.append(
                {
                    "filename": part.get_filename(),
                    "content_type": part.get_content_type(),
                    "transfer_encoding": part.get("Content-Transfer-Encoding", ""),
                    "disposition": part.get_content_disposition(),
                    "size": len(data),
                    "sha256": hashlib.sha256(data).hexdigest(),
                    "path": path,
                }
            )
        result = {
            "envelope_from": envelope.mail_from,
            "envelope_rcpt": list(envelope.rcpt_tos),
            "tls": server.transport is not None and server.transport.get_extra_info("ssl_object") is not None,
            "login": (session.auth_data.login.decode("utf-8") if session.authenticated and session.auth_data else ""),
            "headers": headers,
            "content_type": msg.get_content_type(),
            "defects": defects,
            "body": body.get_content() if body is not None else None,
            "body_transfer_encoding": body.get("Content-Transfer-Encoding", "") if body is not None else "",
            "body_charset": body.get_content_charset() if body is not None else "",
            "attachments": attachments,
        }
        with open(os.path.join(parsed_dir, name + ".json"), "w", encoding="utf-8") as f:
            json.dump(result, f, ensure_ascii=False)


def make_cert(folder):
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import NameOID

    key = ec.generate_private_key(ec.SECP256R1())
    subject = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "vexa test smtp")])
    now = datetime.datetime.now(datetime.timezone.utc)
    cert = (
        x509.CertificateBuilder()
        .subject_name(subject)
        .issuer_name(subject)
        .public_key(key.public_key())
        .serial_number(x509.random_serial_number())
        .not_valid_before(now - datetime.timedelta(days=1))
        .not_valid_after(now + datetime.timedelta(days=30))
        .add_extension(
            x509.SubjectAlternativeName(
                [x509.IPAddress(ipaddress.ip_address("127.0.0.1")), x509.DNSName("localhost")]
            ),
            critical=False,
        )
        .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
        .sign(key, hashes.SHA256())
    )
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "cert.pem"), "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    with open(os.path.join(folder, "key.pem"), "wb") as f:
        f.write(
            key.private_bytes(
                serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8, serialization.NoEncryption()
            )
        )


class QuietExpectedFailures(logging.Filter):
    """Drops the log lines of what the tests provoke on purpose: refused TLS handshakes and
    the warning about logging in without TLS on loopback."""

    def filter(self, record):
        error = record.exc_info[1] if record.exc_info else None
        while error is not None:
            if isinstance(error, (ssl.SSLError, ConnectionResetError)):
                return False
            error = error.__cause__
        return not record.getMessage().startswith("auth_required == True")


def main():
    warnings.simplefilter("ignore")
    logging.basicConfig(level=logging.ERROR)
    logging.getLogger("mail.log").addFilter(QuietExpectedFailures())
    parser = argparse.ArgumentParser()
    parser.add_argument("--maildir")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--reject", action="append", default=[])
    parser.add_argument("--starttls", nargs=2, metavar=("CERT", "KEY"))
    parser.add_argument("--smtps", nargs=2, metavar=("CERT", "KEY"))
    parser.add_argument("--login", nargs=2, metavar=("USER", "PASSWORD_FILE"))
    parser.add_argument("--size", type=int, default=0)
    parser.add_argument("--no-analyse", action="store_true")
    parser.add_argument("--make-cert")
    args = parser.parse_args()

    if args.make_cert:
        make_cert(args.make_cert)
        return
    if not args.maildir:
        parser.error("--maildir is required")
    if args.host not in ("127.0.0.1", "::1", "localhost"):
        parser.error("the test server listens on loopback only")

    handler = Recorder(args.maildir, reject=args.reject, analyse=not args.no_analyse)
    options = {"data_size_limit": args.size or None}
    if args.starttls:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(*args.starttls)
        options.update(tls_context=context, require_starttls=True)
    if args.login:
        user = args.login[0].encode("utf-8")
        with open(args.login[1], "rb") as f:
            password = f.read().strip()

        def authenticate(server, session, envelope, mechanism, auth_data):
            ok = auth_data is not None and auth_data.login == user and auth_data.password == password
            if ok:
                return AuthResult(success=True, auth_data=auth_data)
            return AuthResult(success=False, handled=False)

        options.update(authenticator=authenticate, auth_required=True, auth_require_tls=False)

    smtps_context = None
    if args.smtps:
        smtps_context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        smtps_context.load_cert_chain(*args.smtps)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(
        loop.create_server(lambda: SMTP(handler, **options), host=args.host, port=0, ssl=smtps_context)
    )
    host, port = server.sockets[0].getsockname()[:2]
    print("listening on %s:%d" % (host, port), flush=True)
    loop.add_signal_handler(signal.SIGTERM, loop.stop)
    try:
        loop.run_forever()
    finally:
        server.close()
        loop.run_until_complete(server.wait_closed())


if __name__ == "__main__":
    sys.exit(main())
