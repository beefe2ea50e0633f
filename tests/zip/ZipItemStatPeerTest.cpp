// Dates, modes, owners and links of archives written by the independent
// tools, read back through the entries' central headers and their Info-ZIP
// conversion, against what the files had: Info-ZIP zip with and without
// extra fields (symbolic links, UTF-8 names, ids wider than 16 bits),
// python3's zipfile with crafted attributes and 0x5455 times before 1980 and
// after 2038, and 7-Zip's NTFS times.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "foundation/fs/FileStream.h"
#include "foundation/object/QzString.h"
#include "foundation/streams/QzStream.h"
#include "tests/support/RunCommand.h"
#include "tests/support/ScopedTimeZone.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"
#include "zip/ZipArchiveItem.h"
#include "zip/ZipCentralDirEnd.h"

namespace {

using testsupport::onPath;
using testsupport::runShell;
using testsupport::TempFolder;

[[maybe_unused]] bool const kUtf8Locale = testsupport::TestEnvironment::useUtf8Locale();

// With daylight saving, so that DOS times in local time are put to the test.
constexpr char const* kZone = "CET-1CEST,M3.5.0,M10.5.0/3";

std::string utf8(wchar_t const* text) {
    QzBuffer out;
    uint32_t count = 0;
    ZipArchiveItem::encodeText(out, count, text, QZ_CP_UTF8);
    return count ? std::string(reinterpret_cast<char const*>(out.getData()), count) : "";
}

std::wstring widen(std::string const& s) {
    QzString w;
    w.append(s.c_str(), static_cast<uint32_t>(s.size()), QZ_CP_UTF8);
    return std::wstring(w.c_str() ? w.c_str() : L"");
}

// The entries of an archive by their stored names, loaded from the central
// directory and converted as a reader that can seek does.
std::map<std::string, QzPtr<ZipArchiveItem>> load(std::string const& path) {
    std::map<std::string, QzPtr<ZipArchiveItem>> entries;
    std::wstring const name = widen(path);
    QzPtr<QzStream> stream = qzCreateFileStream(name.c_str(), 1, 1, 3, nullptr, nullptr, 0);
    EXPECT_TRUE(stream) << path;
    if (!stream) return entries;
    ZipCentralDirEnd end(QZ_CP_LOCALE);
    EXPECT_TRUE(end.read(stream.get(), true)) << path;
    std::vector<QzPtr<ZipArchiveItem>> items;
    stream->seek(static_cast<int64_t>(end.getDirectoryOffset()), Qz_SEEK_BEGIN, 0);
    for (uint64_t i = 0; i < end.getItemCount(); ++i) {
        QzPtr<ZipArchiveItem> item = ZipArchiveItem::create();
        item->readCentralHeader(stream.get(), 0, QZ_CP_LOCALE);
        items.push_back(item);
    }
    EXPECT_TRUE(stream->getStat(nullptr) & Qz_STREAM_SEEK);
    for (QzPtr<ZipArchiveItem>& item : items) {
        item->resolveInfoZIPUnix(stream.get());
        // A folder's stored name keeps its "/", which the folder tree drops.
        std::string key = utf8(item->getName());
        if (!key.empty() && key.back() == '/') key.pop_back();
        entries[key] = item;
    }
    return entries;
}

QzStat statOf(ZipArchiveItem& item) {
    QzStat st;
    item.getStat(st, 0, nullptr);
    return st;
}

struct stat lstatOf(std::string const& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path << ": " << errno;
    return st;
}

void setTimes(std::string const& path, time_t access, time_t modify) {
    timespec const times[2] = {{access, 0}, {modify, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

void writeFile(std::string const& path, std::string const& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// An access time that reading the file does not move under relatime: after
// its modification and status change, and less than a day from now.
time_t stableAccessTime() {
    return time(nullptr) + 3600;
}

// What a file had, compared with what its entry answers.
void expectLike(ZipArchiveItem& item, std::string const& path, bool accessTime, bool owner) {
    SCOPED_TRACE(path);
    struct stat const file = lstatOf(path);
    QzStat const st = statOf(item);
    EXPECT_EQ(item.getAttributes() >> 16, file.st_mode & 0xFFFF);
    EXPECT_EQ(st.getModifyDate().getStdTime(), file.st_mtime);
    // Reading a symbolic link (the archiver's readlink, and ours) moves its
    // access time, so only files and folders are compared there.
    if (accessTime && !S_ISLNK(file.st_mode)) {
        EXPECT_EQ(st.getAccessDate().getStdTime(), file.st_atime);
    }
    if (owner) {
        EXPECT_EQ(st.getUserID(), file.st_uid);
        EXPECT_EQ(st.getGroupID(), file.st_gid);
    }
    QzString target;
    unsigned int const link = item.getLinkInfo(target);
    if (S_ISLNK(file.st_mode)) {
        char buffer[4096];
        ssize_t const n = readlink(path.c_str(), buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        EXPECT_EQ(link, 1u);
        EXPECT_EQ(utf8(target.c_str()), std::string(buffer, static_cast<size_t>(n)));
        EXPECT_TRUE(item.getFlags() & QzItemFlag::Link);
    } else {
        EXPECT_EQ(link, 0u);
    }
}

// A small tree with a file from before 1980, a UTF-8 name, modes of several
// kinds, a symbolic link and, when the process may give it away, a file
// owned by ids beyond 16 bits.
struct Tree {
    TempFolder folder;
    std::string root = folder.path("tree");
    bool wideOwner = false;
    std::vector<std::string> files;

    explicit Tree(bool old) {
        mkdir(root.c_str(), 0755);
        mkdir((root + "/sub").c_str(), 0750);
        std::string const name = "\xc3\xbcn\xc3\xaf\xe6\x96\x87.txt";
        writeFile(root + "/" + name, "unicode\n");
        writeFile(root + "/sub/run.sh", "#!/bin/sh\n");
        chmod((root + "/sub/run.sh").c_str(), 0754);
        writeFile(root + "/owned", "ids\n");
        wideOwner = chown((root + "/owned").c_str(), 100000, 70000) == 0;
        symlink("sub/run.sh", (root + "/lnk").c_str());
        time_t const access = stableAccessTime();
        // Even seconds: a DOS time holds no odd ones.
        setTimes(root + "/" + name, access, old ? 170856000 : 1262347200);
        setTimes(root + "/sub/run.sh", access, 1499990400);
        setTimes(root + "/owned", access, 1600000000);
        setTimes(root + "/sub", access, 1500000000);
        files = {"tree/" + name, "tree/sub/run.sh", "tree/owned", "tree/lnk", "tree/sub"};
    }
    std::string path(std::string const& rel) const { return folder.path(rel); }
};

TEST(ZipItemStatPeerTest, InfoZipExtraFieldsGiveTimesOwnersAndLinks) {
    if (!onPath("zip")) GTEST_SKIP() << "zip is not installed";
    ScopedTimeZone zone(kZone);
    Tree tree(true);
    int status = 0;
    runShell("cd '" + tree.folder.root + "' && LC_ALL=C.UTF-8 zip -qry a.zip tree", &status);
    ASSERT_EQ(status, 0);
    auto entries = load(tree.path("a.zip"));
    for (std::string const& name : tree.files) {
        ASSERT_TRUE(entries.count(name)) << name;
        bool const owner = name != "tree/owned" || tree.wideOwner;
        expectLike(*entries[name], tree.path(name), true, owner);
    }
    if (tree.wideOwner) {
        QzStat const st = statOf(*entries["tree/owned"]);
        EXPECT_EQ(st.getUserID(), 100000u) << "not the id cut to 16 bits";
        EXPECT_EQ(st.getGroupID(), 70000u);
    } else {
        std::cout << "[ SKIPPED  ] ids beyond 16 bits: chown not permitted\n";
    }
}

TEST(ZipItemStatPeerTest, InfoZipWithoutExtraFieldsGivesDosTimesAndModes) {
    if (!onPath("zip")) GTEST_SKIP() << "zip is not installed";
    ScopedTimeZone zone(kZone);
    Tree tree(false);
    int status = 0;
    runShell("cd '" + tree.folder.root + "' && LC_ALL=C.UTF-8 zip -qryX a.zip tree", &status);
    ASSERT_EQ(status, 0);
    auto entries = load(tree.path("a.zip"));
    for (std::string const& name : tree.files) {
        ASSERT_TRUE(entries.count(name)) << name;
        ZipArchiveItem& item = *entries[name];
        EXPECT_EQ(item.getExtraSize(), 0u) << name;
        if (name == "tree/lnk") {
            // Without a Unix field the mode alone makes no link.
            EXPECT_EQ(item.getAttributes() >> 16, 0xA1FFu);
            continue;
        }
        expectLike(item, tree.path(name), false, false);
        EXPECT_FALSE(statOf(item).getUsageMask() & QzStatMask::AccessDate);
    }
}

TEST(ZipItemStatPeerTest, PythonCraftedAttributesAndTimesOutsideTheDosRange) {
    if (!onPath("python3")) GTEST_SKIP() << "python3 is not installed";
    ScopedTimeZone zone(kZone);
    TempFolder folder;
    std::string const script = folder.path("make.py");
    writeFile(script, R"(import calendar, struct, sys, zipfile
def ut(t):
    return struct.pack('<HHBI', 0x5455, 5, 1, t)
def ux(uid, gid):
    return struct.pack('<HHBBIBI', 0x7875, 11, 1, 4, uid, 4, gid)
z = zipfile.ZipFile(sys.argv[1], 'w')
def add(name, attr, dt, extra=b'', data=b'', system=3):
    i = zipfile.ZipInfo(name, dt)
    i.external_attr = attr
    i.create_system = system
    i.extra = extra
    z.writestr(i, data)
add('old.txt', 0o100640 << 16, (1980, 1, 1, 0, 0, 0), ut(170856000))
add('future.txt', 0o100644 << 16, (2050, 1, 2, 3, 4, 6),
    ut(calendar.timegm((2050, 1, 2, 3, 4, 6))))
add('exec.sh', 0o100755 << 16, (2010, 7, 15, 10, 20, 30))
add('setid', 0o106755 << 16, (2011, 1, 1, 0, 0, 0))
add('dos.txt', 0x21, (2012, 3, 4, 5, 6, 8), system=0)
add('dir/', (0o40750 << 16) | 0x10, (2013, 1, 1, 0, 0, 0))
add('link', 0o120777 << 16, (2014, 1, 1, 0, 0, 0), ut(1388534400) + ux(100000, 5),
    b'dir/target')
z.close()
)");
    int status = 0;
    runShell("python3 '" + script + "' '" + folder.path("p.zip") + "'", &status);
    ASSERT_EQ(status, 0);
    auto entries = load(folder.path("p.zip"));

    auto local = [](int y, int mo, int d, int h, int mi, int s) {
        tm t{};
        t.tm_year = y - 1900;
        t.tm_mon = mo - 1;
        t.tm_mday = d;
        t.tm_hour = h;
        t.tm_min = mi;
        t.tm_sec = s;
        t.tm_isdst = -1;
        return mktime(&t);
    };
    struct Case {
        char const* name;
        uint32_t attributes;
        time_t modify;
    } const cases[] = {
        {"old.txt", 0100640u << 16, 170856000},
        {"future.txt", 0100644u << 16, 2524705446},
        {"exec.sh", 0100755u << 16, local(2010, 7, 15, 10, 20, 30)},
        {"setid", 0106755u << 16, local(2011, 1, 1, 0, 0, 0)},
        {"dos.txt", 0x01240021, local(2012, 3, 4, 5, 6, 8)},
        {"dir", (040750u << 16) | 0x10, local(2013, 1, 1, 0, 0, 0)},
        {"link", 0120777u << 16, 1388534400},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(entries.count(c.name));
        ZipArchiveItem& item = *entries[c.name];
        EXPECT_EQ(item.getAttributes(), c.attributes);
        EXPECT_EQ(statOf(item).getModifyDate().getStdTime(), c.modify);
        EXPECT_EQ(item.getDate(Qz_DATE_MODIFY).getStdTime(), c.modify);
    }
    ZipArchiveItem& link = *entries["link"];
    QzString target;
    EXPECT_EQ(link.getLinkInfo(target), 1u);
    EXPECT_EQ(utf8(target.c_str()), "dir/target");
    QzStat const st = statOf(link);
    EXPECT_EQ(st.getUserID(), 100000u);
    EXPECT_EQ(st.getGroupID(), 5u);
    EXPECT_TRUE(entries["dir"]->getFlags() & QzItemFlag::Folder);
}

TEST(ZipItemStatPeerTest, SevenZipNtfsTimes) {
    char const* tool = onPath("7z") ? "7z" : onPath("7zz") ? "7zz" : nullptr;
    if (!tool) GTEST_SKIP() << "7z is not installed";
    ScopedTimeZone zone(kZone);
    Tree tree(true);
    int status = 0;
    runShell("cd '" + tree.folder.root + "' && " + tool +
                 " a -tzip -mtc=on -mta=on -bd -bb0 s.zip tree > /dev/null",
             &status);
    ASSERT_EQ(status, 0);
    auto entries = load(tree.path("s.zip"));
    for (std::string const& name : tree.files) {
        if (name == "tree/lnk") continue;  // 7-Zip stores the link as a file of its own
        SCOPED_TRACE(name);
        ASSERT_TRUE(entries.count(name));
        ZipArchiveItem& item = *entries[name];
        expectLike(item, tree.path(name), true, false);
        // The creation time is the one 7-Zip took from the file's status.
        struct stat const file = lstatOf(tree.path(name));
        time_t const created = item.getDate(Qz_DATE_CREATE).getStdTime();
        EXPECT_GT(created, 0);
        EXPECT_LE(created, file.st_ctime);
    }
}

}  // namespace
