// Updating archives of Info-ZIP zip in place: stored and deflated entries, a
// folder, a symbolic link, made plainly, with data descriptors (-fd),
// streamed through a pipe and with traditional encryption (-P); entries
// added, deleted, replaced and renamed through zipdrive and through the
// delayed-update archive. Afterwards unzip -t and python3's zipfile pass,
// and every entry the update did not touch is what it was: method, sizes,
// CRC-32, the stored bytes at its local header, bit 3 with its data
// descriptor and its zipinfo -v block.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive/extract/QzArchiveOpen.h"
#include "archive/options/QzItemOptions.h"
#include "archive/update/QzDelayArchive.h"
#include "foundation/QzArchiveContext.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzString.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestText.h"

namespace {

using testsupport::linesOf;
using testsupport::onPath;
using testsupport::readFile;
using testsupport::runShell;
using testsupport::writeFile;

// zip streams every entry of -fd and of a pipe, and a stored entry (a
// symbolic link under -y) cannot be streamed: those makers get a tree
// without the link, and the link its own maker, stored by one run and the
// rest added by a second with descriptors.
enum class Maker { Plain, Descriptors, LinkThenDescriptors, Piped, Encrypted };

bool withLink(Maker maker) {
    return maker != Maker::Descriptors && maker != Maker::Piped;
}

enum class Update { Add, Delete, Replace, Rename, StandIn, Sorted };

struct Case {
    char const* name;
    Maker maker;
    Update update;
};

// What an entry is, as python3's zipfile and the bytes at its local header
// say: method, compressed size, size, CRC-32, digest of the stored bytes,
// encrypted, general-purpose bit 3 of the local header, and whether a data
// descriptor with its values follows the data.
struct Facts {
    std::string stored;  // method, sizes, CRC, digest of the stored bytes
    bool encrypted = false;
    bool localBit3 = false;
    bool descriptor = false;
};

char const kFactsScript[] =
    "import sys, zipfile, hashlib, struct\n"
    "z = zipfile.ZipFile(sys.argv[1])\n"
    "f = open(sys.argv[1], 'rb')\n"
    "for i in z.infolist():\n"
    "    f.seek(i.header_offset)\n"
    "    h = f.read(30)\n"
    "    flags = struct.unpack('<H', h[6:8])[0]\n"
    "    n, e = struct.unpack('<HH', h[26:30])\n"
    "    f.seek(i.header_offset + 30 + n + e)\n"
    "    data = f.read(i.compress_size)\n"
    "    d = f.read(16)\n"
    "    desc = len(d) == 16 and struct.unpack('<IIII', d) == "
    "(0x08074b50, i.CRC, i.compress_size, i.file_size)\n"
    "    sys.stdout.buffer.write(('%s\\t%d %d %d %08x %s\\t%d\\t%d\\t%d\\n' % (i.filename, "
    "i.compress_type, i.compress_size, i.file_size, i.CRC, hashlib.sha256(data).hexdigest(), "
    "i.flag_bits & 1, 1 if flags & 8 else 0, 1 if desc else 0)).encode())\n";

char const kTestScript[] =
    "import sys, zipfile\n"
    "z = zipfile.ZipFile(sys.argv[1])\n"
    "z.setpassword(b'pw')\n"
    "bad = z.testzip()\n"
    "print('bad', bad) if bad else print('ok', len(z.infolist()))\n";

class ZipUpdatePeer : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        if (!onPath("zip") || !onPath("unzip") || !onPath("zipinfo") || !onPath("python3"))
            GTEST_SKIP() << "Info-ZIP zip, unzip, zipinfo or python3 is not installed";
        Maker const maker = GetParam().maker;
        tree = temp.path("tree");
        std::filesystem::create_directories(tree + "/d/sub");
        std::string text;
        for (int i = 0; i < 400; ++i)
            text += "line " + std::to_string(i % 17) + " of compressible text\n";
        writeFile(tree + "/d/a.txt", text);
        std::string noise;
        for (uint32_t i = 0, x = 99; i < 6000; ++i) {
            x = x * 1103515245u + 12345u;
            noise.push_back(static_cast<char>(x >> 24));
        }
        writeFile(tree + "/d/r.bin", noise);  // stored: it does not compress
        writeFile(tree + "/d/sub/b.txt", "tiny\n");
        writeFile(tree + "/d/empty", "");
        writeFile(tree + "/new.txt", "a new entry\n");
        if (withLink(maker)) {
            ASSERT_EQ(::symlink("a.txt", (tree + "/d/link").c_str()), 0);
        }
        archive = temp.path("a.zip");
        writeFile(temp.path("facts.py"), kFactsScript);
        writeFile(temp.path("test.py"), kTestScript);
    }

    int shell(std::string const& command, std::string* out = nullptr) {
        int status = 0;
        std::string const text = runShell(command + " 2>&1", &status);
        if (out) *out = text;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    void make(Maker maker) {
        std::string const cd = "cd '" + tree + "' && ";
        std::string command;
        switch (maker) {
            case Maker::Plain:
                command = cd + "zip -qry '" + archive + "' d";
                break;
            case Maker::Descriptors:
                command = cd + "zip -qry -fd '" + archive + "' d";
                break;
            case Maker::LinkThenDescriptors:
                command = cd + "zip -qy '" + archive + "' d/link && zip -qry -fd '" + archive +
                          "' d -x d/link";
                break;
            case Maker::Piped: {
                // zip's own status, not cat's, is the command's.
                std::string const status = temp.path("zip-status");
                command = cd + "{ zip -qry - d; echo $? > '" + status + "'; } | cat > '" + archive +
                          "'; exit $(cat '" + status + "')";
                break;
            }
            case Maker::Encrypted:
                command = cd + "zip -qry -P pw '" + archive + "' d";
                break;
        }
        std::string out;
        ASSERT_EQ(shell("{ " + command + "; }", &out), 0) << out;
    }

    int zipdrive(std::string const& args, std::string* out) {
        return shell("cd '" + tree + "' && LC_ALL=C.UTF-8 '" ZIPDRIVE_PATH "' " + args, out);
    }

    std::map<std::string, Facts> facts() {
        std::string out;
        EXPECT_EQ(shell("python3 '" + temp.path("facts.py") + "' '" + archive + "'", &out), 0)
            << out;
        std::map<std::string, Facts> all;
        for (std::string const& line : linesOf(out)) {
            std::vector<std::string> fields;
            size_t from = 0;
            for (size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
                fields.push_back(line.substr(from, tab - from));
            fields.push_back(line.substr(from));
            if (fields.size() != 5) {
                ADD_FAILURE() << "unexpected line: " << line;
                continue;
            }
            all[fields[0]] = {fields[1], fields[2] == "1", fields[3] == "1", fields[4] == "1"};
        }
        return all;
    }

    // zipinfo -v, one block per entry by name, without what moves with the
    // entry's position (its offset, the bytes in front of it).
    std::map<std::string, std::string> blocks() {
        std::string out;
        EXPECT_EQ(shell("zipinfo -v '" + archive + "'", &out), 0) << out;
        std::map<std::string, std::string> all;
        std::string name;
        std::string block;
        bool inside = false;
        bool skipNext = false;
        auto flush = [&] {
            if (inside && !name.empty()) all[name] = block;
            name.clear();
            block.clear();
        };
        for (std::string const& line : linesOf(out)) {
            if (line.rfind("Central directory entry #", 0) == 0) {
                flush();
                inside = true;
                continue;
            }
            if (!inside) continue;
            if (line.rfind("End-of-central-directory", 0) == 0) break;
            if (skipNext) {
                skipNext = false;
                continue;
            }
            if (line.find("offset of local header") != std::string::npos) {
                skipNext = true;
                continue;
            }
            if (line.find("bytes preceding this file") != std::string::npos) continue;
            if (line.find("---") == 0) continue;
            if (name.empty()) {
                size_t const start = line.find_first_not_of(' ');
                if (start == std::string::npos) continue;
                name = line.substr(start);
            }
            block += line + "\n";
        }
        flush();
        return all;
    }

    void expectArchiveTests(Maker maker) {
        std::string out;
        std::string const password = maker == Maker::Encrypted ? "-P pw " : "";
        EXPECT_EQ(shell("unzip -tq " + password + "'" + archive + "'", &out), 0) << out;
        EXPECT_EQ(shell("python3 '" + temp.path("test.py") + "' '" + archive + "'", &out), 0)
            << out;
        EXPECT_EQ(out.rfind("ok ", 0), 0u) << out;
        // The module's own test takes no passphrase.
        if (maker != Maker::Encrypted) {
            EXPECT_EQ(shell("python3 -m zipfile -t '" + archive + "'", &out), 0) << out;
            EXPECT_NE(out.find("Done testing"), std::string::npos) << out;
        }
    }

    // The update in process through the delayed-update archive.
    void updateInProcess(Update update) {
        QzPtr<QzSession> session = testsupport::programSession();
        QzPtr<QzArchiveContext> context = qzCreateArchiveContext(session.get());
        std::wstring const path = testsupport::widen(archive);
        QzPtr<QzDelayArchive> delay =
            qzOpenDelayFile(session.get(), context.get(), path.c_str(), Qz_ARCHIVE_DETECT, nullptr);
        ASSERT_TRUE(delay);
        QzArchiveItem* const b = delay->findItem(L"d/sub/b.txt", QzItemKind::All);
        ASSERT_NE(b, nullptr);
        // The sorted save hands each entry over with its full status record.
        Qz_ITEM_SORT sort = Qz_ITEM_SORT_NONE;
        if (update == Update::Sorted) {
            sort = Qz_ITEM_SORT_NAME;
        } else if (update == Update::Rename) {
            ASSERT_NE(delay->renameItem(context.get(), b, b->getParentFolder(), L"c.txt"), nullptr);
        } else {
            // A replacement whose new file is gone when the archive is saved:
            // the old entry stands in for it, as it was.
            std::string const replacement = temp.path("b-new.txt");
            writeFile(replacement, std::string(3000, 'n'));
            QzPtr<QzItemOptions> options = qzCreateItemOptions(Qz_ARCHIVE_ZIP);
            options->setOverwrite(Qz_OVERWRITE_ALL);
            QzArchiveAddFile& adder = *delay.get();
            std::wstring const from = testsupport::widen(replacement);
            ASSERT_NE(adder.addFile(context.get(), from.c_str(), nullptr, L"d/sub/b.txt",
                                    options.get(), nullptr, 0),
                      nullptr);
            ASSERT_EQ(::unlink(replacement.c_str()), 0);
        }
        delay->save(context.get(), nullptr, nullptr, nullptr, nullptr, sort);
    }

    testsupport::TempFolder temp;
    std::string tree;
    std::string archive;
};

TEST_P(ZipUpdatePeer, UntouchedEntriesStayAsTheyWere) {
    Case const& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(make(c.maker));
    std::map<std::string, Facts> const before = facts();
    std::map<std::string, std::string> const blocksBefore = blocks();
    // d/, d/sub/, four files and the link where the maker stores it.
    size_t const made = withLink(c.maker) ? 7 : 6;
    ASSERT_EQ(before.size(), made);
    EXPECT_EQ(before.count("d/link"), withLink(c.maker) ? 1u : 0u);

    std::set<std::string> touched;
    std::string out;
    switch (c.update) {
        case Update::Add:
            ASSERT_EQ(zipdrive("create '" + archive + "' new.txt", &out), 0) << out;
            break;
        case Update::Delete:
            ASSERT_EQ(zipdrive("delete '" + archive + "' d/r.bin", &out), 0) << out;
            touched = {"d/r.bin"};
            break;
        case Update::Replace:
            writeFile(tree + "/d/a.txt", "replaced\n");
            ASSERT_EQ(zipdrive("create '" + archive + "' d/a.txt", &out), 0) << out;
            touched = {"d/a.txt"};
            break;
        case Update::Rename:
            updateInProcess(c.update);
            touched = {"d/sub/b.txt"};
            break;
        case Update::StandIn:
        case Update::Sorted:
            updateInProcess(c.update);
            break;
    }
    expectArchiveTests(c.maker);

    std::map<std::string, Facts> const after = facts();
    std::map<std::string, std::string> const blocksAfter = blocks();
    for (auto const& [name, was] : before) {
        if (touched.count(name)) continue;
        auto const now = after.find(name);
        ASSERT_NE(now, after.end()) << name << " is gone";
        EXPECT_EQ(now->second.stored, was.stored) << name;
        EXPECT_EQ(now->second.encrypted, was.encrypted) << name;
        // Bit 3 as stored, encrypted or not, and the descriptor with it.
        EXPECT_EQ(now->second.localBit3, was.localBit3) << name;
        if (was.localBit3) {
            EXPECT_TRUE(now->second.descriptor) << name;
        }
        ASSERT_TRUE(blocksAfter.count(name)) << name;
        EXPECT_EQ(blocksAfter.at(name), blocksBefore.at(name)) << name;
    }

    switch (c.update) {
        case Update::Add:
            EXPECT_EQ(after.size(), made + 1);
            EXPECT_TRUE(after.count("new.txt"));
            break;
        case Update::Delete:
            EXPECT_EQ(after.size(), made - 1);
            EXPECT_FALSE(after.count("d/r.bin"));
            break;
        case Update::Replace:
            ASSERT_TRUE(after.count("d/a.txt"));
            EXPECT_NE(after.at("d/a.txt").stored, before.at("d/a.txt").stored);
            break;
        case Update::Rename:
            EXPECT_FALSE(after.count("d/sub/b.txt"));
            ASSERT_TRUE(after.count("d/sub/c.txt"));
            EXPECT_EQ(after.at("d/sub/c.txt").stored, before.at("d/sub/b.txt").stored);
            break;
        case Update::StandIn:
        case Update::Sorted:
            EXPECT_EQ(after.size(), before.size());
            break;
    }
}

Case const kCases[] = {
    {"PlainAdd", Maker::Plain, Update::Add},
    {"PlainDelete", Maker::Plain, Update::Delete},
    {"PlainReplace", Maker::Plain, Update::Replace},
    {"PlainRename", Maker::Plain, Update::Rename},
    {"PlainStandIn", Maker::Plain, Update::StandIn},
    {"PlainSorted", Maker::Plain, Update::Sorted},
    {"DescriptorsAdd", Maker::Descriptors, Update::Add},
    {"DescriptorsDelete", Maker::Descriptors, Update::Delete},
    {"DescriptorsRename", Maker::Descriptors, Update::Rename},
    {"LinkThenDescriptorsAdd", Maker::LinkThenDescriptors, Update::Add},
    {"LinkThenDescriptorsDelete", Maker::LinkThenDescriptors, Update::Delete},
    {"LinkThenDescriptorsReplace", Maker::LinkThenDescriptors, Update::Replace},
    {"LinkThenDescriptorsRename", Maker::LinkThenDescriptors, Update::Rename},
    {"LinkThenDescriptorsStandIn", Maker::LinkThenDescriptors, Update::StandIn},
    {"PipedAdd", Maker::Piped, Update::Add},
    {"PipedReplace", Maker::Piped, Update::Replace},
    {"PipedStandIn", Maker::Piped, Update::StandIn},
    {"EncryptedAdd", Maker::Encrypted, Update::Add},
    {"EncryptedDelete", Maker::Encrypted, Update::Delete},
    {"EncryptedReplace", Maker::Encrypted, Update::Replace},
    {"EncryptedRename", Maker::Encrypted, Update::Rename},
    {"EncryptedStandIn", Maker::Encrypted, Update::StandIn},
    {"EncryptedSorted", Maker::Encrypted, Update::Sorted},
};

INSTANTIATE_TEST_SUITE_P(Updates, ZipUpdatePeer, ::testing::ValuesIn(kCases),
                         [](auto const& info) { return std::string(info.param.name); });

// An archive extra data record in front of a plain directory (a source's
// archive-wide fields) goes with every update: added and deleted entries,
// the record still inside the directory, in front of its first header.
TEST(ZipUpdateCarriesTheArchiveExtraDataRecord, AddAndDeleteKeepTheRecord) {
    if (!onPath("python3")) GTEST_SKIP() << "python3 is not installed";
    testsupport::TempFolder folder;
    std::string const archive = folder.path("rec.zip");
    writeFile(folder.path("make.py"),
              "import sys, zipfile, struct\n"
              "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
              "    z.writestr('one.txt', 'first entry\\n')\n"
              "    z.writestr('gone.txt', 'to be deleted\\n')\n"
              "data = bytearray(open(sys.argv[1], 'rb').read())\n"
              "end = data.rfind(b'PK\\x05\\x06')\n"
              "size, offset = struct.unpack_from('<II', data, end + 12)\n"
              "field = struct.pack('<HH', 0x7777, 8) + b'CARRYME!'\n"
              "record = b'PK\\x06\\x08' + struct.pack('<I', len(field)) + field\n"
              "data[offset:offset] = record\n"
              "struct.pack_into('<I', data, end + len(record) + 12, size + len(record))\n"
              "open(sys.argv[1], 'wb').write(bytes(data))\n");
    int status = 0;
    std::string out =
        runShell("python3 '" + folder.path("make.py") + "' '" + archive + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    writeFile(folder.path("two.txt"), "two\n");
    // The record's bytes stand where the end record says the directory starts.
    auto recordAtDirectory = [&] {
        std::string const bytes = readFile(archive);
        size_t const end = bytes.rfind(std::string("PK\x05\x06", 4));
        if (end == std::string::npos) return std::string("no end record");
        size_t offset = 0;
        for (int i = 3; i >= 0; --i)
            offset = offset << 8 | static_cast<unsigned char>(bytes[end + 16 + i]);
        std::string const want = std::string("PK\x06\x08\x0c\0\0\0\x77\x77\x08\0", 12) + "CARRYME!";
        if (bytes.compare(offset, want.size(), want) != 0) return std::string("record lost");
        return std::string(bytes.substr(offset + want.size(), 4) == "PK\x01\x02" ? "ok"
                                                                                 : "no header");
    };
    ASSERT_EQ(recordAtDirectory(), "ok");
    std::string const drive = std::string("'" ZIPDRIVE_PATH "' ");
    out = runShell("cd '" + folder.root + "' && " + drive + "create rec.zip two.txt 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(recordAtDirectory(), "ok");
    out = runShell(drive + "delete '" + archive + "' gone.txt 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(recordAtDirectory(), "ok");
    out = runShell(drive + "list '" + archive + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(linesOf(out).size(), 2u) << out;
}

}  // namespace
