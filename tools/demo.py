#!/usr/bin/python3
"""The VexaExport demo.

Starts the reference server on the demo data, a real FTP server and a real SMTP sink on
free loopback ports, prepares a throwaway user profile (export folder with the texts, the
Trellis connections file, a mail profile pointing at the sink, the host folder, the
download folder with ui_def.xml), then starts the wizard the way the host does: over a
session bus of its own, through the automation interface. When the wizard closes it
prints where every delivery landed. Ctrl-C stops everything it started.

Run by tools/demo, which builds the program first. Usage:
    tools/demo.py BUILD_DIR [--mode SELECTED|COLLECTION]
"""

import argparse
import email
import email.policy
import json
import os
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent
PYTHON = "/usr/bin/python3"  # Debian's, which has pyftpdlib and aiosmtpd
TRELLIS_MEMBER = "Jordan Miller"
TRELLIS_PASSWORD = "trellis-demo"

children = []


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, process, what, seconds=20):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if process.poll() is not None:
            sys.exit(f"demo: {what} stopped at start (exit status {process.returncode})")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return
        except OSError:
            time.sleep(0.1)
    sys.exit(f"demo: {what} does not answer on port {port}")


def start(args, env=None, **kwargs):
    process = subprocess.Popen(args, env=env, start_new_session=True, **kwargs)
    children.append(process)
    return process


def stop_all():
    for process in reversed(children):
        if process.poll() is None:
            try:
                os.killpg(process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
    for process in reversed(children):
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
    children.clear()


def xml_escape(text):
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;").replace("'", "&apos;"))


def write(path, text, mode=0o644):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text, encoding="utf-8")
    path.chmod(mode)


def prepare(root, build):
    """Lays out the profile and the peers' folders; returns the environment of the wizard."""
    ports = {"ftp": free_port(), "smtp": free_port()}
    ftp_password = secrets.token_urlsafe(12)

    shared = root / "deliveries" / "engineering-share"
    outbox = root / "deliveries" / "outbox"
    ftp_home = root / "ftp"
    # aiosmtpd's Maildir makes its cur/new/tmp only when the folder itself is missing.
    maildir = [root / "mail" / part for part in ("cur", "new", "tmp")]
    for folder in (shared, outbox, ftp_home / "incoming", *maildir):
        folder.mkdir(parents=True, exist_ok=True)

    # The FTP server reads its accounts from standard input, so the password stays off
    # every command line.
    ftp = start([PYTHON, str(SOURCE / "tests/support/ftp_server.py")], stdin=subprocess.PIPE,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ftp.stdin.write(json.dumps({"port": ports["ftp"], "accounts": [
        {"user": "rolltec", "password": ftp_password, "home": str(ftp_home), "perm": "elradfmwMT"}]}).encode())
    ftp.stdin.close()
    wait_for_port(ports["ftp"], ftp, "the FTP server")

    smtp = start([PYTHON, "-m", "aiosmtpd", "-n", "-l", f"127.0.0.1:{ports['smtp']}",
                  "-c", "aiosmtpd.handlers.Mailbox", str(root / "mail")],
                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for_port(ports["smtp"], smtp, "the SMTP server")

    # The application server on a copy of the demo data.
    data = root / "server"
    env = dict(os.environ, VEXA_DEMO_FTP_PASSWORD=ftp_password)
    subprocess.run([str(SOURCE / "demo/server/prepare.sh"), str(data), str(shared) + "/",
                    f"ftp://127.0.0.1:{ports['ftp']}/incoming/", "rolltec"],
                   env=env, check=True, stdout=subprocess.DEVNULL)
    shutil.copytree(SOURCE / "demo/server/trellis", data / "trellis", dirs_exist_ok=True)
    # The demo user's access token: the data folder keeps its hash, the host's connection
    # file the token itself.
    token = subprocess.run([str(build / "server/vexa-appserver"), "--data", str(data), "--issue-token", "jmiller"],
                           check=True, stdout=subprocess.PIPE, text=True).stdout.strip()
    server = start([str(build / "server/vexa-appserver"), "--data", str(data), "--port", "0"],
                   stdout=subprocess.PIPE, stderr=open(root / "server.log", "w"), text=True)
    first = server.stdout.readline().strip()
    if not first.startswith("listening on "):
        sys.exit(f"demo: the application server did not start: {first!r}")
    ports["server"] = int(first.rsplit(":", 1)[1])
    log = open(root / "server.log", "a")
    start(["cat"], stdin=server.stdout, stdout=log)

    # The user's profile: nothing of the real one is read or written.
    profile = {
        "APPDATA": root / "profile/appdata",
        "XDG_CONFIG_HOME": root / "profile/config",
        "XDG_DATA_HOME": root / "profile/data",
        "XDG_CACHE_HOME": root / "profile/cache",
        "XDG_STATE_HOME": root / "profile/state",
        "VELM_CLIENT_RESOURCE_HOME": root / "profile/velm",
        "ALLUSERSPROFILE": root / "profile/all-users",
        "VEXA_HOST_DIR": root / "host",
    }
    for folder in profile.values():
        folder.mkdir(parents=True, exist_ok=True)
    export_dir = profile["APPDATA"] / "DEDAZOR/Addin Modules/Parcel Studio/Export"
    export_dir.mkdir(parents=True)
    write(export_dir / "TrellisConnections.xml",
          f"<TRELLIS_CONNECTIONS><SERVER NAME='127.0.0.1' PORT_NUM='{ports['server']}'/></TRELLIS_CONNECTIONS>")

    download = profile["VELM_CLIENT_RESOURCE_HOME"] / "config/download"
    download.mkdir(parents=True)
    shutil.copy(SOURCE / "demo/download/ui_def.xml", download / "ui_def.xml")

    shutil.copytree(SOURCE / "demo/host", profile["VEXA_HOST_DIR"], dirs_exist_ok=True)
    connection = profile["VEXA_HOST_DIR"] / "Connection.xml"
    text = connection.read_text(encoding="utf-8")
    start_tag = '<Setting name="PortNumber">'
    head, rest = text.split(start_tag, 1)
    text = head + start_tag + str(ports["server"]) + rest[rest.index("<"):]
    token_tag = '<Setting name="AccessToken">'
    head, rest = text.split(token_tag, 1)
    connection.write_text(head + token_tag + token + rest[rest.index("<"):], encoding="utf-8")
    connection.chmod(0o600)

    mail_config = profile["XDG_CONFIG_HOME"] / "vexaexport"
    write(mail_config / "mail-profiles.xml", f"""<?xml version="1.0" encoding="UTF-8"?>
<MailProfiles>
  <DefaultProfile>Demo</DefaultProfile>
  <Profile name="Demo">
    <SmtpUrl>smtp://127.0.0.1:{ports['smtp']}</SmtpUrl>
    <SenderAddress>jordan.miller@dorn-engineering.example</SenderAddress>
    <SenderName>Jordan Miller</SenderName>
    <AddressBook>contacts.vcf</AddressBook>
    <Login>no</Login>
  </Profile>
</MailProfiles>
""")
    write(mail_config / "contacts.vcf", """BEGIN:VCARD
VERSION:4.0
FN:Lukas Brenner
N:Brenner;Lukas;;;
EMAIL;TYPE=work:l.brenner@brenner-antriebe.example
END:VCARD
BEGIN:VCARD
VERSION:4.0
FN:Sofia Marchetti
N:Marchetti;Sofia;;;
EMAIL;TYPE=work:sofia.marchetti@marchetti-cuscinetti.example
END:VCARD
BEGIN:VCARD
VERSION:4.0
FN:Henrik Dahl
N:Dahl;Henrik;;;
EMAIL;TYPE=work:henrik.dahl@nordicbelt.example
END:VCARD
""")
    netrc = root / "profile/netrc"
    write(netrc, "", 0o600)

    wizard_env = dict(os.environ)
    wizard_env.update({k: str(v) for k, v in profile.items()})
    wizard_env["VEXA_NETRC"] = str(netrc)
    wizard_env["XDG_RUNTIME_DIR"] = str(root / "profile/runtime")
    (root / "profile/runtime").mkdir(mode=0o700, exist_ok=True)
    for key in ("VEXA_MAIL_PROFILES", "DBUS_SESSION_BUS_ADDRESS"):
        wizard_env.pop(key, None)
    return wizard_env, ports, {"shared": shared, "outbox": outbox, "ftp": ftp_home / "incoming",
                               "mail": root / "mail", "trellis": data / "trellis",
                               "export_dir": export_dir}


def add_sftp_drop_box(root, wizard_env):
    """An SFTP drop box on a real sshd of the demo's own: a throwaway user chroot'ed to a
    folder below /run, with password log-in, joins the location list, and the wizard
    checks the server's host key against a known_hosts file of the demo. Needs root (the
    user, the chroot); returns None, after saying so, without it."""
    if os.geteuid() != 0 or not Path("/usr/sbin/sshd").exists():
        print("demo: no SFTP drop box (it needs root and /usr/sbin/sshd)")
        return None
    # A chroot's folders must belong to root and be writable by nobody else: not /tmp.
    base = Path(tempfile.mkdtemp(prefix="vexa-demo-sftp.", dir="/run"))
    base.chmod(0o755)
    chroot, etc = base / "root", base / "etc"
    for folder in (chroot, etc):
        folder.mkdir(mode=0o755)
    Path("/run/sshd").mkdir(mode=0o755, exist_ok=True)
    box = {"base": base, "user": "vxdemo" + secrets.token_hex(4), "drop": chroot / "drop"}
    try:
        return start_sftp_server(root, wizard_env, box)
    except BaseException:
        remove_sftp_drop_box(box)
        raise


def start_sftp_server(root, wizard_env, box):
    base, chroot, etc = box["base"], box["base"] / "root", box["base"] / "etc"
    password = secrets.token_urlsafe(12)
    subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", str(etc / "host_key")], check=True)
    subprocess.run(["useradd", "-M", "-N", "-g", "nogroup", "-d", "/", "-s", "/usr/sbin/nologin", box["user"]],
                   check=True)
    box["created"] = True
    subprocess.run(["chpasswd"], input=f"{box['user']}:{password}\n", text=True, check=True)
    box["drop"].mkdir()
    shutil.chown(box["drop"], user=box["user"])
    port = free_port()
    write(etc / "sshd_config", f"""Port {port}
ListenAddress 127.0.0.1
HostKey {etc / "host_key"}
PidFile none
UsePAM no
PasswordAuthentication yes
KbdInteractiveAuthentication no
PermitRootLogin no
AllowUsers {box["user"]}
Subsystem sftp internal-sftp
ForceCommand internal-sftp
ChrootDirectory {chroot}
AllowTcpForwarding no
X11Forwarding no
""")
    sshd = start(["/usr/sbin/sshd", "-D", "-e", "-f", str(etc / "sshd_config")],
                 stdout=subprocess.DEVNULL, stderr=open(root / "sshd.log", "w"))
    wait_for_port(port, sshd, "the SSH server")

    known_hosts = root / "profile/ssh/known_hosts"
    write(known_hosts, f"[127.0.0.1]:{port} {(etc / 'host_key.pub').read_text().strip()}\n")
    wizard_env["VEXA_KNOWN_HOSTS"] = str(known_hosts)
    box["url"] = f"sftp://127.0.0.1:{port}/drop/"
    locations = root / "server/locations.xml"
    text = locations.read_text(encoding="utf-8")
    entry = f"""  <location type="sftp" name="Rolltec SFTP drop box">
    <url>{xml_escape(box["url"])}</url>
    <user>{xml_escape(box["user"])}</user>
    <password>{xml_escape(password)}</password>
    <desc>Drop box of Rolltec GmbH over SSH</desc>
  </location>
</xml>"""
    locations.write_text(text[:text.rindex("</xml>")] + entry + text[text.rindex("</xml>") + 6:], encoding="utf-8")
    return box


def remove_sftp_drop_box(box):
    """Takes the throwaway user and the chroot away again, once sshd has stopped."""
    if not box:
        return
    if box.get("created"):
        subprocess.run(["userdel", "-f", box["user"]], stderr=subprocess.DEVNULL)
    shutil.rmtree(box["base"], ignore_errors=True)


def report_sftp(box):
    if not box:
        return
    found = sorted(p for p in box["drop"].iterdir() if p.is_file() and not p.name.startswith("."))
    print(f"  SFTP server, folder drop/: {box['drop']} (removed when the demo ends)")
    for f in found:
        print(f"    {f.name}  {f.stat().st_size} bytes")
    if not found:
        print("    nothing")


def start_bus(root, build, env):
    """A session bus of the demo's own that starts the built program on demand."""
    config = root / "session.conf"
    write(config, f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir={xml_escape(str(root))}</listen>
  <servicedir>{xml_escape(str(build / "share/dbus-1/services"))}</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
""")
    # The bus's own notices and whatever the program prints go to a log of the demo.
    bus = start(["dbus-daemon", f"--config-file={config}", "--nofork", "--print-address=1"],
                env=env, stdout=subprocess.PIPE, stderr=open(root / "wizard.log", "w"), text=True)
    address = bus.stdout.readline().strip()
    if not address:
        sys.exit("demo: the session bus did not start")
    return address


def run_wizard(address, mode):
    """Does what the host does: creates an export object, shows the wizard, lets go of the
    object, and waits until the program has ended."""
    import dbus

    bus = dbus.bus.BusConnection(address)
    factory = bus.get_object("org.vexa.VexaExport", "/IclsExport")
    path = factory.CreateExport(dbus_interface="org.vexa.VexaExport.Factory", timeout=60)
    export = bus.get_object("org.vexa.VexaExport", path)
    method = "ShowExportBySelected" if mode == "SELECTED" else "ShowExportByRoots"
    started = time.monotonic()
    getattr(export, method)(dbus_interface="org.vexa.VexaExport.IclsExport", timeout=60)
    print(f"The wizard is open ({method} returned after {time.monotonic() - started:.2f} s).")
    export.Release(dbus_interface="org.vexa.VexaExport.IclsExport")
    proxy = bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
    while proxy.NameHasOwner("org.vexa.VexaExport", dbus_interface="org.freedesktop.DBus"):
        time.sleep(0.3)


def report(places):
    def files(folder):
        return sorted(p for p in folder.rglob("*") if p.is_file() and not p.name.startswith("."))

    print("\nWhere the deliveries landed:")
    for title, key in (("Folder (the location list's engineering share)", "shared"),
                       ("Folder (typed by hand)", "outbox"), ("FTP server, folder incoming/", "ftp")):
        found = files(places[key])
        print(f"  {title}: {places[key]}")
        for f in found:
            print(f"    {f.name}  {f.stat().st_size} bytes")
        if not found:
            print("    nothing")
    mails = files(places["mail"] / "new") if (places["mail"] / "new").exists() else []
    print(f"  Mails received by the SMTP sink: {places['mail']}")
    for path in mails:
        message = email.message_from_bytes(path.read_bytes(), policy=email.policy.default)
        attachments = [part.get_filename() for part in message.iter_attachments()]
        print(f"    To: {message['To']}  Subject: {message['Subject']}"
              + (f"  Attachment: {', '.join(attachments)}" if attachments else ""))
    if not mails:
        print("    none")
    publications = files(places["trellis"] / "publications") if (places["trellis"] / "publications").exists() else []
    print(f"  Trellis publications posted: {places['trellis'] / 'publications'}")
    for path in publications:
        print(f"    {path.name}: {path.read_text(encoding='utf-8').strip()[:300]}")
    if not publications:
        print("    none")
    recent = places["export_dir"] / "Recipients.xml"
    if recent.exists():
        print(f"  Recent recipients saved in {recent}")


def main():
    parser = argparse.ArgumentParser(description="Runs the VexaExport demo.")
    parser.add_argument("build", type=Path)
    parser.add_argument("--mode", choices=("SELECTED", "COLLECTION"), default="SELECTED")
    args = parser.parse_args()
    build = args.build.resolve()

    if not (os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY")
            or os.environ.get("QT_QPA_PLATFORM")):
        print("demo: there is no display; run it under a virtual one: xvfb-run -a tools/demo")
        return 1

    signal.signal(signal.SIGINT, lambda *_: (stop_all(), sys.exit(130)))
    signal.signal(signal.SIGTERM, lambda *_: (stop_all(), sys.exit(143)))
    root = Path(tempfile.mkdtemp(prefix="vexa-demo-"))
    sftp = None
    try:
        env, ports, places = prepare(root, build)
        sftp = add_sftp_drop_box(root, env)
        address = start_bus(root, build, env)
        print(f"""VexaExport demo, everything under {root}
  application and Trellis server  http://127.0.0.1:{ports['server']}
  FTP server                      ftp://127.0.0.1:{ports['ftp']}/incoming/
  SMTP sink                       127.0.0.1:{ports['smtp']}

Try one recipient of each kind in step 1:
  - Location: "..." opens the folder browser; its location list offers the engineering
    share and the Rolltec FTP drop box. Or type the folder {places['outbox']}
  - E-mail: type an address, or pick contacts with "..." (the demo address book).
  - Trellis: log in as "{TRELLIS_MEMBER}" with the password "{TRELLIS_PASSWORD}".
Then name the package, attach files if you like, and press Finish.
""")
        if sftp:
            print(f"The location list also offers the Rolltec SFTP drop box, {sftp['url']}\n")
        run_wizard(address, args.mode)
        time.sleep(0.5)  # the server writes its last records
        report(places)
        report_sftp(sftp)
    finally:
        stop_all()
        remove_sftp_drop_box(sftp)
        print(f"\nThe demo folder is kept for a look; remove it with: rm -rf {root}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
