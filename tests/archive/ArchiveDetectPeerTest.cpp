// Format detection on files that independent tools write, made at test time:
// each row makes its file with the tool, then detects it by name (the file
// opened by detection), as a stream with the name, and as a stream without a
// name, and checks the type and the ZIP detail flags. A missing tool skips
// its row with a message.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "archive/FileFormat.h"
#include "foundation/fs/FileStream.h"
#include "foundation/object/QzString.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestText.h"

namespace {

using testsupport::onPath;
using testsupport::readFile;
using testsupport::runProgram;
using testsupport::Streams;
using testsupport::TempFolder;
using testsupport::widen;
using testsupport::writeFile;

// What detection returns for content or names it does not recognise. It differs from every format
// number in the table, so a row can expect it by name, without a name, or both.
constexpr int32_t kUnknown = 0xff;

// The folder a row works in, with the inputs the tools archive.
struct Workspace {
    // Declared first because members are initialised in declaration order: notes and big call
    // folder.path() in their own initialisers.
    TempFolder folder;
    std::string notes = folder.path("notes.txt");  // a page of text
    std::string big = folder.path("big.bin");      // 200000 bytes that do not compress

    // The text grows by whole lines until it holds at least 4000 bytes, so the last line is never
    // cut: 106 lines, 4024 bytes.
    Workspace() {
        std::string text;
        for (int i = 0; text.size() < 4000; ++i)
            text += "line " + std::to_string(i) + " of the notes, with some words\n";
        writeFile(notes, text);
        // Incompressible input keeps the archive about as long as the file, which the split rows
        // rely on: at 64 KiB a segment, 200000 bytes need four segments (3 * 65536 = 196608 is too
        // little).
        auto const b = testsupport::patternBytes(200000, 7);
        writeFile(big, std::string(b.begin(), b.end()));
    }
    std::string path(std::string const& name) const { return folder.path(name); }

    // Runs the tool; false when it fails.
    bool run(std::vector<std::string> const& args, Streams const& streams = {},
             std::vector<std::string> const& env = {}) const {
        // A copy, because the caller's streams are const. Only empty fields get a default; an
        // empty input name is passed on as it is. The error output goes to tool.err, which the
        // test body quotes when the row fails.
        Streams s = streams;
        if (s.out.empty()) s.out = "/dev/null";
        if (s.err.empty()) s.err = folder.path("tool.err");
        // Any exit status but 0 counts as failure, so a tool that only warns through its status
        // fails its row too.
        return runProgram(args, s, env).status == 0;
    }
    // Runs the tool with its standard output into the named file.
    bool runTo(std::string const& out, std::vector<std::string> const& args,
               std::string const& in = "") const {
        // The fields are input, output, error output. The empty last one makes run() choose
        // tool.err.
        return run(args, {in, path(out), ""});
    }
};

// One tool, one file and the three ways of detecting it. The expected values differ where a file
// name tells more than the bytes do.
struct Row {
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores only.
    char const* label;
    // An empty list means the row needs no tool and cannot be skipped.
    std::vector<char const*> tools;  // needed on PATH
    std::function<bool(Workspace const&)> make;
    // Not always the name handed to the tool: zip is told split.zip but also writes split.z01, and
    // 7z adds .001 to vol.7z.
    char const* file;  // the file to detect, in the workspace
    // A tar inside a compressed file carries the compression in the second byte and tar in the
    // first: gzip is 3 and tar 4, so tar inside gzip is 0x304; with bzip2, which is 1, it is
    // 0x104.
    int32_t type;      // by name
    uint32_t flags;    // detail flags by name
    int32_t unnamed;   // as a stream without a name
};

// The xxencoding of a file, by python3: uuencode lines mapped to the
// xxencode alphabet.
char const kXxencode[] = R"(import binascii, sys
xx = b"+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
data = open(sys.argv[1], "rb").read()
out = [b"begin 644 notes.txt"]
for i in range(0, len(data), 45):
    uu = binascii.b2a_uu(data[i:i + 45]).rstrip(b"\n")
    out.append(bytes(xx[(c - 32) & 63] for c in uu))
out += [b"+", b"end", b""]
open(sys.argv[2], "wb").write(b"\n".join(out))
)";

// Both gpg and gpgconf must get the same home, or the kill would reach another agent than the one
// this row started. It also keeps the user's own keyring out of the test.
std::vector<std::string> gpgEnv(Workspace const& w) {
    return {"GNUPGHOME=" + w.path("gnupg")};
}

// Encrypts the notes with a passphrase only (-c), so no key has to exist in the new home.
bool gpgEncrypt(Workspace const& w, std::string const& out, bool armour) {
    std::filesystem::create_directory(w.path("gnupg"));
    // Sets mode 0700; gpg complains about a home that others can access.
    std::filesystem::permissions(w.path("gnupg"), std::filesystem::perms::owner_all);
    // Batch mode with loopback pinentry takes the passphrase from the command line, so that no
    // prompt can block the test.
    std::vector<std::string> args = {"gpg",          "--batch", "--quiet",
                                     "--passphrase", "x",       "--pinentry-mode",
                                     "loopback",     "-o",      w.path(out)};
    if (armour) args.push_back("--armor");
    args.push_back("-c");
    args.push_back(w.notes);
    // The result is kept before the agent is stopped, so that the row depends on the encryption
    // alone and not on how gpgconf ends.
    bool const ok = w.run(args, {}, gpgEnv(w));
    // The agent gpg started for this home ends with it.
    w.run({"gpgconf", "--kill", "gpg-agent"}, {}, gpgEnv(w));
    return ok;
}

// The suite is instantiated during static initialisation and asks for the table's size then. A
// static inside the function is built on that first call, whatever the order of the other globals,
// and the returned reference stays valid for the tests.
std::vector<Row> const& rows() {
    static std::vector<Row> const table = {
        {"zip",
         {"zip"},
         [](Workspace const& w) {
             return w.run({"zip", "-q", "-j", w.path("a.zip"), w.notes});
         },
         "a.zip",
         0,
         0,
         0},
        {"zip_split_last_segment",
         {"zip"},
         [](Workspace const& w) {
             // zip leaves the central directory and the end record in split.zip, the last segment.
             // That record names a segment other than 0, which is what sets OtherSegment.
             return w.run({"zip", "-q", "-j", "-s", "64k", w.path("split.zip"), w.big});
         },
         "split.zip",
         0,
         QzDetect::OtherSegment,
         0},
        {"zip_split_first_segment",
         {"zip"},
         [](Workspace const& w) {
             // The same command, but the first segment is detected. It has no end record to read
             // details from, hence flags 0; the split marker at its start is enough for type 0.
             return w.run({"zip", "-q", "-j", "-s", "64k", w.path("split.zip"), w.big});
         },
         "split.z01",
         0,
         0,
         0},
        {"zip_zip64",
         {"zip"},
         [](Workspace const& w) {
             // -fz forces ZIP64 records even for a small file. The 45 expected in the flags is the
             // version needed to extract, 4.5, taken from the ZIP64 end record.
             return w.run({"zip", "-q", "-j", "-fz", w.path("z64.zip"), w.notes});
         },
         "z64.zip",
         0,
         45,
         0},
        // A comment holding the end record's signature: the real record is
        // the one that agrees with the file, on segment 0.
        {"zip_comment_with_signature",
         {"zip"},
         [](Workspace const& w) {
             writeFile(w.path("comment.txt"), "made by PK\x05\x06 signature bytes, as text\n");
             // -z reads the archive comment from standard input, so the comment file is passed as
             // the input stream.
             return w.run({"zip", "-q", "-j", "-z", w.path("c.zip"), w.notes},
                          {w.path("comment.txt"), "", ""});
         },
         "c.zip",
         0,
         0,
         0},
        {"tar",
         {"tar"},
         [](Workspace const& w) {
             return w.run({"tar", "cf", w.path("a.tar"), w.notes});
         },
         "a.tar",
         4,
         0,
         4},
        {"tar_empty",
         {"tar"},
         [](Workspace const& w) {
             // An empty list of names gives an archive of zero blocks only, 20 * 512 = 10240
             // bytes. The comparison makes the row fail as a tool failure if tar wrote anything
             // else, before detection is judged.
             return w.run({"tar", "cf", w.path("empty.tar"), "-T", "/dev/null"}) &&
                    readFile(w.path("empty.tar")) == std::string(10240, '\0');
         },
         "empty.tar",
         4,
         0,
         4},
        {"tar_gzip",
         {"tar", "gzip"},
         [](Workspace const& w) {
             // tar feeds gzip through a pipe, so the gzip header stores no file name. Only the
             // name .tar.gz tells of the tar; without it the answer is plain gzip, 3.
             return w.run({"tar", "czf", w.path("a.tar.gz"), w.notes});
         },
         "a.tar.gz",
         0x304,
         0,
         3},
        {"tar_gzip_tgz",
         {"tar", "gzip"},
         [](Workspace const& w) {
             return w.run({"tar", "czf", w.path("a.tgz"), w.notes});
         },
         "a.tgz",
         0x304,
         0,
         3},
        {"tar_bzip2",
         {"tar", "bzip2"},
         [](Workspace const& w) {
             // The bzip2 format has no field for a file name, so without a name the stream can
             // only be bzip2.
             return w.run({"tar", "cjf", w.path("a.tar.bz2"), w.notes});
         },
         "a.tar.bz2",
         0x104,
         0,
         1},
        {"gzip",
         {"gzip"},
         [](Workspace const& w) {
             // The header stores notes.txt, which does not end in .tar, so the type stays 3.
             return w.runTo("notes.gz", {"gzip", "-c", w.notes});
         },
         "notes.gz",
         3,
         0,
         3},
        // gzip keeps the tar's name in its header: tar inside gzip even
        // without a telling file name.
        {"gzip_of_a_tar",
         {"tar", "gzip"},
         [](Workspace const& w) {
             // gzip must be given the file itself and not a pipe: only then does b.tar stand in
             // the header, which makes even the unnamed stream 0x304.
             return w.run({"tar", "cf", w.path("b.tar"), w.notes}) &&
                    w.runTo("b.gz", {"gzip", "-c", w.path("b.tar")});
         },
         "b.gz",
         0x304,
         0,
         0x304},
        {"bzip2",
         {"bzip2"},
         [](Workspace const& w) {
             return w.runTo("notes.bz2", {"bzip2", "-c", w.notes});
         },
         "notes.bz2",
         1,
         0,
         1},
        {"bzip2_tbz",
         {"tar", "bzip2"},
         [](Workspace const& w) {
             return w.run({"tar", "cf", w.path("c.tar"), w.notes}) &&
                    w.runTo("c.tbz", {"bzip2", "-c", w.path("c.tar")});
         },
         "c.tbz",
         0x104,
         0,
         1},
        {"compress",
         {"compress"},
         [](Workspace const& w) {
             return w.runTo("notes.Z", {"compress", "-c", w.notes});
         },
         "notes.Z",
         19,
         0,
         19},
        {"7z",
         {"7z"},
         [](Workspace const& w) {
             return w.run({"7z", "a", "-bd", w.path("a.7z"), w.notes});
         },
         "a.7z",
         21,
         0,
         21},
        {"7z_volumes",
         {"7z"},
         [](Workspace const& w) {
             // 200000 incompressible bytes do not fit one volume of 100 KiB, so the archive is
             // really split. The first volume begins with the 7z signature and needs no name.
             return w.run({"7z", "a", "-bd", "-v100k", w.path("vol.7z"), w.big});
         },
         "vol.7z.001",
         21,
         0,
         21},
        {"arj",
         {"arj"},
         [](Workspace const& w) {
             return w.run({"arj", "a", "-y", w.path("a.arj"), w.notes});
         },
         "a.arj",
         10,
         0,
         10},
        {"uuencode",
         {"uuencode"},
         [](Workspace const& w) {
             // The second argument is the name written into the begin line, not a file to read.
             return w.runTo("notes.uue", {"uuencode", w.notes, "notes.txt"});
         },
         "notes.uue",
         11,
         0,
         11},
        // A Base64 body has lower-case letters, which alone would read as
        // xxencode.
        {"uuencode_base64",
         {"uuencode"},
         [](Workspace const& w) {
             return w.runTo("notes64.uue", {"uuencode", "-m", w.notes, "notes.txt"});
         },
         "notes64.uue",
         11,
         0,
         11},
        {"xxencode",
         {"python3"},
         [](Workspace const& w) {
             // The script turns each uuencode character c into index (c - 32) & 63 of the xxencode
             // alphabet. A full line of 45 bytes starts with M in uuencode: 77 - 32 = 45, which is
             // h in xxencode. Space and backquote both give index 0, a plus sign.
             writeFile(w.path("xx.py"), kXxencode);
             return w.run({"python3", w.path("xx.py"), w.notes, w.path("notes.xxe")});
         },
         "notes.xxe",
         12,
         0,
         12},
        // macutils writes a banner line of its own, not the BinHex 4.0 one
        // that detection looks for.
        {"binhex_as_written",
         {"binhex"},
         [](Workspace const& w) {
             return w.runTo("notes.hqx", {"binhex", "-d", w.notes});
         },
         "notes.hqx",
         kUnknown,
         0,
         kUnknown},
        {"binhex_with_the_standard_banner",
         {"binhex"},
         [](Workspace const& w) {
             if (!w.runTo("raw.hqx", {"binhex", "-d", w.notes})) return false;
             std::string body = readFile(w.path("raw.hqx"));
             // Cuts off the tool's first line but keeps its line break, so the standard banner can
             // be put straight in front. The output must contain a line break: substr() throws
             // when find() finds none.
             body = body.substr(body.find('\n'));
             writeFile(w.path("std.hqx"), "(This file must be converted with BinHex 4.0)" + body);
             return true;
         },
         "std.hqx",
         14,
         0,
         14},
        {"gpg_binary",
         {"gpg", "gpgconf"},
         [](Workspace const& w) { return gpgEncrypt(w, "notes.gpg", false); },
         "notes.gpg",
         25,
         0,
         kUnknown},
        {"gpg_armour",
         {"gpg", "gpgconf"},
         [](Workspace const& w) { return gpgEncrypt(w, "notes.asc", true); },
         "notes.asc",
         25,
         0,
         kUnknown},
        // No tool here writes these; their headers are made by hand.
        {"lha_header",
         {},
         [](Workspace const& w) {
             // The length is given because the header contains zero bytes. 27 bytes are spelled
             // out and the 28th is the literal's own terminating zero. The method stands at offset
             // 2, and the packed size of 0x10 matches the sixteen bytes of x appended below.
             std::string h(
                 "\x22\x00-lh5-\x10\x00\x00\x00\x20\x00\x00\x00\x00\x00\x00\x00\x20\x01"
                 "\x05notes",
                 28);
             writeFile(w.path("a.lzh"), h + std::string(16, 'x'));
             return true;
         },
         "a.lzh",
         9,
         0,
         9},
        {"rar_signature",
         {},
         [](Workspace const& w) {
             // The eighth byte of the signature is zero; without the explicit length the string
             // would end before it.
             writeFile(w.path("a.rar"),
                       std::string("Rar!\x1A\x07\x01\x00", 8) + std::string(32, '\0'));
             return true;
         },
         "a.rar",
         8,
         0,
         8},
    };
    return table;
}

// The parameter is an index into rows(), from which the test body and the name generator both
// fetch the row.
class ArchiveDetectPeer : public testing::TestWithParam<size_t> {
  protected:
};

TEST_P(ArchiveDetectPeer, DetectsWhatTheToolWrote) {
    Row const& row = rows()[GetParam()];
    // The check comes before the workspace is made, so a skipped row leaves nothing behind.
    // GTEST_SKIP returns from the test at the first missing tool.
    for (char const* tool : row.tools)
        if (!onPath(tool)) GTEST_SKIP() << tool << " is not installed (test.sh installs it)";
    // Each row gets a folder of its own, so two rows may both write split.zip.
    Workspace w;
    ASSERT_TRUE(row.make(w)) << row.label << ": the tool failed: " << readFile(w.path("tool.err"));
    std::wstring const name = widen(w.path(row.file));

    FileFormat byName;
    // A null stream makes detection open the file by its name.
    EXPECT_EQ(byName.getFormat(true, name.c_str(), QZ_COUNT_ALL, nullptr), row.type);
    EXPECT_EQ(byName.detailFlags, row.flags);
    // None of the rows writes an encrypted central directory, so the method must stay 0
    // throughout.
    EXPECT_EQ(byName.encryptMethod, 0u);

    QzPtr<QzStream> stream = qzCreateFileStream(name.c_str(), 1, 1, 3, nullptr, nullptr, 0);
    // A new object for each way of detecting: the detail fields keep their values until a later
    // ZIP result, so a reused one could pass with the flags of the call before.
    FileFormat named;
    EXPECT_EQ(named.getFormat(true, name.c_str(), QZ_COUNT_ALL, stream.get()), row.type);
    EXPECT_EQ(named.detailFlags, row.flags);
    FileFormat unnamed;
    // The stream comes straight from the named detection without being rewound, so the result must
    // not depend on where it stands.
    EXPECT_EQ(unnamed.getFormat(false, nullptr, 0, stream.get()), row.unnamed);
}

// The end of Range is exclusive, so the indices run from 0 to the last row. A new row needs no
// change here.
INSTANTIATE_TEST_SUITE_P(Tools, ArchiveDetectPeer, testing::Range<size_t>(0, rows().size()),
                         [](testing::TestParamInfo<size_t> const& info) {
                             return std::string(rows()[info.param].label);
                         });

}  // namespace
