#!/usr/bin/python3
# inflate_diff_corpus.py OUT: the corpus for inflate_diff. Raw Deflate streams
# of files under /usr/include and /usr/lib/x86_64-linux-gnu and of made-up
# data, by python3's zlib at every level, window size, memory level and
# strategy; Deflate64 streams made by 7z; and 3,000 streams flipped, cut,
# random or with bytes appended. A fixed seed makes the same choices; the
# streams follow the files of the machine it runs on.
import glob, os, random, struct, subprocess, sys, tempfile, zipfile, zlib
random.seed(44)

def raw(data, level, wbits=-15, mem=8, strat=0):
    c = zlib.compressobj(level, zlib.DEFLATED, wbits, mem, strat)
    return c.compress(data) + c.flush()
inc = sorted(glob.glob('/usr/include/**/*.h', recursive=True))
libs = sorted(glob.glob('/usr/lib/x86_64-linux-gnu/*.so*'))
def sample(paths, n, maxsize):
    r = []
    for p in random.sample(paths, n):
        try:
            d = open(p, 'rb').read()
        except OSError:
            continue
        if len(d) > maxsize:
            s = random.randrange(0, len(d) - maxsize)
            d = d[s:s + maxsize]
        r.append(d)
    return r
texts = sample(inc, 60, 300000)
bins = sample([p for p in libs if os.path.isfile(p)], 30, 400000)
big = b''.join(texts)[:3000000]
special = [b'', b'a', b'a' * 100000, bytes(range(256)) * 300, random.randbytes(50000),
           b'ab' * 40000, (b'abc' * 7 + b'x') * 5000, b'\0' * 300000]
inputs = texts + bins + special + [big]
valid = []
strats = [zlib.Z_DEFAULT_STRATEGY, zlib.Z_FILTERED, zlib.Z_HUFFMAN_ONLY, zlib.Z_RLE, zlib.Z_FIXED]
for i, d in enumerate(inputs):
    level = i % 10
    valid.append(raw(d, level))
    valid.append(raw(d[:5000], (i * 3) % 10, -(9 + i % 7), 1 + i % 9, strats[i % 5]))
    valid.append(raw(d[:1500], 6, -15, 8, strats[(i + 2) % 5]))
# Deflate64 through 7z
scratch = tempfile.mkdtemp()
os.makedirs(scratch + '/d64')
for i, d in enumerate(inputs[:40] + special):
    open(scratch + '/d64/f%03d' % i, 'wb').write(d)
subprocess.run(['7z', 'a', '-tzip', '-mm=Deflate64', '-mx=9', scratch + '/d64.zip', scratch + '/d64/'],
               stdout=subprocess.DEVNULL, check=True)
zf = zipfile.ZipFile(scratch + '/d64.zip')
raw64 = open(scratch + '/d64.zip', 'rb').read()
for info in zf.infolist():
    if info.compress_type != 9: continue
    off = info.header_offset
    n, m = struct.unpack('<HH', raw64[off + 26:off + 30])
    s = off + 30 + n + m
    valid.append(raw64[s:s + info.compress_size])
# mutated, cut, random
bad = []
for k in range(3000):
    v = random.choice(valid)
    if len(v) > 60000: v = v[:60000]
    v = bytearray(v)
    kind = k % 4
    if kind == 0 and v:
        for _ in range(random.randint(1, 4)):
            j = random.randrange(len(v)); v[j] ^= 1 << random.randrange(8)
    elif kind == 1 and v:
        v = v[:random.randrange(len(v))]
    elif kind == 2:
        v = bytearray(random.randbytes(random.randint(1, 3000)))
    else:
        v += random.randbytes(random.randint(1, 40))
    bad.append(bytes(v))
allv = valid + bad
subprocess.run(['rm', '-rf', scratch], check=True)
with open(sys.argv[1], 'wb') as f:
    for v in allv:
        f.write(struct.pack('<I', len(v))); f.write(v)
print(len(valid), len(bad), sum(map(len, allv)))
