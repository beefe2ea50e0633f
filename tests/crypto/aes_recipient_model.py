#!/usr/bin/env python3
"""An independent model of a WinZip AES item opened by a recipient's key.

FIELD is the data of the item's extra field 0x0021: version 1, strength,
the CRC-32 of the item's AES header (salt and verifier), the recipient
count, then per recipient a 2-byte length, the SHA-1 of the recipient
key's SubjectPublicKeyInfo and the AES key and the HMAC key, each a key
blob (12-byte header, RSA block least significant byte first, PKCS #1
v1.5). ITEM is the item's stored data: salt, verifier, the data in AES
counter mode (little-endian block counter from 1) and 10 bytes of
HMAC-SHA1 over the encrypted data. The clear (still compressed) data goes
to standard output; exit status 1 on any check that fails.

usage: aes_recipient_model.py FIELD ITEM KEY.pem
"""
import hashlib
import hmac
import struct
import sys
import zlib

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


def fail(why):
    print(why, file=sys.stderr)
    sys.exit(1)


def unwrap(private, blob, k):
    if blob[:2] != b"\x01\x02" or struct.unpack_from("<I", blob, 8)[0] != 0xA400:
        fail("not a key blob")
    key = private.decrypt(blob[12:][::-1], padding.PKCS1v15())
    if len(key) != k:
        fail("key of the wrong length")
    return key


def main():
    field = open(sys.argv[1], "rb").read()
    item = open(sys.argv[2], "rb").read()
    private = serialization.load_pem_private_key(open(sys.argv[3], "rb").read(), None)
    spki = private.public_key().public_bytes(serialization.Encoding.DER,
                                             serialization.PublicFormat.SubjectPublicKeyInfo)
    wanted = hashlib.sha1(spki).digest()
    version, strength, check, count = struct.unpack_from("<HBIB", field, 0)
    if version != 1 or strength not in (1, 2, 3):
        fail("not a version 1 field")
    k = 8 * strength + 8
    header = item[:k // 2 + 2]
    if zlib.crc32(header) != check:
        fail("the field is not this item's")
    p = 8
    keys = None
    for _ in range(count):
        (length,) = struct.unpack_from("<H", field, p)
        entry = field[p + 2:p + 2 + length]
        p += 2 + length
        if entry[:20] == wanted:
            w = (length - 20) // 2
            keys = (unwrap(private, entry[20:20 + w], k), unwrap(private, entry[20 + w:], k))
            break
    if keys is None:
        fail("no entry for this key")
    aes_key, mac_key = keys
    data, code = item[len(header):-10], item[-10:]
    if not hmac.compare_digest(hmac.new(mac_key, data, hashlib.sha1).digest()[:10], code):
        fail("authentication code differs")
    ecb = Cipher(algorithms.AES(aes_key), modes.ECB()).encryptor()
    out = bytearray()
    for i in range(0, len(data), 16):
        stream = ecb.update(struct.pack("<Q", i // 16 + 1) + bytes(8))
        out += bytes(a ^ b for a, b in zip(data[i:i + 16], stream))
    sys.stdout.buffer.write(bytes(out))


if __name__ == "__main__":
    main()
