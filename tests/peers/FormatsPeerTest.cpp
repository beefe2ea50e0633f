// zipdrive's tar, gzip, bzip2 and uuencode files against the independent
// tools, both ways: archives GNU tar and bsdtar write in every header style
// extracted by zipdrive to what GNU tar extracts; archives zipdrive writes in
// each style read by GNU tar, bsdtar and python3's tarfile; gzip and bzip2
// files checked by gzip, pigz, bzip2 and python3, and theirs (hand-made
// headers, several members, damage) read with the verdicts they give;
// uuencoded files of sharutils and python3.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/peers/ZipdrivePeer.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace zipdrivepeer;
using testsupport::onPath;
using testsupport::readFile;
using testsupport::writeFile;

constexpr time_t kFileTime = 1614834367;  // 2021-03-04 05:06:07 UTC
constexpr time_t kIn1960 = -315619200;    // 1960-01-01
constexpr time_t kIn2040 = 2208988800;    // 2040-01-01

// A name component of exactly n bytes.
std::string nameOf(size_t n, char fill) {
    return std::string(n, fill);
}

class FormatsPeer : public testing::Test {
  protected:
    void SetUp() override { tree = temp.path("tree"); }

    // t/ with files whose paths are 99 to 300 bytes long (those a style
    // cannot hold left out), a UTF-8 name, symbolic links with targets of
    // 100 and 101 bytes, a hard link, and times in 1960 and 2040 where the
    // style holds them.
    void makeTree(size_t longestName, bool wideTimes) {
        namespace fs = std::filesystem;
        fs::create_directories(tree + "/t/sub");
        auto const file = [&](std::string const& name, std::string const& data, time_t when) {
            std::string const path = tree + "/" + name;
            fs::create_directories(fs::path(path).parent_path());
            writeFile(path, data);
            timespec const times[2] = {{when, 0}, {when, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
        };
        file("t/a.txt", "hello\n", kFileTime);
        file("t/\xc3\xbcn\xc3\xaf.txt", "\xc3\xbc\n", kFileTime);
        std::string big;
        for (int i = 0; i < 30000; ++i)
            big += std::to_string(i * 7919 % 10007) + "\n";
        file("t/sub/numbers.txt", big, kFileTime);
        ASSERT_EQ(::chmod((tree + "/t/a.txt").c_str(), 0750), 0);
        // Paths of 99, 100, 101, 155, 156, 255 and 300 bytes (with "t/"),
        // in folders of up to 60 bytes a name, split where ustar can split
        // them (a prefix of at most 155 bytes, a name of at most 100).
        for (size_t total : {99u, 100u, 101u, 155u, 156u, 255u, 300u}) {
            if (total > longestName) continue;
            size_t const prefix =
                total <= 100 ? 1 : std::min<size_t>(std::max<size_t>(total - 101, 10), 155);
            std::string path = "t";
            char fill = 'c';
            while (path.size() < prefix) {
                size_t const room = prefix - path.size() - 1;
                size_t length = std::min<size_t>(60, room);
                if (room - length == 1) --length;
                path.push_back('/');
                path.append(length, fill++);
            }
            path += "/";
            path += nameOf(total - path.size(), 'n');
            ASSERT_EQ(path.size(), total);
            file(path, "length " + std::to_string(total) + "\n", kFileTime);
        }
        if (wideTimes) {
            file("t/old.txt", "1960\n", kIn1960);
            file("t/new.txt", "2040\n", kIn2040);
        }
        ASSERT_EQ(::symlink("a.txt", (tree + "/t/link").c_str()), 0);
        std::string const target100 = "../t/" + nameOf(95, 'x');
        std::string const target101 = "../t/" + nameOf(96, 'x');
        ASSERT_EQ(::symlink(target100.c_str(), (tree + "/t/sub/link100").c_str()), 0);
        if (longestName > 255) {
            ASSERT_EQ(::symlink(target101.c_str(), (tree + "/t/sub/link101").c_str()), 0);
        }
        ASSERT_EQ(::link((tree + "/t/a.txt").c_str(), (tree + "/t/hard.txt").c_str()), 0);
    }

    int zipdrive(std::string const& args, std::string* out = nullptr, std::string* err = nullptr) {
        return runIn(tree, zipdrivePath() + " " + args, out, err);
    }

    std::string freshFolder(std::string const& name) {
        std::string const folder = temp.path(name);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        return folder;
    }

    // What GNU tar and zipdrive each extract of archive, compared.
    void expectSameExtraction(std::string const& archive) {
        std::string const theirs = freshFolder("theirs");
        std::string const ours = freshFolder("ours");
        std::string err;
        ASSERT_EQ(runIn(theirs, "tar -xf '" + archive + "'", nullptr, &err), 0) << err;
        ASSERT_EQ(zipdrive("extract '" + archive + "' '" + ours + "'", nullptr, &err), 0) << err;
        expectSameTree(snapshot(theirs), snapshot(ours), {true, Times::Exact, Links::Kept});
        // The hard link is one file with two names, as tar made it.
        struct stat a {
        }, b{};
        if (::lstat((ours + "/t/a.txt").c_str(), &a) == 0 &&
            ::lstat((ours + "/t/hard.txt").c_str(), &b) == 0) {
            EXPECT_EQ(a.st_ino, b.st_ino);
        }
    }

    testsupport::TempFolder temp;
    std::string tree;
};

// GNU tar and bsdtar in each header style, plain and compressed: zipdrive
// lists and extracts the same names, bytes, modes, times and links.
TEST_F(FormatsPeer, ArchivesOfGnuTarAndBsdtarExtractAsGnuTarExtractsThem) {
    struct Case {
        char const* tool;
        char const* command;
        size_t longestName;
        bool wideTimes;
    };
    Case const cases[] = {
        {"tar", "tar --format=v7 -cf A t", 99, false},
        {"tar", "tar --format=ustar -cf A t", 255, false},
        {"tar", "tar --format=gnu -cf A t", 300, true},
        {"tar", "tar --format=oldgnu -cf A t", 300, true},
        {"tar", "tar --format=posix -cf A t", 300, true},
        {"tar", "tar --format=posix -czf A t", 300, true},
        {"tar", "tar --format=gnu -cjf A t", 300, true},
        {"bsdtar", "bsdtar --format=ustar -cf A t", 255, false},
        // bsdtar's GNU headers hold no time before 1970 (it writes 0).
        {"bsdtar", "bsdtar --format=gnutar -cf A t", 300, false},
        {"bsdtar", "bsdtar --format=pax -cf A t", 300, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.command);
        if (!onPath(c.tool)) {
            ADD_FAILURE() << c.tool << " is not installed";
            continue;
        }
        std::filesystem::remove_all(tree);
        makeTree(c.longestName, c.wideTimes);
        std::string command = c.command;
        std::string const command0 = c.command;
        char const* const extension = command0.find("-cz") != std::string::npos   ? ".tgz"
                                      : command0.find("-cj") != std::string::npos ? ".tbz"
                                                                                  : ".tar";
        std::string const archive = temp.path(std::string("their") + extension);
        std::filesystem::remove(archive);
        command.replace(command.find(" A "), 3, " '" + archive + "' ");
        std::string err;
        ASSERT_EQ(runIn(tree, command, nullptr, &err), 0) << err;
        std::string out;
        EXPECT_EQ(zipdrive("list '" + archive + "'", &out, &err), 0) << err;
        EXPECT_NE(out.find("t/sub/numbers.txt\t"), std::string::npos) << out;
        expectSameExtraction(archive);
    }
}

// An archive with a global pax header in front, as git archive writes it,
// and one with a file added twice (tar -rf): the header is no entry, and
// the later copy of the file wins as it does with tar.
TEST_F(FormatsPeer, GlobalHeadersAreSkippedAndAppendedDuplicatesExtractInOrder) {
    makeTree(99, false);
    std::string err;
    ASSERT_EQ(runIn(tree,
                    "git init -q . && git add t && git -c user.name=a -c user.email=a@b "
                    "commit -q -m x && git archive --format=tar -o ../git.tar HEAD t",
                    nullptr, &err),
              0)
        << err;
    std::string out;
    ASSERT_EQ(zipdrive("list ../git.tar", &out, &err), 0) << err;
    EXPECT_EQ(out.find("pax_global_header"), std::string::npos) << out;
    EXPECT_NE(out.find("t/a.txt\t"), std::string::npos) << out;
    std::string const ours = freshFolder("git");
    ASSERT_EQ(zipdrive("extract ../git.tar '" + ours + "'", nullptr, &err), 0) << err;
    EXPECT_EQ(readFile(ours + "/t/a.txt"), "hello\n");

    ASSERT_EQ(runIn(tree,
                    "tar -cf ../dup.tar t/a.txt && echo second > t/a.txt && "
                    "tar -rf ../dup.tar t/a.txt",
                    nullptr, &err),
              0)
        << err;
    for (char const* name : {"dup.tar"}) {
        std::string const folder = freshFolder("dup");
        ASSERT_EQ(zipdrive(std::string("extract ../") + name + " '" + folder + "'", nullptr, &err),
                  0)
            << err;
        EXPECT_EQ(readFile(folder + "/t/a.txt"), "second\n");
    }
    // Compressed, so that the one-pass road meets both copies by position.
    ASSERT_EQ(runIn(tree, "gzip -c ../dup.tar > ../dup.tgz", nullptr, &err), 0) << err;
    std::string const folder = freshFolder("dupgz");
    ASSERT_EQ(zipdrive("extract ../dup.tgz '" + folder + "'", nullptr, &err), 0) << err;
    EXPECT_EQ(readFile(folder + "/t/a.txt"), "second\n");
}

// Archives zipdrive writes in each style pass tar -tvf, extract with GNU
// tar to the tree (diffed), list with bsdtar and extract with python3's
// tarfile at errorlevel 2.
TEST_F(FormatsPeer, ArchivesWrittenInEachStylePassTarBsdtarAndPython) {
    struct Case {
        char const* format;
        char const* extension;
        size_t longestName;
        bool wideTimes;
    };
    Case const cases[] = {
        {"tar", "tar", 300, true}, {"ustar", "tar", 255, false}, {"gnu", "tar", 300, true},
        {"pax", "tar", 300, true}, {"tgz", "tgz", 300, true},    {"tbz", "tbz", 300, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.format);
        std::filesystem::remove_all(tree);
        makeTree(c.longestName, c.wideTimes);
        std::string const archive = temp.path(std::string("ours.") + c.extension);
        std::filesystem::remove(archive);
        std::string out, err;
        ASSERT_EQ(
            zipdrive(std::string("create -f ") + c.format + " '" + archive + "' t", nullptr, &err),
            0)
            << err;
        EXPECT_EQ(runIn(tree, "tar -tvf '" + archive + "'", &out, &err), 0) << err;
        EXPECT_EQ(err, "");
        std::string const byTar = freshFolder("bytar");
        ASSERT_EQ(runIn(byTar, "tar -xf '" + archive + "'", nullptr, &err), 0) << err;
        EXPECT_EQ(runIn(tree, "diff -r --no-dereference t '" + byTar + "/t'", &out, &err), 0)
            << out << err;
        expectSameTree(snapshot(tree), snapshot(byTar), {true, Times::Exact, Links::Kept});
        if (onPath("bsdtar")) {
            EXPECT_EQ(runIn(tree, "bsdtar -tvf '" + archive + "'", &out, &err), 0) << err;
        } else {
            ADD_FAILURE() << "bsdtar is not installed";
        }
        std::string const byPython = freshFolder("bypython");
        EXPECT_EQ(runIn(byPython,
                        "python3 -c 'import sys, tarfile\n"
                        "t = tarfile.open(sys.argv[1], errorlevel=2)\n"
                        "t.extractall(\".\")' '" +
                            archive + "'",
                        &out, &err),
                  0)
            << err;
        EXPECT_EQ(runIn(tree, "diff -r --no-dereference t '" + byPython + "/t'", &out, &err), 0)
            << out << err;
    }
}

// What ustar cannot hold is refused, never cut: a 300-byte name.
TEST_F(FormatsPeer, UstarRefusesANameItCannotHold) {
    makeTree(300, false);
    std::string err;
    EXPECT_NE(zipdrive("create -f ustar ../x.tar t", nullptr, &err), 0);
    EXPECT_NE(err.find("1203"), std::string::npos) << err;
}

// Owner ids of 2^21 and more: base-256 in GNU headers, a uid record in pax
// ones; python3 reads them back.
TEST_F(FormatsPeer, LargeOwnerIdsAreWrittenAsTheStyleAllows) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
    makeTree(99, false);
    ASSERT_EQ(::lchown((tree + "/t/a.txt").c_str(), 3000000, 3000001), 0);
    for (char const* format : {"gnu", "pax"}) {
        SCOPED_TRACE(format);
        std::string const archive = temp.path(std::string("ids-") + format + ".tar");
        std::string out, err;
        ASSERT_EQ(
            zipdrive(std::string("create -f ") + format + " '" + archive + "' t", nullptr, &err), 0)
            << err;
        EXPECT_EQ(runIn(tree,
                        "python3 -c 'import sys, tarfile\n"
                        "m = tarfile.open(sys.argv[1], errorlevel=2).getmember(\"t/a.txt\")\n"
                        "print(m.uid, m.gid)' '" +
                            archive + "'",
                        &out, &err),
                  0)
            << err;
        EXPECT_EQ(out, "3000000 3000001\n");
    }
    std::string err;
    EXPECT_NE(zipdrive("create -f ustar ../ids.tar t", nullptr, &err), 0);
}

// gzip and bzip2 files of zipdrive: the peers test and read them.
TEST_F(FormatsPeer, OurGzipAndBzip2FilesPassThePeers) {
    makeTree(99, false);
    std::string const data = readFile(tree + "/t/sub/numbers.txt");
    std::string out, err;
    ASSERT_EQ(zipdrive("create -f gz ../n.gz t/sub/numbers.txt", nullptr, &err), 0) << err;
    EXPECT_EQ(runIn(tree, "gzip -t ../n.gz", nullptr, &err), 0) << err;
    EXPECT_EQ(runIn(tree, "gzip -lv ../n.gz", &out, &err), 0) << err;
    EXPECT_NE(out.find(crcText(data)), std::string::npos) << out;
    EXPECT_EQ(runIn(tree, "gzip -dc ../n.gz", &out, &err), 0) << err;
    EXPECT_TRUE(out == data);
    EXPECT_EQ(runIn(tree, "gzip -dcN ../n.gz > /dev/null && gzip -lN ../n.gz", &out, &err), 0);
    EXPECT_NE(out.find("numbers.txt"), std::string::npos) << out;
    if (onPath("pigz")) {
        EXPECT_EQ(runIn(tree, "pigz -dc ../n.gz", &out, &err), 0) << err;
        EXPECT_TRUE(out == data);
    } else {
        ADD_FAILURE() << "pigz is not installed";
    }
    EXPECT_EQ(runIn(tree,
                    "python3 -c 'import gzip, sys; sys.stdout.buffer.write(gzip.open("
                    "sys.argv[1]).read())' ../n.gz",
                    &out, &err),
              0)
        << err;
    EXPECT_TRUE(out == data);

    ASSERT_EQ(zipdrive("create -f bz2 ../n.bz2 t/sub/numbers.txt", nullptr, &err), 0) << err;
    EXPECT_EQ(runIn(tree, "bzip2 -t ../n.bz2", nullptr, &err), 0) << err;
    EXPECT_EQ(runIn(tree,
                    "python3 -c 'import bz2, sys; sys.stdout.buffer.write(bz2.open("
                    "sys.argv[1]).read())' ../n.bz2",
                    &out, &err),
              0)
        << err;
    EXPECT_TRUE(out == data);
}

// gzip files the peers make, and damaged ones: zipdrive tests and extracts
// them with gzip's verdict and bytes.
TEST_F(FormatsPeer, TheirGzipFilesReadWithThePeersVerdicts) {
    makeTree(99, false);
    std::string const data = readFile(tree + "/t/sub/numbers.txt");
    std::string const hello = "hello\n";
    struct Case {
        char const* make;     // makes x.gz in the tree folder
        bool good;            // gzip -t's verdict
        char const* content;  // what extraction gives: "numbers", "twice", "hello"
        // gzip warns (status 2): the data is kept, the run ends non-zero.
        bool warned = false;
    };
    Case const cases[] = {
        {"gzip -n -c t/sub/numbers.txt > x.gz", true, "numbers"},
        {"gzip -N -c t/sub/numbers.txt > x.gz", true, "numbers"},
        {"pigz -p4 -c t/sub/numbers.txt > x.gz", true, "numbers"},
        {"gzip -c t/sub/numbers.txt > x.gz && gzip -c t/sub/numbers.txt >> x.gz", true, "twice"},
        // FEXTRA, FCOMMENT and FHCRC written by hand, also an empty extra
        // field and a member without a name after one with a name.
        {"python3 -c 'import zlib, struct, sys\n"
         "d = b\"hello\\n\"\n"
         "c = zlib.compressobj(6, zlib.DEFLATED, -15); body = c.compress(d) + c.flush()\n"
         "h = b\"\\x1f\\x8b\\x08\\x1e\" + struct.pack(\"<I\", 1614834367) + b\"\\x00\\x03\"\n"
         "h += struct.pack(\"<H\", 4) + b\"AB\\x00\\x00\" + b\"hello.txt\\x00\" + b\"a "
         "comment\\x00\"\n"
         "h += struct.pack(\"<H\", zlib.crc32(h) & 0xffff)\n"
         "t = struct.pack(\"<II\", zlib.crc32(d), len(d))\n"
         "sys.stdout.buffer.write(h + body + t)' > x.gz",
         true, "hello"},
        {"python3 -c 'import zlib, struct, sys\n"
         "d = b\"hello\\n\"\n"
         "c = zlib.compressobj(6, zlib.DEFLATED, -15); body = c.compress(d) + c.flush()\n"
         "h = b\"\\x1f\\x8b\\x08\\x04\" + struct.pack(\"<I\", 0) + b\"\\x00\\x03\" + "
         "b\"\\x00\\x00\"\n"
         "sys.stdout.buffer.write(h + body + struct.pack(\"<II\", zlib.crc32(d), len(d)))' > x.gz",
         true, "hello"},
        {"gzip -c t/a.txt > x.gz && printf 'trailing garbage' >> x.gz", true, "hello", true},
        {"gzip -c t/a.txt > x.gz && head -c 600 /dev/zero >> x.gz", true, "hello"},
        {"gzip -c t/sub/numbers.txt > x.gz && python3 -c 'import sys\n"
         "b = bytearray(open(\"x.gz\", \"rb\").read()); b[-8] ^= 1\n"
         "open(\"x.gz\", \"wb\").write(b)'",
         false, "numbers"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.make);
        if (std::string(c.make).rfind("pigz", 0) == 0 && !onPath("pigz")) {
            ADD_FAILURE() << "pigz is not installed";
            continue;
        }
        std::filesystem::remove(tree + "/x.gz");
        std::string out, err;
        ASSERT_EQ(runIn(tree, c.make, nullptr, &err), 0) << err;
        // gzip takes trailing garbage with a warning (status 2).
        int const theirs = runIn(tree, "gzip -t x.gz", nullptr, &err);
        EXPECT_EQ(theirs == 0 || theirs == 2, c.good) << err;
        int const ours = zipdrive("test x.gz", nullptr, &err);
        EXPECT_EQ(ours == 0, c.good && !c.warned) << err;
        if (!c.good) {
            EXPECT_NE(err.find("1002"), std::string::npos) << err;
        }
        std::string const folder = freshFolder("gz");
        zipdrive("extract x.gz '" + folder + "'", nullptr, &err);
        std::vector<std::string> names;
        for (auto const& e : std::filesystem::directory_iterator(folder))
            names.push_back(e.path().filename().string());
        // Data that fails its check is not kept.
        if (!c.good) {
            EXPECT_TRUE(names.empty()) << err;
            continue;
        }
        ASSERT_EQ(names.size(), 1u) << err;
        std::string const got = readFile(folder + "/" + names[0]);
        std::string const content = c.content;
        std::string const want = content == "numbers" ? data
                                 : content == "twice" ? data + data
                                                      : hello;
        EXPECT_TRUE(got == want) << got.size() << " bytes";
    }
}

// bzip2 files of bzip2 and python3, and a damaged one.
TEST_F(FormatsPeer, TheirBzip2FilesRead) {
    makeTree(99, false);
    std::string const data = readFile(tree + "/t/sub/numbers.txt");
    std::string out, err;
    ASSERT_EQ(runIn(tree, "bzip2 -c t/sub/numbers.txt > x.bz2", nullptr, &err), 0) << err;
    EXPECT_EQ(zipdrive("test x.bz2", nullptr, &err), 0) << err;
    std::string const folder = freshFolder("bz");
    ASSERT_EQ(zipdrive("extract x.bz2 '" + folder + "'", nullptr, &err), 0) << err;
    EXPECT_TRUE(readFile(folder + "/x") == data);
    ASSERT_EQ(runIn(tree,
                    "python3 -c 'import sys\n"
                    "b = bytearray(open(\"x.bz2\", \"rb\").read()); b[len(b) // 2] ^= 0x55\n"
                    "open(\"x.bz2\", \"wb\").write(b)'",
                    nullptr, &err),
              0);
    EXPECT_NE(runIn(tree, "bzip2 -t x.bz2", nullptr, &err), 0);
    EXPECT_NE(zipdrive("test x.bz2", nullptr, &err), 0);
}

// Uuencoded files: sharutils uuencode (also -m, Base64), python3's b2a_uu
// (a blank for zero) read by zipdrive; zipdrive's read by uudecode.
TEST_F(FormatsPeer, UuencodedFilesBothWays) {
    makeTree(99, false);
    std::string const data = readFile(tree + "/t/sub/numbers.txt");
    std::string out, err;
    struct Case {
        char const* tool;
        char const* make;
    };
    Case const cases[] = {
        {"uuencode",
         "printf 'Subject: a mail\\nbeginning of the text\\n\\n' > x.uu && "
         "uuencode t/sub/numbers.txt numbers.txt >> x.uu"},
        {"uuencode", "uuencode -m t/sub/numbers.txt numbers.txt > x.uu"},
        {"python3",
         "python3 -c 'import binascii, sys\n"
         "d = open(\"t/sub/numbers.txt\", \"rb\").read()\n"
         "o = sys.stdout.buffer; o.write(b\"begin 644 numbers.txt\\n\")\n"
         "for i in range(0, len(d), 45): o.write(binascii.b2a_uu(d[i:i + 45]))\n"
         "o.write(binascii.b2a_uu(b\"\") + b\"end\\n\")' > x.uu"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.make);
        if (!onPath(c.tool)) {
            ADD_FAILURE() << c.tool << " is not installed";
            continue;
        }
        std::filesystem::remove(tree + "/x.uu");
        ASSERT_EQ(runIn(tree, c.make, nullptr, &err), 0) << err;
        std::string const folder = freshFolder("uu");
        ASSERT_EQ(zipdrive("extract x.uu '" + folder + "'", nullptr, &err), 0) << err;
        EXPECT_TRUE(readFile(folder + "/numbers.txt") == data);
    }
    if (!onPath("uudecode")) {
        ADD_FAILURE() << "uudecode is not installed";
        return;
    }
    ASSERT_EQ(zipdrive("create -f uu ../ours.uu t/sub/numbers.txt", nullptr, &err), 0) << err;
    std::string const folder = freshFolder("uudecode");
    ASSERT_EQ(runIn(folder, "uudecode '" + temp.path("ours.uu") + "'", nullptr, &err), 0) << err;
    EXPECT_TRUE(readFile(folder + "/numbers.txt") == data);
}

}  // namespace
