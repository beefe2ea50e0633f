#!/usr/bin/env python3
"""An independent model writer of a ZIP archive with one entry under strong
encryption by passphrase (AES only), Format 3 or Format 4, for the reader's
tests: no free tool writes such entries.

Entry data: u16 IV size, IV, u32 record size, the decryption-header record
(Format, algorithm, key bits, flags, encrypted random data, no recipients,
[Format 4: iteration exponent, PRF, salt, MAC algorithm], verification data),
then the encrypted data (CBC, PKCS #7 padding, the chain going on from the
verification data), in Format 4 followed by "PK\\1\\3", u16 32 and the
HMAC-SHA-256 over the encrypted bytes.

Format 3 keys: the method key from SHA-1 of the passphrase (CryptDeriveKey),
the random data encrypted under it; the file key from SHA-1(IV || random
data). Format 4: the method key by PBKDF2-HMAC-SHA-256 with 2^(e+10)
iterations; a random file key wrapped by RFC 3394 with the IV's first eight
bytes as initial value; the MAC key from SHA-512(IV || file key).

usage: strong_zip_writer.py OUT.zip NAME DATAFILE PASSPHRASE FORMAT BITS
           [--deflate] [--damage KIND]
KIND: cut-prefix, record-size-0, record-size-huge, iv-size-huge, format-5,
refused-flags, certificate-only, exponent-21, tamper-verify, tamper-data,
tamper-mac, cut-trailer, empty-body.
"""
import hashlib
import hmac
import os
import struct
import sys
import zlib

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

# The key derivation of the model reader, which the crypto tests check.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "crypto"))
from strong_model import crypt_derive_key  # noqa: E402

ALG = {128: 0x660E, 192: 0x660F, 256: 0x6610}
AES_OIDS = {
    0x660E: bytes.fromhex("608648016503040102"),
    0x660F: bytes.fromhex("608648016503040116"),
    0x6610: bytes.fromhex("60864801650304012a"),
}
HMAC_SHA256_OID = bytes.fromhex("2a864886f70d0209")
SHA256 = 0x800C


def pad(data):
    p = padding.PKCS7(128).padder()
    return p.update(data) + p.finalize()


def cbc(key, iv, data):
    e = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    return e.update(data) + e.finalize()


def aes_wrap(kek, key, initial):
    """RFC 3394 wrap with a given initial value."""
    ecb = Cipher(algorithms.AES(kek), modes.ECB()).encryptor()
    n = len(key) // 8
    a = initial
    r = [key[8 * i:8 * (i + 1)] for i in range(n)]
    for j in range(6):
        for i in range(n):
            b = ecb.update(a + r[i])
            t = n * j + i + 1
            a = (int.from_bytes(b[:8], "big") ^ t).to_bytes(8, "big")
            r[i] = b[8:]
    return a + b"".join(r)


def entry_blob(plain, password, fmt, bits, damage):
    alg = ALG[bits]
    klen = bits // 8
    iv = os.urandom(16)
    flags = 1
    if damage == "refused-flags":
        flags = 0x8001
    if damage == "certificate-only":
        flags = 2
    rec = b""
    if fmt == 4:
        exponent = 21 if damage == "exponent-21" else 4
        salt = os.urandom(32)
        method_key = hashlib.pbkdf2_hmac("sha256", password, salt, 2 ** (min(exponent, 4) + 10),
                                         klen)
        file_key = os.urandom(klen)
        erd = aes_wrap(method_key, file_key, iv[:8])
        tail = struct.pack("<HHH", exponent, SHA256, len(salt)) + salt if flags & 1 else b""
        tail += struct.pack("<H", SHA256)
    else:
        method_key = crypt_derive_key(hashlib.sha1(password).digest(), klen, alg == 0x660E)
        rd = os.urandom(16)
        erd = cbc(method_key, iv, pad(rd))
        file_key = crypt_derive_key(hashlib.sha1(iv + rd).digest(), klen, True)
        tail = b""
    random = os.urandom(12)
    block = random + struct.pack("<I", zlib.crc32(random))
    # An older writer left an empty plain text without its padding block.
    body = b"" if damage == "empty-body" and not plain else pad(plain)
    cipher = cbc(file_key, iv, block + body)
    vdata, data = cipher[:16], cipher[16:]
    if damage == "tamper-verify":
        vdata = bytes([vdata[0] ^ 1]) + vdata[1:]
    record_fmt = 5 if damage == "format-5" else fmt
    rec = (struct.pack("<HHHHH", record_fmt, alg, bits, flags, len(erd)) + erd +
           struct.pack("<I", 0) + tail + struct.pack("<H", len(vdata)) + vdata)
    trailer = b""
    if fmt == 4:
        mac_key = hashlib.sha512(iv + file_key).digest()[:64]
        mac = hmac.new(mac_key, HMAC_SHA256_OID + AES_OIDS[alg] + vdata + data,
                       hashlib.sha256).digest()
        trailer = b"PK\x01\x03" + struct.pack("<H", len(mac)) + mac
    if damage == "tamper-data":
        i = len(data) // 2
        data = data[:i] + bytes([data[i] ^ 0x10]) + data[i + 1:]
    if damage == "tamper-mac":
        trailer = trailer[:-5] + bytes([trailer[-5] ^ 1]) + trailer[-4:]
    if damage == "cut-trailer":
        trailer = trailer[:10]
    iv_size = 0xFFFF if damage == "iv-size-huge" else len(iv)
    rec_size = {"record-size-0": 0, "record-size-huge": 0x7FFFFFFF}.get(damage, len(rec))
    blob = struct.pack("<H", iv_size) + iv + struct.pack("<I", rec_size) + rec + data + trailer
    if damage == "cut-prefix":
        blob = blob[:10]
    return blob


def main():
    out, name, datafile, password, fmt, bits = sys.argv[1:7]
    options = sys.argv[7:]
    deflate = "--deflate" in options
    damage = options[options.index("--damage") + 1] if "--damage" in options else ""
    raw = open(datafile, "rb").read()
    method = 8 if deflate else 0
    if deflate:
        c = zlib.compressobj(6, zlib.DEFLATED, -15)
        payload = c.compress(raw) + c.flush()
    else:
        payload = raw
    blob = entry_blob(payload, password.encode(), int(fmt), int(bits), damage)
    crc = zlib.crc32(raw)
    extra_data = struct.pack("<HHHHI", 2, ALG[int(bits)], int(bits), 1, 0)
    extra = struct.pack("<HH", 0x0017, len(extra_data)) + extra_data
    name_bytes = name.encode()
    version = 51
    flags = 0x0041
    dos_time, dos_date = 0x6000, 0x5A21
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, version, flags, method, dos_time, dos_date,
                        crc, len(blob), len(raw), len(name_bytes), len(extra))
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x0300 | version, version, flags,
                          method, dos_time, dos_date, crc, len(blob), len(raw), len(name_bytes),
                          len(extra), 0, 0, 0, 0o100644 << 16, 0)
    head = local + name_bytes + extra + blob
    directory = central + name_bytes + extra
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(directory), len(head), 0)
    with open(out, "wb") as f:
        f.write(head + directory + end)


main()
