#!/usr/bin/env python3
"""Cuts the evidence of a timestamped ZIP archive out as it is laid out.

usage: zip_evidence.py ARCHIVE FOLDER

The digital signature record (PK 05 05) stands in front of the central
directory, the evidence record (PK 05 04) right behind it. Writes into
FOLDER imprint.hex (the hex digest of the central signature's stored bytes
under the record's hash), token-N.der for each RFC 3161 token of the
evidence record, oldest first, and token-N.next (the hex digest of token N,
which token N+1 covers). Prints the record's offset, then the token count.
"""
import hashlib
import os
import struct
import sys

HASHES = {0x8004: "sha1", 0x800C: "sha256", 0x800D: "sha384", 0x800E: "sha512"}
SIGNED_DATA = bytes.fromhex("06092a864886f70d010702")


def der_length(data, at):
    first = data[at]
    if first < 0x80:
        return 1, first
    count = first & 0x7F
    return 1 + count, int.from_bytes(data[at + 1:at + 1 + count], "big")


def main():
    archive, folder = sys.argv[1], sys.argv[2]
    os.makedirs(folder, exist_ok=True)
    raw = open(archive, "rb").read()
    end = raw.rfind(b"PK\x05\x06")
    size, offset = struct.unpack_from("<II", raw, end + 12)
    start = raw.rfind(b"PK\x05\x05", 0, offset)
    (n,) = struct.unpack_from("<H", raw, start + 4)
    record = raw[start + 6:start + 6 + n]
    _, _, hash_id, id_length = struct.unpack_from("<BBHH", record, 0)
    (sig_length,) = struct.unpack_from("<H", record, 6 + id_length)
    signature = record[8 + id_length:8 + id_length + sig_length]
    digest = hashlib.new(HASHES[hash_id])
    digest.update(signature)
    after = start + 6 + n
    assert raw[after:after + 4] == b"PK\x05\x04", "no evidence record"
    (length,) = struct.unpack_from("<I", raw, after + 4)
    evidence = raw[after + 10:after + 8 + length]
    with open(os.path.join(folder, "imprint.hex"), "w") as out:
        out.write(digest.hexdigest())
    tokens = []
    at = 0
    while True:
        found = evidence.find(SIGNED_DATA, at)
        if found < 0:
            break
        # The token is the ContentInfo SEQUENCE that holds the OID first.
        for back in (4, 3, 2):
            head = found - back
            if head >= 0 and evidence[head] == 0x30:
                used, body = der_length(evidence, head + 1)
                if 1 + used == back:
                    tokens.append(evidence[head:head + 1 + used + body])
                    at = head + 1 + used + body
                    break
        else:
            at = found + 1
    for index, token in enumerate(tokens):
        with open(os.path.join(folder, "token-%d.der" % index), "wb") as out:
            out.write(token)
        with open(os.path.join(folder, "token-%d.next" % index), "w") as out:
            out.write(hashlib.new(HASHES[hash_id], token).hexdigest())
    print(start)
    print(len(tokens))


if __name__ == "__main__":
    main()
