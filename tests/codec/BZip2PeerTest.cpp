// The bzip2 streams against independent peers over files: python3's bz2 and
// the bzip2 tool both ways, also with concatenated streams.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "tests/codec/BZip2TestSupport.h"
#include "tests/codec/CodecTestSupport.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempFolder.h"

namespace {

using bzip2test::compress;
using bzip2test::extract;
using bzip2test::operator+;
using codectest::Bytes;
using codectest::makeMix;
using codectest::makeRandom;

// The string is built from a range, not from a C string, so zero bytes in the compressed data are
// kept.
void save(std::string const& name, Bytes const& bytes) {
    testsupport::writeFile(name, std::string(bytes.begin(), bytes.end()));
}

Bytes load(std::string const& name) {
    std::string const text = testsupport::readFile(name);
    return Bytes(text.begin(), text.end());
}

// The command goes through the shell, so quotes, pipes and && work in it. Only exit status 0
// counts as success, and for a pipeline that is the status of its last command.
bool run(std::string const& command) {
    return std::system(command.c_str()) == 0;
}

TEST(BZip2PeerTest, Python3Bz2BothWays) {
    // A missing peer skips the test instead of failing it, so the suite also runs on machines
    // without the tool.
    if (!testsupport::onPath("python3")) GTEST_SKIP() << "python3 is not installed";
    testsupport::TempFolder dir("bz2test");
    Bytes const data = makeMix(180000, 16);
    save(dir.path("data"), data);
    save(dir.path("ours.bz2"), compress(data, 1));
    // Ours read by python3.
    ASSERT_TRUE(
        run("python3 -c 'import bz2,sys; d=bz2.decompress(open(sys.argv[1],\"rb\").read());"
            " sys.exit(d != open(sys.argv[2],\"rb\").read())' " +
            dir.path("ours.bz2") + " " + dir.path("data")));
    // python3's, at two levels and concatenated, read by us.
    ASSERT_TRUE(
        run("python3 -c 'import bz2,sys; d=open(sys.argv[1],\"rb\").read();"
            " open(sys.argv[2],\"wb\").write(bz2.compress(d,9)+bz2.compress(d[:777],1))' " +
            dir.path("data") + " " + dir.path("theirs.bz2")));
    // The second stream holds only the first 777 bytes, so the expected result is 180777 bytes
    // long. Stopping after the first stream would leave 180000.
    Bytes const expected = data + Bytes(data.begin(), data.begin() + 777);
    EXPECT_TRUE(extract(load(dir.path("theirs.bz2"))) == expected);
    EXPECT_TRUE(extract(load(dir.path("theirs.bz2")), 1, {3}) == expected);
}

TEST(BZip2PeerTest, Bzip2ToolBothWays) {
    if (!testsupport::onPath("bzip2")) GTEST_SKIP() << "the bzip2 tool is not installed";
    testsupport::TempFolder dir("bz2test");
    Bytes const a = makeMix(230000, 17);
    Bytes const b = makeRandom(40000, 18);
    save(dir.path("a"), a);
    save(dir.path("b"), b);
    // Ours tested and read by the tool, also concatenated.
    save(dir.path("oa.bz2"), compress(a, 2));
    save(dir.path("ob.bz2"), compress(b, 9, 333));
    // This checks each file by itself first, so a failure in the joined read below points at the
    // joining.
    ASSERT_TRUE(run("bzip2 -t " + dir.path("oa.bz2") + " " + dir.path("ob.bz2")));
    // The shell reports the status of bzip2 here, not that of cat, so a decoding error fails the
    // assertion.
    ASSERT_TRUE(run("cat " + dir.path("oa.bz2") + " " + dir.path("ob.bz2") + " | bzip2 -dc > " +
                    dir.path("ours.out")));
    EXPECT_TRUE(load(dir.path("ours.out")) == a + b);
    // The tool's read by us, also concatenated with cat.
    ASSERT_TRUE(run("bzip2 -k -1 " + dir.path("a") + " && bzip2 -k -9 " + dir.path("b")));
    // The tool names its output by appending .bz2 to the input name, and -k keeps the originals.
    // The files are joined with nothing between them, so the reader has to find the start of the
    // second stream by itself.
    ASSERT_TRUE(
        run("cat " + dir.path("a.bz2") + " " + dir.path("b.bz2") + " > " + dir.path("ab.bz2")));
    EXPECT_TRUE(extract(load(dir.path("a.bz2"))) == a);
    EXPECT_TRUE(extract(load(dir.path("ab.bz2")), 4096, {1000}) == a + b);
}

}  // namespace
