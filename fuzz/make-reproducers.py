#!/usr/bin/env python3
"""Writes the reproducers of past faults into OUTDIR/TARGET/, for fuzz_replay.

They are too large to keep in the repository; each is made the same way every time.
"""
import os
import sys


def write(out, target, name, text):
    folder = os.path.join(out, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
        f.write(text)


def nested(depth, tag="a", inner=""):
    return f"<{tag}>" * depth + inner + f"</{tag}>" * depth


def main():
    out = sys.argv[1]
    # A recent-recipients file nested 100,000 levels deep (about 700 kB).
    write(out, "recipients_file", "deep-100000.xml",
          "<RECIPIENTS><RECIPIENT>" + nested(100000, "ID") + "</RECIPIENT></RECIPIENTS>")
    # Recipient fragments nested 10,000 and 100,000 levels deep.
    for depth in (10000, 100000):
        write(out, "recipient_fragment", f"deep-{depth}.xml",
              "<RECIPIENTS><TO>a</TO>" + nested(depth, "LOCATION") + "</RECIPIENTS>")
    # A server's location element that carries the same depth into the recipient entry.
    write(out, "location_answer", "deep-location.xml",
          "<xml><location>" + nested(100000, "URL") + "</location></xml>")
    # A resource file with 100,000 nested elements inside one key.
    write(out, "resources", "deep-key.xml",
          "<RESOURCES><LANGUAGE>English</LANGUAGE><LABELS><LBL_TO>"
          + nested(100000, "b", "To") + "</LBL_TO></LABELS></RESOURCES>")
    # A workspace of one row of 20,000 cells and 20,000 empty rows (about 400 kB): rows
    # times the widest row is 400 million cells.
    rows = "<Row>" + "<Cell>x</Cell>" * 20000 + "</Row>" + "<Row/>" * 20000
    write(out, "host_workspace", "ragged-20000.xml",
          "<ActiveWorkspace><SpaceType>LIST</SpaceType><ObjectType>ITEM</ObjectType>"
          "<AllObjects>" + rows + "</AllObjects></ActiveWorkspace>")
    # The same shape at 3,000 (about 60 kB), and a table of more rows than the limit.
    rows = "<Row>" + "<Cell>x</Cell>" * 3000 + "</Row>" + "<Row/>" * 3000
    write(out, "host_workspace", "ragged-3000.xml",
          "<ActiveWorkspace><AllObjects>" + rows + "</AllObjects></ActiveWorkspace>")
    write(out, "host_workspace", "rows-100001.xml",
          "<ActiveWorkspace><AllObjects>" + "<Row><Cell>1</Cell></Row>" * 100001
          + "</AllObjects></ActiveWorkspace>")
    # Every other reader gets a deep document of its own kind.
    for target, root in [("connections", "TRELLIS_CONNECTIONS"), ("trellis_answer", "Answer"),
                         ("mail_profiles", "MailProfiles"), ("ftp_errors", "FTP_ERRORS"),
                         ("host_connection", "Connection"), ("host_metadata", "MetaData"),
                         ("host_directory", "Directory"), ("ui_definitions", "UI_DEF"),
                         ("spreadsheet_config", "VexaExportExcel"), ("export_xml", "Root_Element")]:
        write(out, target, "deep-100000.xml", f"<{root}>" + nested(100000) + f"</{root}>")
    write(out, "server_request", "deep-100000.bin",
          "\x05<ExportRequest>" + nested(100000) + "</ExportRequest>")


if __name__ == "__main__":
    main()
