# Packs split ZIP sets into the input of fuzz_zipsplit (the segment count
# less one, a 2-byte little-endian length for each segment but the last, then
# the segments) and writes the seeds into the folder given. The sets were
# made in the current folder from a tree t/ (a.txt: seq 1 300, b.bin: 700
# random bytes, c: "hi"): "zipdrive create -s 400 s.zip t" and
# "zip -fz z64.zip t/a.txt t/c".
import struct, sys

def pack(segments, out):
    head = bytes([len(segments) - 1])
    for s in segments[:-1]:
        head += struct.pack('<H', len(s))
    with open(out, 'wb') as f:
        f.write(head + b''.join(segments))

def read(name):
    with open(name, 'rb') as f:
        return f.read()

for out, names in (
    ('ours-4-segments', ['s.z01', 's.z02', 's.z03', 's.zip']),
    ('ours-missing-second', ['s.z01', None, 's.z03', 's.zip']),
    ('infozip-zip64-one', ['z64.zip']),
):
    segs = [read(n) if n else b'' for n in names]
    if None in names:
        # 0xFFFF leaves the segment out.
        head = bytes([len(segs) - 1])
        for n, s in zip(names[:-1], segs[:-1]):
            head += struct.pack('<H', 0xFFFF if n is None else len(s))
        open(sys.argv[1] + '/' + out, 'wb').write(head + b''.join(segs))
    else:
        pack(segs, sys.argv[1] + '/' + out)
