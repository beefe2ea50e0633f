# Writes the seeds of fuzz_tarlayers (a selector byte, 0 tar in gzip, 1 tar
# in bzip2, 2 plain tar, then the bytes) and fuzz_embedded (archives inside
# single archives) into the two folders given. The tar holds t/a.txt
# ("hello"), t/n.txt (seq 1 300) and the link t/l -> a.txt, made by
# python3's tarfile; the layers by its gzip and bz2 modules, the ZIP
# archives by its zipfile. One .tgz has a byte of a stored block changed,
# which only its trailer shows. The tgz-members seeds split the tar inside
# an entry into two gzip members: whole, with the last size changed, the
# last trailer cut to 4 bytes, and a second member of zero blocks after the
# tar's end whose CRC-32 is wrong.
import bz2, gzip, io, sys, tarfile, zipfile

def tar():
    buf = io.BytesIO()
    t = tarfile.open(fileobj=buf, mode='w', format=tarfile.GNU_FORMAT)
    for name, data in (('t/a.txt', b'hello\n'),
                       ('t/n.txt', ''.join('%d\n' % i for i in range(1, 301)).encode())):
        i = tarfile.TarInfo(name); i.size = len(data); t.addfile(i, io.BytesIO(data))
    i = tarfile.TarInfo('t/l'); i.type = tarfile.SYMTYPE; i.linkname = 'a.txt'; t.addfile(i)
    t.close()
    return buf.getvalue()

def zipped(name, data):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr(zipfile.ZipInfo(name, (2020, 1, 1, 0, 0, 0)), data, zipfile.ZIP_DEFLATED)
    return buf.getvalue()

def write(path, data):
    with open(path, 'wb') as f:
        f.write(data)

layers, embedded = sys.argv[1], sys.argv[2]
t = tar()
tgz = gzip.compress(t, 9, mtime=0)
stored = bytearray(gzip.compress(t, 0, mtime=0))
stored[stored.find(b'hello')] ^= 1
write(layers + '/tgz', b'\0' + tgz)
write(layers + '/tbz', b'\1' + bz2.compress(t, 9))
write(layers + '/tar', b'\2' + t)
write(layers + '/tgz-trailer', b'\0' + bytes(stored))
half = len(t) // 3
members = gzip.compress(t[:half], 9, mtime=0) + gzip.compress(t[half:], 9, mtime=0)
write(layers + '/tgz-members', b'\0' + members)
write(layers + '/tgz-members-isize', b'\0' + members[:-4] + bytes([members[-4] ^ 1]) + members[-3:])
write(layers + '/tgz-members-cut', b'\0' + members[:-4])
late = bytearray(gzip.compress(bytes(1024), 9, mtime=0))
late[-8] ^= 1
write(layers + '/tgz-late-member', b'\0' + tgz + bytes(late))
inner = zipped('t.tgz', tgz)
write(embedded + '/zip-tgz', inner)
write(embedded + '/zip-zip-tgz', zipped('inner.zip', inner))
write(embedded + '/tgz', tgz)
nest = zipped('x.txt', b'inner\n')
for n in range(10):
    nest = zipped('deep%d.zip' % n, nest)
write(embedded + '/deep', nest)
