// A large file added with several threads is compressed in blocks joined into
// one deflate stream: every peer reads the entry back, python's raw inflater
// reads its data as one stream, and the one-thread archive stays as it was.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/VelborcHarness.h"
#include "tests/support/RunCommand.h"

namespace {

using velborc::Case;
using velborc::File;
using velborc::Outcome;
using velborc::Sandbox;

constexpr size_t kBlock = 1u << 20;  // the compressor's block size

// Text lines and binary records with repeats near and far, so that matches
// cross the block ends.
std::string makeData(size_t size, uint32_t seed) {
    std::string out;
    out.reserve(size);
    uint32_t s = seed * 2654435761u + 1;
    auto next = [&s] {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    };
    while (out.size() < size) {
        uint32_t const kind = next() % 4;
        if (kind == 0) {
            out += "line " + std::to_string(next() % 5000) + " of the log, status ok\n";
        } else if (kind == 1) {
            for (int i = 0; i < 16; ++i)
                out += static_cast<char>(next());
        } else if (out.size() > 40000) {
            size_t const back = 1 + next() % 40000;
            size_t const length = 3 + next() % 300;
            size_t const from = out.size() - back;
            for (size_t i = 0; i < length; ++i)
                out += out[from + i];
        }
    }
    out.resize(size);
    return out;
}

// Reads each entry's raw data out of the archive and inflates it with
// zlib's raw inflater (window bits -15) in one stream: it must end exactly
// at the entry's end and give the file's bytes.
constexpr char const* kRawInflate = R"(
import sys, zipfile, zlib, struct
archive = sys.argv[1]
with zipfile.ZipFile(archive) as z, open(archive, 'rb') as f:
    for info in z.infolist():
        if info.compress_type != zipfile.ZIP_DEFLATED:
            continue
        f.seek(info.header_offset)
        local = f.read(30)
        name_len, extra_len = struct.unpack('<HH', local[26:30])
        f.seek(info.header_offset + 30 + name_len + extra_len)
        raw = f.read(info.compress_size)
        d = zlib.decompressobj(-15)
        data = d.decompress(raw) + d.flush()
        assert d.eof and not d.unused_data, info.filename
        assert data == open(info.filename, 'rb').read(), info.filename
        print(info.filename, info.compress_type, len(raw), 'ok')
)";

class VelborcBlockDeflate : public testing::Test {
  protected:
    std::string shell(std::string const& command, int* status) {
        return testsupport::runShell("cd '" + box.dir().string() + "' && " + command + " 2>&1",
                                     status);
    }
    Outcome add(std::vector<std::string> args) { return box.run(Case{.args = std::move(args)}); }
    Sandbox box;
};

TEST_F(VelborcBlockDeflate, PeersReadLargeEntriesMadeInBlocks) {
    QZ_REQUIRE_PEER("unzip");
    QZ_REQUIRE_PEER("7z");
    QZ_REQUIRE_PEER("bsdtar");
    QZ_REQUIRE_PEER("python3");
    // Four blocks exactly, one byte past them, many blocks with a short last
    // one, and small files that stay whole.
    std::vector<File> const files = {
        {.path = "four.bin", .content = makeData(4 * kBlock, 1)},
        {.path = "past.bin", .content = makeData(4 * kBlock + 1, 2)},
        {.path = "many.bin", .content = makeData(9 * kBlock + 4321, 3)},
        {.path = "small.txt", .content = makeData(70000, 4)},
        {.path = "empty.txt", .content = ""},
    };
    for (File const& f : files)
        box.write(f);
    box.write({.path = "raw.py", .content = kRawInflate});
    for (std::string const level : {"1", "6", "9"}) {
        SCOPED_TRACE("level " + level);
        std::string const mt = "mt" + level + ".zip";
        std::string const one = "one" + level + ".zip";
        Outcome const made = add({"-add", "-silent", "-mt=4", "-level=" + level, mt, "four.bin",
                                  "past.bin", "many.bin", "small.txt", "empty.txt"});
        ASSERT_EQ(made.exitCode, 0) << made.output;
        Outcome const single = add({"-add", "-silent", "-level=" + level, one, "four.bin",
                                    "past.bin", "many.bin", "small.txt", "empty.txt"});
        ASSERT_EQ(single.exitCode, 0) << single.output;
        // The large entries took the block road: their data differs.
        EXPECT_NE(box.read(mt), box.read(one));

        int status = -1;
        std::string out = shell("unzip -t " + mt, &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find("No errors detected"), std::string::npos) << out;
        out = shell("7z t " + mt, &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find("Everything is Ok"), std::string::npos) << out;
        out = shell("/usr/bin/python3 -m zipfile -t " + mt, &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_EQ(out.find("corrupted"), std::string::npos) << out;
        out = shell("/usr/bin/python3 raw.py " + mt, &status);
        EXPECT_EQ(status, 0) << out;
        for (File const& f : files) {
            if (f.content.empty()) continue;
            std::string const copy = shell("bsdtar -xOf " + mt + " " + f.path, &status);
            EXPECT_EQ(status, 0) << f.path;
            EXPECT_TRUE(copy == f.content) << f.path << " as bsdtar extracts it";
        }
    }
}

}  // namespace
