#!/usr/bin/python3
"""Reads a saved message with python3's email package and prints what the
delivery tests compare, one item a line:
  header NAME: VALUE   every header, decoded (encoded words, folding)
  raw NAME: VALUE      every header as it stands in the message, unfolded
  ascii 1|0            whether the whole message is 7-bit
  date 1|0             whether the Date header reads as a date
  defects N            the parser's count of defects, all parts
  part TYPE|FILENAME|ENCODING|FILE   each leaf part; its decoded bytes in FILE
Usage: parse_mail.py MESSAGE OUTDIR"""
import email
import email.policy
import email.utils
import os
import sys


def main():
    path, outdir = sys.argv[1], sys.argv[2]
    with open(path, "rb") as f:
        data = f.read()
    message = email.message_from_bytes(data, policy=email.policy.default)
    raw = email.message_from_bytes(data, policy=email.policy.compat32)
    for name, value in message.items():
        print(f"header {name}: {str(value)}")
    for name, value in raw.items():
        print(f"raw {name}: {''.join(str(value).splitlines())}")
    print("ascii %d" % (1 if all(b < 0x80 for b in data) else 0))
    try:
        email.utils.parsedate_to_datetime(raw["Date"])
        print("date 1")
    except (TypeError, ValueError):
        print("date 0")
    defects = len(message.defects)
    for index, part in enumerate(message.walk()):
        defects += len(part.defects)
        if part.is_multipart():
            continue
        out = os.path.join(outdir, "part%d" % index)
        with open(out, "wb") as f:
            f.write(part.get_payload(decode=True) or b"")
        print("part %s|%s|%s|%s" % (part.get_content_type(), part.get_filename() or "",
                                     part.get("Content-Transfer-Encoding", ""), out))
    print("defects %d" % defects)


if __name__ == "__main__":
    sys.exit(main())
