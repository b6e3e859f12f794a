"""FTP server for the tests: pyftpdlib with several accounts on 127.0.0.1.

The configuration comes as JSON on standard input, so that no password shows on a
command line:

  {"port": 2121,
   "accounts": [{"user": "u", "password": "p", "home": "/abs/dir", "perm": "elradfmwMT",
                 "break_after": 0}],
   "tls_cert": "/abs/cert.pem"}

"break_after" (bytes, optional) makes the server drop an upload of that account after
so many bytes, as a broken line would. "quota" (bytes, optional; plain FTP) is the
room on the account's disk: an upload that would fill it past that many bytes
(counting the files already in the home folder) is stopped with "451 Failure writing
to local file.", as a full disk is. "hash" (optional list of "HASH" and "XSHA256")
offers those commands in FEAT: HASH as draft-bryan-ftpext-hash (SHA-256 only), XSHA256
answering "213 HEX".
"quirks" (optional list) makes the server behave in one legal way of its own:
"refuse-dotfiles" answers 553 to a STOR of a name that starts with a dot,
"refuse-part-names" 553 to a STOR of a name that ends in ".vexa-part", "no-size",
"no-mlst" and "no-list" leave out SIZE, MLST (with MLSD) and LIST (with NLST), and
"refuse-rnfr" answers 550 to every RNFR.
"tls_cert" (optional) offers TLS and requires it
on the control and data connections; the certificate (with its key) is made for
127.0.0.1 when the file does not exist yet.
"""

import hashlib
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
    quotas = {}
    homes = {}
    for account in config["accounts"]:
        authorizer.add_user(account["user"], account["password"], account["home"],
                            perm=account.get("perm", "elradfmwMT"))
        homes[account["user"]] = account["home"]
        if account.get("break_after") is not None:
            breaks[account["user"]] = int(account["break_after"])
        if account.get("quota") is not None:
            quotas[account["user"]] = int(account["quota"])
    hash_commands = set(config.get("hash", []))
    quirks = set(config.get("quirks", []))

    def used_bytes(home):
        total = 0
        for folder, _, names in os.walk(home):
            for name in names:
                try:
                    total += os.path.getsize(os.path.join(folder, name))
                except OSError:
                    pass
        return total

    def file_sha256(path):
        digest = hashlib.sha256()
        with open(path, "rb") as f:
            for block in iter(lambda: f.read(1 << 16), b""):
                digest.update(block)
        return digest.hexdigest()

    class BreakingDTPHandler(DTPHandler):
        def __init__(self, sock, cmd_channel):
            super().__init__(sock, cmd_channel)
            quota = quotas.get(cmd_channel.username)
            # The room left when the transfer starts; the file being written counts in.
            self._room = None if quota is None else quota - used_bytes(homes[cmd_channel.username])

        def handle_read(self):
            if self._room is not None and self.receive and not self._closed:
                try:
                    chunk = self.recv(self.ac_in_buffer_size)
                except Exception:
                    return self.handle_error()
                if not chunk:
                    self.transfer_finished = True
                    return
                self.tot_bytes_received += len(chunk)
                if self.tot_bytes_received > self._room:
                    keep = len(chunk) - (self.tot_bytes_received - self._room)
                    if keep > 0:
                        self.file_obj.write(chunk[:keep])
                    self._resp = ("451 Failure writing to local file.", logging.debug)
                    self.close()
                    return
                self.file_obj.write(chunk)
                return
            super().handle_read()
            limit = breaks.get(self.cmd_channel.username)
            if limit is not None and self.receive and self.tot_bytes_received >= limit \
                    and not self._closed:
                self._resp = ("426 Connection closed; transfer aborted.", logging.debug)
                self.close()

        handle_read_event = handle_read

    class HashCommands:
        """HASH and XSHA256 on the files of the account, when the configuration offers them."""

        def _digest(self, path):
            try:
                return file_sha256(path), os.path.getsize(path)
            except OSError as err:
                self.respond("550 %s." % err.strerror)
                return None

        def ftp_HASH(self, path):
            got = self._digest(path)
            if got:
                digest, size = got
                self.respond("213 SHA-256 0-%d %s %s" % (size, digest, self.fs.fs2ftp(path)))

        def ftp_XSHA256(self, path):
            got = self._digest(path)
            if got:
                self.respond("213 %s" % got[0])

    class Quirks:
        """The legal refusals that "quirks" asks for."""

        def ftp_STOR(self, file, mode="w"):
            name = os.path.basename(file)
            if "refuse-dotfiles" in quirks and name.startswith("."):
                self.respond("553 Names starting with a dot are not allowed.")
                return
            if "refuse-part-names" in quirks and name.endswith(".vexa-part"):
                self.respond("553 This file name is not allowed.")
                return
            return super().ftp_STOR(file, mode)

        def ftp_RNFR(self, path):
            if "refuse-rnfr" in quirks:
                self.respond("550 Renaming is not allowed.")
                return
            return super().ftp_RNFR(path)

    def apply_quirks(handler_class):
        commands = dict(handler_class.proto_cmds)
        left_out = {"no-size": ["SIZE"], "no-mlst": ["MLST", "MLSD"], "no-list": ["LIST", "NLST"]}
        for quirk, names in left_out.items():
            if quirk in quirks:
                for name in names:
                    commands.pop(name, None)
        handler_class.proto_cmds = commands
        return handler_class

    def offer_hashes(handler_class):
        commands = dict(handler_class.proto_cmds)
        if "HASH" in hash_commands:
            commands["HASH"] = dict(perm="r", auth=True, arg=True,
                                    help="Syntax: HASH <SP> file-name (SHA-256 of a file).")
        if "XSHA256" in hash_commands:
            commands["XSHA256"] = dict(perm="r", auth=True, arg=True,
                                       help="Syntax: XSHA256 <SP> file-name (SHA-256 of a file).")
        handler_class.proto_cmds = commands
        original_init = handler_class.__init__

        def init(self, *args, **kwargs):
            original_init(self, *args, **kwargs)
            if "HASH" in hash_commands:
                self._extra_feats.append("HASH SHA-256*")
            if "XSHA256" in hash_commands:
                self._extra_feats.append("XSHA256")

        handler_class.__init__ = init
        return handler_class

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

        class Handler(Quirks, HashCommands, TLS_FTPHandler):
            certfile = tls_cert
            tls_control_required = True
            tls_data_required = True
            dtp_handler = PatientTLSDTPHandler
    else:
        class Handler(Quirks, HashCommands, FTPHandler):
            dtp_handler = BreakingDTPHandler

    Handler = apply_quirks(offer_hashes(Handler))
    Handler.authorizer = authorizer
    Handler.passive_ports = None
    server = FTPServer(("127.0.0.1", int(config["port"])), Handler)
    server.serve_forever()


if __name__ == "__main__":
    main()
