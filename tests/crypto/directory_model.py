#!/usr/bin/env python3
"""An independent model of a ZIP archive whose central directory is
compressed and strong-encrypted.

Finds the end of central directory record, the ZIP64 locator and the
version 2 ZIP64 end record behind the last entry, takes the stored
directory (decryption header, ciphertext, MAC trailer) from the offset and
compressed size the record gives, decrypts it with strong_model's decrypt
(by passphrase, or with --key by a recipient's RSA key), inflates it when
its method says deflate (or bzip2), checks the plain size and the CRC-32
the record keeps, and reads the central headers out of it (behind an
archive extra data record, when there is one). Then every entry's local
header must be masked: general-purpose bit 13, no time, CRC or size, and
as its name its number in hex, the entries numbered 1 to n in the order
they were added (which need not be the directory's order). Prints one line per entry: its name,
the size the central header gives and its local name. Exit status 1 on any
check that fails.

usage: directory_model.py ARCHIVE PASSPHRASE
       directory_model.py --key KEY.pem ARCHIVE
"""
import bz2
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import strong_model  # noqa: E402

fail = strong_model.fail

END = b"PK\x05\x06"
LOCATOR = b"PK\x06\x07"
ZIP64_END = b"PK\x06\x06"
EXTRA_DATA = 0x08064B50
CENTRAL = 0x02014B50
LOCAL = 0x04034B50
MASKED = 0x2000


def end_records(data):
    at = data.rfind(END)
    if at < 0:
        fail("no end of central directory record")
    locator = at - 20
    if data[locator:locator + 4] != LOCATOR:
        fail("no ZIP64 locator: the directory is not described by a version 2 record")
    (zip64_at,) = struct.unpack_from("<Q", data, locator + 8)
    if data[zip64_at:zip64_at + 4] != ZIP64_END:
        fail("no ZIP64 end record where the locator points")
    fields = struct.unpack_from("<QHHIIQQQQ", data, zip64_at + 4)
    _, _, needed, _, _, _, count, _, offset = fields
    if needed < 62:
        fail("a version 1 record: %d" % needed)
    method, compressed, plain, alg, bits, flags, hash_alg, hash_len = struct.unpack_from(
        "<HQQHHHHH", data, zip64_at + 56)
    hash_data = data[zip64_at + 84:zip64_at + 84 + hash_len]
    return count, offset, method, compressed, plain, alg, hash_alg, hash_data


def central_headers(plain, count):
    p = 0
    if struct.unpack_from("<I", plain, 0)[0] == EXTRA_DATA:
        (length,) = struct.unpack_from("<I", plain, 4)
        p = 8 + length
    out = []
    for _ in range(count):
        if struct.unpack_from("<I", plain, p)[0] != CENTRAL:
            fail("no central header at %d of the plain directory" % p)
        (flags, _, _, _, _, size_compressed, size, name_len, extra_len, comment_len, _, _, _,
         local_at) = struct.unpack_from("<HHHHIIIHHHHHII", plain, p + 8)
        name = plain[p + 46:p + 46 + name_len].decode("utf-8", "replace")
        out.append((name, size, local_at))
        p += 46 + name_len + extra_len + comment_len
    if p != len(plain):
        fail("%d bytes behind the last central header" % (len(plain) - p))
    return out


def masked_name(data, at):
    fixed = struct.unpack_from("<IHHHHHIIIHH", data, at)
    signature, _, flags, _, time, date, crc, _, size, name_len, _ = fixed
    if signature != LOCAL:
        fail("no local header at %d" % at)
    name = data[at + 30:at + 30 + name_len].decode("ascii", "replace")
    if not flags & MASKED or time or date or crc or size:
        fail("the local header at %d is not masked: %r" % (at, name))
    return name


def main():
    args = sys.argv[1:]
    key_file = None
    if args[:1] == ["--key"]:
        key_file = args[1]
        args = args[2:]
    data = open(args[0], "rb").read()
    password = None if key_file else args[1].encode()
    count, offset, method, compressed, plain_size, alg, hash_alg, hash_data = end_records(data)
    if alg == 0:
        fail("the directory is not encrypted")
    stored = data[offset:offset + compressed]
    if len(stored) != compressed:
        fail("the stored directory is cut")
    plain = strong_model.decrypt(stored, password, key_file, True)
    if method == 8:
        plain = zlib.decompress(plain, -15)
    elif method == 12:
        plain = bz2.decompress(plain)
    elif method != 0:
        fail("directory method %d is not modelled" % method)
    if len(plain) != plain_size:
        fail("plain size %d, the record says %d" % (len(plain), plain_size))
    if hash_alg == 1 and struct.unpack("<I", hash_data[:4])[0] != zlib.crc32(plain):
        fail("the directory's CRC-32 differs")
    lines = []
    numbers = set()
    for name, size, local_at in central_headers(plain, count):
        local = masked_name(data, local_at)
        numbers.add(local)
        lines.append("%s %d %s" % (name, size, local))
    if numbers != set("%x" % n for n in range(1, count + 1)):
        fail("the masked names are not the numbers 1 to %d" % count)
    print("\n".join(lines))


if __name__ == "__main__":
    main()
