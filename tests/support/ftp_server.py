"""FTP server for the tests: pyftpdlib with several accounts on 127.0.0.1.

The configuration comes as JSON on standard input, so that no password shows on a
command line:

  {"port": 2121,
   "accounts": [{"user": "u", "password": "p", "home": "/abs/dir", "perm": "elradfmwMT",
                 "break_after": 0}],
   "tls_cert": "/abs/cert.pem"}

"break_after" (bytes, optional) makes the server drop an upload of that account after
so many bytes, as a broken line would. "tls_cert" (optional) offers TLS and requires it
on the control and data connections; the certificate (with its key) is made for
127.0.0.1 when the file does not exist yet.
"""

import json
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.servers import FTPServer


def make_certificate(path):
    from OpenSSL import crypto

    key = crypto.PKey()
    key.generate_key(crypto.TYPE_RSA, 2048)
    cert = crypto.X509()
    cert.set_version(2)
    cert.get_subject().CN = "127.0.0.1"
    cert.set_serial_number(int.from_bytes(os.urandom(8), "big"))
    cert.gmtime_adj_notBefore(-3600)
    cert.gmtime_adj_notAfter(7 * 24 * 3600)
    cert.set_issuer(cert.get_subject())
    cert.set_pubkey(key)
    cert.add_extensions([
        crypto.X509Extension(b"subjectAltName", False, b"IP:127.0.0.1"),
        crypto.X509Extension(b"basicConstraints", True, b"CA:TRUE"),
    ])
    cert.sign(key, "sha256")
    with open(path, "wb") as f:
        f.write(crypto.dump_certificate(crypto.FILETYPE_PEM, cert))
        f.write(crypto.dump_privatekey(crypto.FILETYPE_PEM, key))


def main():
    config = json.load(sys.stdin)
    logging.basicConfig(level=logging.WARNING, stream=sys.stderr)

    authorizer = DummyAuthorizer()
    breaks = {}
    for account in config["accounts"]:
        authorizer.add_user(account["user"], account["password"], account["home"],
                            perm=account.get("perm", "elradfmwMT"))
        if account.get("break_after") is not None:
            breaks[account["user"]] = int(account["break_after"])

    class BreakingDTPHandler(DTPHandler):
        def handle_read(self):
            super().handle_read()
            limit = breaks.get(self.cmd_channel.username)
            if limit is not None and self.receive and self.tot_bytes_received >= limit \
                    and not self._closed:
                self._resp = ("426 Connection closed; transfer aborted.", logging.debug)
                self.close()

        handle_read_event = handle_read

    tls_cert = config.get("tls_cert")
    if tls_cert:
        from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler
        if not os.path.exists(tls_cert):
            make_certificate(tls_cert)

        class PatientTLSDTPHandler(TLS_DTPHandler):
            # libcurl secures the data connection before it sends the transfer
            # command; the stock handler takes the quiet moment after the handshake
            # for a client that went away and closes the connection.
            def readable(self):
                if self._ssl_want_read or self._ssl_accepting:
                    return True
                if not self.receive and not self._initialized:
                    return False
                return self.receive

        class Handler(TLS_FTPHandler):
            certfile = tls_cert
            tls_control_required = True
            tls_data_required = True
            dtp_handler = PatientTLSDTPHandler
    else:
        class Handler(FTPHandler):
            dtp_handler = BreakingDTPHandler

    Handler.authorizer = authorizer
    Handler.passive_ports = None
    server = FTPServer(("127.0.0.1", int(config["port"])), Handler)
    server.serve_forever()


if __name__ == "__main__":
    main()
