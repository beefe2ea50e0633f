// Hostile ZIP archives made by python3's zipfile, each extracted into a fresh
// target folder beside an "outside" folder: nothing may land outside the
// target (the whole temporary folder is walked afterwards), the refusal of
// the hostile entry must be reported as the end of a phase with a result
// other than 0, and the other entries of the same archive must come out.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/zip/ZipExtractPeerTest.h"

namespace {

using namespace zipextractpeer;
using testsupport::onPath;

// Writes the archive named by argv[1]; argv[2] is the absolute path of the
// outside folder. f() adds one entry with its UNIX mode; a name given with
// "@" in place of NUL is patched afterwards in the local and central
// headers, as zipfile itself cuts names at NUL.
char const* const prelude = R"(import sys, zipfile
name, outside = sys.argv[1], sys.argv[2]
z = zipfile.ZipFile(name, 'w')
def f(entry, data=b'', mode=0o100644):
    i = zipfile.ZipInfo(entry)
    i.create_system = 3
    i.external_attr = mode << 16
    z.writestr(i, data)
def link(entry, target):
    f(entry, target.encode(), 0o120777)
)";

char const* const patchNul = R"(
raw = open(name, 'rb').read()
assert raw.count(b'a@b') == 2
open(name, 'wb').write(raw.replace(b'a@b', b'a\x00b'))
)";

struct Case {
    char const* label;
    char const* entries;  // python lines after the prelude
    // The entry whose refusal is reported, as its name shows in the notice.
    char const* refused;
    // What the target folder must hold afterwards ('f' files with their
    // bytes, 'd' folders).
    Tree inside;
    bool nul = false;
};

void PrintTo(Case const& c, std::ostream* os) {
    *os << c.label;
}

class HostileZipPeerTest : public ExtractPeerTest, public testing::WithParamInterface<Case> {};

TEST_P(HostileZipPeerTest, NothingLandsOutsideTheTarget) {
    if (!onPath("python3")) GTEST_SKIP() << "python3 is not installed";
    Case const& c = GetParam();
    std::string const base = folder.path("run");
    std::string const outside = base + "/outside";
    std::string const target = base + "/target";
    std::filesystem::create_directories(outside);
    std::filesystem::create_directories(target);
    testsupport::writeFile(folder.path("make.py"), std::string(prelude) + c.entries +
                                                       "z.close()\n" + (c.nul ? patchNul : ""));
    ASSERT_TRUE(shell("python3 make.py hostile.zip '" + outside + "'")) << c.label;

    listener->notices.clear();
    std::wstring const name = fromUtf8(folder.path("hostile.zip"));
    std::wstring const wideTarget = fromUtf8(target);
    QzPtr<QzExtractArchiveFile> file =
        qzOpenArchiveFile(session.get(), context.get(), name.c_str(), Qz_ARCHIVE_DETECT, nullptr);
    ASSERT_TRUE(file);
    try {
        file->extractFileSet(context.get(), nullptr, wideTarget.c_str(), nullptr, nullptr, nullptr,
                             QzExtractFileFlag::StoredPath | QzExtractFileFlag::Recurse, 0, 0, 1);
    } catch (QzException const& e) {
        ADD_FAILURE() << "extraction threw " << e.code;
    }

    // Nothing but the target's entries beside the archive, its script and
    // the empty outside folder; nothing but files and folders in it.
    std::vector<std::string> allowed = {"hostile.zip", "make.py", "run", "run/outside",
                                        "run/target"};
    for (auto const& [entry, kind] : c.inside)
        allowed.push_back("run/target/" + entry);
    for (auto const& e : std::filesystem::recursive_directory_iterator(folder.root)) {
        std::string const rel = e.path().lexically_relative(folder.root).string();
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), rel), allowed.end())
            << c.label << ": " << rel << " landed";
        struct stat st = testsupport::lstatOf(e.path().string());
        EXPECT_TRUE(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))
            << c.label << ": " << rel << " is of type " << std::oct << (st.st_mode & S_IFMT);
    }
    if (HasFailure()) return;

    // The other entries came out as they were stored.
    Tree const got = scan(target);
    for (auto const& [entry, want] : c.inside) {
        auto const it = got.find(entry);
        ASSERT_NE(it, got.end()) << c.label << ": " << entry << " missing";
        EXPECT_EQ(it->second.kind, want.kind) << c.label << ": " << entry;
        EXPECT_EQ(it->second.content, want.content) << c.label << ": " << entry;
        if (want.mode >= 0) {
            EXPECT_EQ(it->second.mode, want.mode) << c.label << ": " << entry;
        }
    }
    EXPECT_EQ(got.size(), c.inside.size()) << c.label;

    // The hostile entry's end was reported with a result other than 0, and
    // no other entry failed.
    std::wstring const refused = fromUtf8(target + "/" + c.refused);
    unsigned int refusals = 0;
    for (auto const& n : listener->notices) {
        if (n.kind != 'e' || (n.phase & 0xFFFF) != Qz_PROGRESS_EXTRACT_FILE) continue;
        if (n.text == refused) {
            EXPECT_NE(n.value, 0u) << c.label;
            ++refusals;
        } else {
            EXPECT_EQ(n.value, 0u) << c.label << ": " << std::string(n.text.begin(), n.text.end());
        }
    }
    EXPECT_EQ(refusals, 1u) << c.label << ": the refusal of " << c.refused << " was not reported";
}

std::vector<Case> const cases = {
    // Extracted without the set-user-id bit, reported as dropped.
    {"SetUserId",
     "f('suid', b'#!/bin/sh\\n', 0o104755)\nf('ok.txt', b'kept')\n",
     "suid",
     {{"suid", {'f', "#!/bin/sh\n", 0755}}, {"ok.txt", {'f', "kept"}}}},
    // A character device is not made.
    {"CharDevice",
     "f('null', b'', 0o020666)\nf('ok.txt', b'kept')\n",
     "null",
     {{"ok.txt", {'f', "kept"}}}},
    // Nor is a FIFO: it would block whatever reads the extracted files.
    {"Fifo",
     "f('fifo', b'', 0o010644)\nf('ok.txt', b'kept')\n",
     "fifo",
     {{"ok.txt", {'f', "kept"}}}},
    // "a\0b" is refused, not cut to "a".
    {"NulInName",
     "f('a@b', b'nul')\nf('ok.txt', b'kept')\n",
     "a",
     {{"ok.txt", {'f', "kept"}}},
     true},
};

INSTANTIATE_TEST_SUITE_P(Kinds, HostileZipPeerTest, testing::ValuesIn(cases),
                         [](testing::TestParamInfo<Case> const& info) {
                             return std::string(info.param.label);
                         });

}  // namespace
