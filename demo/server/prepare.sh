#!/usr/bin/env bash
# Makes a server data folder for the demo from demo/server:
#
#   VEXA_DEMO_FTP_PASSWORD=... demo/server/prepare.sh TARGET SHARED_DIR FTP_URL FTP_USER
#
# TARGET is created (it must not exist); SHARED_DIR is the shared export folder (ending
# in "/"); FTP_URL is "ftp://127.0.0.1:PORT/folder/" of the demo's FTP server. The FTP
# password comes from the environment so that it stays off the command line. Writes
# TARGET/locations.xml from locations.xml.in and the PNG pictures of the vault.
set -euo pipefail

if [ $# -ne 4 ]; then
    echo "usage: VEXA_DEMO_FTP_PASSWORD=... $0 TARGET SHARED_DIR FTP_URL FTP_USER" >&2
    exit 2
fi
target=$1 shared=$2 ftp_url=$3 ftp_user=$4
password=${VEXA_DEMO_FTP_PASSWORD:?VEXA_DEMO_FTP_PASSWORD is not set}
source_dir=$(cd "$(dirname "$0")" && pwd)

if [ -e "$target" ]; then
    echo "$0: $target exists already" >&2
    exit 1
fi
mkdir -p "$target"
cp -r "$source_dir/store" "$source_dir/setups.xml" "$target/"

xml_escape() {
    local s=$1
    s=${s//&/&amp;}
    s=${s//</&lt;}
    s=${s//>/&gt;}
    s=${s//\"/&quot;}
    printf '%s' "$s"
}

# "&" in a replacement is literal, not the matched text.
shopt -u patsub_replacement 2>/dev/null || true
template=$(<"$source_dir/locations.xml.in")
template=${template//@SHARED_DIR@/$(xml_escape "$shared")}
template=${template//@FTP_URL@/$(xml_escape "$ftp_url")}
template=${template//@FTP_USER@/$(xml_escape "$ftp_user")}
template=${template//@FTP_PASSWORD@/$(xml_escape "$password")}
(umask 077 && printf '%s\n' "$template" >"$target/locations.xml")

base64 -d >"$target/store/vault/exploded_view.png" <<'PNG'
iVBORw0KGgoAAAANSUhEUgAAAEAAAAAoCAIAAADBrGu+AAAATklEQVR42u3XUQkAIBBEwYtjCJOYxDjGMYk5LCEswjy2wHxunc8rAAAAAAAAgCSgjxXZnu3JAAAAAAAAAAAAAAAAAGIApx4AAAAAACDYBQGGQT3sSf+zAAAAAElFTkSuQmCC
PNG
base64 -d >"$target/store/vault/tensioner_photo.png" <<'PNG'
iVBORw0KGgoAAAANSUhEUgAAAEAAAAAoCAIAAADBrGu+AAAAbUlEQVR42u3YSw0AIAwEUdStfwE4wARnToRPwrbMBAG8C6EtrdXQpwAAAAAAAFOAxsIANMsXoJXsAFrPCKDdLAA6C8DT258bAIQG6F4AAADgFQIQE8BnTswDTGRJZuIMW4kkeyFWiwAAAPgK0AEa8m96NGBh0wAAAABJRU5ErkJggg==
PNG
echo "$target"
