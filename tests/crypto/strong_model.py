#!/usr/bin/env python3
"""An independent model of a strong-encrypted item.

Reads the item as the crypto tests store it (16-byte IV, u32 record size,
decryption-header record, encrypted data with the HMAC trailer in Format 4),
derives the keys, checks the verification block (and the MAC), and writes
the plain data to standard output. AES (Formats 3 and 4) and 3DES-168
(Format 3) are modelled. With --zip, ITEM is the stored data of a ZIP
entry: the same behind a 2-byte IV size. With --key, the method key comes
from the recipient list instead of a passphrase: the entry whose key hash
is the SHA-1 of the private key's SubjectPublicKeyInfo, its RSA block
stored least significant byte first, OAEP (SHA-1) unless flag 0x100 asks
for PKCS #1 v1.5. Exit status 1 on any check that fails.

usage: strong_model.py [--zip] ITEM PASSPHRASE
       strong_model.py [--zip] --key KEY.pem ITEM
"""
import hashlib
import hmac
import struct
import sys
import zlib

from cryptography.hazmat.primitives import hashes, padding, serialization
from cryptography.hazmat.primitives.asymmetric import padding as rsa_padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES
except ImportError:
    TripleDES = algorithms.TripleDES

AES_OIDS = {
    0x660E: bytes.fromhex("608648016503040102"),
    0x660F: bytes.fromhex("608648016503040116"),
    0x6610: bytes.fromhex("60864801650304012a"),
}
HMAC_SHA256_OID = bytes.fromhex("2a864886f70d0209")


def fail(why):
    print(why, file=sys.stderr)
    sys.exit(1)


TRIPLE_DES_168 = 0x6603


def cipher_of(alg, key):
    return TripleDES(key) if alg == TRIPLE_DES_168 else algorithms.AES(key)


def cbc_decrypt(key, iv, data, alg=0x660E):
    c = cipher_of(alg, key)
    d = Cipher(c, modes.CBC(iv[:c.block_size // 8])).decryptor()
    return d.update(data) + d.finalize()


def unpad(data, alg=0x660E):
    u = padding.PKCS7(64 if alg == TRIPLE_DES_168 else 128).unpadder()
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


def recipient_key(entries, key_file, flags):
    """The method key from the entry of the recipient list for key_file."""
    private = serialization.load_pem_private_key(open(key_file, "rb").read(), None)
    spki = private.public_key().public_bytes(serialization.Encoding.DER,
                                             serialization.PublicFormat.SubjectPublicKeyInfo)
    wanted = hashlib.sha1(spki).digest()
    for entry in entries:
        if entry[:20] != wanted:
            continue
        blob = entry[20:]
        if blob[:2] != b"\x01\x02" or struct.unpack_from("<I", blob, 8)[0] != 0xA400:
            fail("not a key blob")
        block = blob[12:][::-1]
        if flags & 0x100:
            pad = rsa_padding.PKCS1v15()
        else:
            pad = rsa_padding.OAEP(mgf=rsa_padding.MGF1(hashes.SHA1()), algorithm=hashes.SHA1(),
                                   label=None)
        return private.decrypt(block, pad)
    fail("no recipient entry for this key")


def main():
    args = sys.argv[1:]
    zipped = args[:1] == ["--zip"]
    if zipped:
        args = args[1:]
    key_file = None
    if args[:1] == ["--key"]:
        key_file = args[1]
        args = args[2:]
    item = open(args[0], "rb").read()
    password = None if key_file else args[1].encode()
    sys.stdout.buffer.write(decrypt(item, password, key_file, zipped))


def decrypt(item, password, key_file, zipped):
    """The plain data of an item (a ZIP entry's stored data when zipped)."""
    if zipped:
        if struct.unpack_from("<H", item, 0)[0] != 16:
            fail("IV size is not 16")
        item = item[2:]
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
    entries = []
    if rcount:
        hash_alg, hash_size = struct.unpack_from("<HH", rec, p)
        p += 4
        if hash_alg != 0x8004 or hash_size != 20:
            fail("only SHA-1 key hashes are modelled")
        for _ in range(rcount):
            (esize,) = struct.unpack_from("<H", rec, p)
            entries.append(rec[p + 2:p + 2 + esize])
            p += 2 + esize
    if key_file and not flags & 2:
        fail("the header takes no certificate")
    klen = 24 if alg == TRIPLE_DES_168 else bits // 8
    if fmt == 4:
        if flags & 1:
            exponent, prf, salt_size = struct.unpack_from("<HHH", rec, p)
            p += 6
            salt = rec[p:p + salt_size]
            p += salt_size
        (mac_alg,) = struct.unpack_from("<H", rec, p)
        p += 2
        if mac_alg != 0x800C or (flags & 1 and prf != 0x800C):
            fail("only SHA-256 is modelled")
        if key_file:
            method_key = recipient_key(entries, key_file, flags)
        else:
            method_key = hashlib.pbkdf2_hmac("sha256", password, salt, 2 ** (exponent + 10), klen)
        file_key = aes_unwrap(method_key, erd, iv[:8])
    else:
        if key_file:
            method_key = recipient_key(entries, key_file, flags)
        else:
            method_key = crypt_derive_key(hashlib.sha1(password).digest(), klen, alg == 0x660E)
        rd = unpad(cbc_decrypt(method_key, iv, erd, alg), alg)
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
    plain = cbc_decrypt(file_key, iv, vdata + data, alg)
    block, rest = plain[:vsize], plain[vsize:]
    if zlib.crc32(block[:-4]) != struct.unpack("<I", block[-4:])[0]:
        fail("verification block differs")
    return unpad(rest, alg)


if __name__ == "__main__":
    main()
