#!/usr/bin/env python3
"""Cuts the signatures out of a signed ZIP archive as they are laid out.

usage: zip_signatures.py ARCHIVE FOLDER

Writes into FOLDER: store.der, the signer store of field 0x0014 (a PKCS#7
container); for each signed entry N (in directory order) entry-N.sig and
entry-N.dgst, the signature value in the byte order OpenSSL verifies and
the digest of the entry's data; central.sig and central.dgst for the
signature record in front of the central directory, over the directory's
bytes. Prints one line per signature: its file stem and digest name.
"""
import hashlib
import os
import struct
import sys
import zipfile

HASHES = {0x8004: "sha1", 0x800C: "sha256", 0x800D: "sha384", 0x800E: "sha512"}


def fields(extra):
    at = 0
    while at + 4 <= len(extra):
        fid, size = struct.unpack_from("<HH", extra, at)
        yield fid, extra[at + 4:at + 4 + size]
        at += 4 + size


def record(data):
    """(hash id, signature) of a signature record; RSA values are stored
    least significant byte first."""
    version, _, hash_id, id_length = struct.unpack_from("<BBHH", data, 0)
    assert version in (1, 2), version
    at = 6 + id_length
    (sig_length,) = struct.unpack_from("<H", data, at)
    return hash_id, data[at + 2:at + 2 + sig_length][::-1]


def central_directory(raw):
    end = raw.rfind(b"PK\x05\x06")
    size, offset = struct.unpack_from("<II", raw, end + 12)
    return offset, raw[offset:offset + size]


def main():
    archive, folder = sys.argv[1], sys.argv[2]
    os.makedirs(folder, exist_ok=True)
    raw = open(archive, "rb").read()
    offset, directory = central_directory(raw)

    def write(name, data):
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)

    # The central headers' extra fields, by entry.
    at = 0
    index = 0
    with zipfile.ZipFile(archive) as z:
        infos = z.infolist()
        while directory[at:at + 4] == b"PK\x01\x02":
            name_length, extra_length, comment_length = struct.unpack_from("<HHH", directory, at + 28)
            extra = directory[at + 46 + name_length:at + 46 + name_length + extra_length]
            info = infos[index]
            for fid, data in fields(extra):
                if fid == 0x0014:
                    write("store.der", data[2:])
                elif fid == 0x0015:
                    hash_id, signature = record(data)
                    digest = hashlib.new(HASHES[hash_id], z.read(info)).digest()
                    stem = "entry-%d" % index
                    write(stem + ".sig", signature)
                    write(stem + ".dgst", digest)
                    print(stem, HASHES[hash_id])
            at += 46 + name_length + extra_length + comment_length
            index += 1

    # The digital signature record ends where the directory begins.
    for start in range(offset - 6, max(offset - 0x100000, 0) - 1, -1):
        if raw[start:start + 4] != b"PK\x05\x05":
            continue
        (n,) = struct.unpack_from("<H", raw, start + 4)
        after = start + 6 + n
        if after == offset or (raw[after:after + 4] == b"PK\x04\x05" and
                               after + 8 + struct.unpack_from("<I", raw, after + 4)[0] == offset):
            hash_id, signature = record(raw[start + 6:after])
            write("central.sig", signature)
            write("central.dgst", hashlib.new(HASHES[hash_id], directory).digest())
            print("central", HASHES[hash_id])
            break


if __name__ == "__main__":
    main()
