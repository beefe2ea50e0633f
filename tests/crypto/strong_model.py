#!/usr/bin/env python3
"""An independent model of a strong-encrypted item under a passphrase.

Reads the item as the crypto tests store it (16-byte IV, u32 record size,
decryption-header record, encrypted data with the HMAC trailer in Format 4),
derives the keys, checks the verification block (and the MAC), and writes
the plain data to standard output. Only AES is modelled. Exit status 1 on
any check that fails.

usage: strong_model.py ITEM PASSPHRASE
"""
import hashlib
import hmac
import struct
import sys
import zlib

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

AES_OIDS = {
    0x660E: bytes.fromhex("608648016503040102"),
    0x660F: bytes.fromhex("608648016503040116"),
    0x6610: bytes.fromhex("60864801650304012a"),
}
HMAC_SHA256_OID = bytes.fromhex("2a864886f70d0209")


def fail(why):
    print(why, file=sys.stderr)
    sys.exit(1)


def cbc_decrypt(key, iv, data):
    d = Cipher(algorithms.AES(key), modes.CBC(iv)).decryptor()
    return d.update(data) + d.finalize()


def unpad(data):
    u = padding.PKCS7(128).unpadder()
    return u.update(data) + u.finalize()


def crypt_derive_key(h, n, force):
    """CryptDeriveKey from a SHA-1 value."""
    if not force and n <= len(h):
        return h[:n]
    b = h + bytes(64 - len(h))
    x1 = hashlib.sha1(bytes(c ^ 0x36 for c in b)).digest()
    x2 = hashlib.sha1(bytes(c ^ 0x5C for c in b)).digest()
    out = b""
    while len(out) < n:
        out += x1 if (len(out) // 20) % 2 == 0 else x2
    return out[:n]


def aes_unwrap(kek, wrapped, initial):
    """RFC 3394 unwrap with a given initial value."""
    ecb = Cipher(algorithms.AES(kek), modes.ECB())
    n = len(wrapped) // 8 - 1
    a = wrapped[:8]
    r = [wrapped[8 * (i + 1):8 * (i + 2)] for i in range(n)]
    d = ecb.decryptor()
    for j in range(5, -1, -1):
        for i in range(n, 0, -1):
            t = n * j + i
            a = (int.from_bytes(a, "big") ^ t).to_bytes(8, "big")
            b = d.update(a + r[i - 1])
            a, r[i - 1] = b[:8], b[8:]
    if a != initial:
        fail("key unwrap: initial value differs")
    return b"".join(r)


def main():
    item = open(sys.argv[1], "rb").read()
    password = sys.argv[2].encode()
    iv = item[:16]
    size = struct.unpack_from("<I", item, 16)[0]
    rec = item[20:20 + size]
    data = item[20 + size:]
    fmt, alg, bits, flags, erd_size = struct.unpack_from("<HHHHH", rec, 0)
    p = 10
    erd = rec[p:p + erd_size]
    p += erd_size
    (rcount,) = struct.unpack_from("<I", rec, p)
    p += 4
    if rcount:
        fail("recipients are not modelled")
    klen = bits // 8
    if fmt == 4:
        exponent, prf, salt_size = struct.unpack_from("<HHH", rec, p)
        p += 6
        salt = rec[p:p + salt_size]
        p += salt_size
        (mac_alg,) = struct.unpack_from("<H", rec, p)
        p += 2
        if prf != 0x800C or mac_alg != 0x800C:
            fail("only SHA-256 is modelled")
        method_key = hashlib.pbkdf2_hmac("sha256", password, salt, 2 ** (exponent + 10), klen)
        file_key = aes_unwrap(method_key, erd, iv[:8])
    else:
        method_key = crypt_derive_key(hashlib.sha1(password).digest(), klen, alg == 0x660E)
        rd = unpad(cbc_decrypt(method_key, iv, erd))
        file_key = crypt_derive_key(hashlib.sha1(iv + rd).digest(), klen, True)
    (vsize,) = struct.unpack_from("<H", rec, p)
    vdata = rec[p + 2:p + 2 + vsize]
    if fmt == 4:
        trailer = data[-38:]
        data = data[:-38]
        if trailer[:6] != b"PK\x01\x03\x20\x00":
            fail("no trailer")
        mac_key = hashlib.sha512(iv + file_key).digest()[:64]
        mac = hmac.new(mac_key, HMAC_SHA256_OID + AES_OIDS[alg] + vdata + data, hashlib.sha256).digest()
        if not hmac.compare_digest(mac, trailer[6:]):
            fail("MAC differs")
    plain = cbc_decrypt(file_key, iv, vdata + data)
    block, rest = plain[:vsize], plain[vsize:]
    if zlib.crc32(block[:-4]) != struct.unpack("<I", block[-4:])[0]:
        fail("verification block differs")
    sys.stdout.buffer.write(unpad(rest))


if __name__ == "__main__":
    main()
