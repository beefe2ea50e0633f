// Wiping: trees made by the tests holding links, hard links, FIFOs, device
// nodes and empty files, with everything outside the tree checked to be as it
// was; the byte patterns of each pass, read back from a file between passes
// and from a recording stream at every flush; failing writes; the progress
// notices of a file and a folder, aborts, and entries swapped under the wipe
// while it runs.
#include "foundation/fs/FileWipe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/QzArchiveContext.h"
#include "foundation/QzArchiveServices.h"
#include "foundation/fs/FileStream.h"
#include "foundation/fs/FileSystem.h"
#include "tests/support/NullArchiveRoot.h"
#include "tests/support/TestEnvironment.h"

namespace {

namespace fs = std::filesystem;

// ---- text and files (the trees use ASCII names only) ---------------------

std::wstring widen(std::string const& s) {
    return std::wstring(s.begin(), s.end());
}

std::string narrow(wchar_t const* s) {
    std::string out;
    for (; s && *s; ++s)
        out.push_back(static_cast<char>(*s));
    return out;
}

void writeFile(fs::path const& path, std::string const& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string readFile(fs::path const& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The entry itself, not what a link leads to.
bool present(fs::path const& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The one entry of folder (empty when it holds none or several).
fs::path soleEntry(fs::path const& folder) {
    fs::path found;
    int count = 0;
    for (fs::directory_entry const& e : fs::directory_iterator(folder)) {
        found = e.path();
        ++count;
    }
    return count == 1 ? found : fs::path();
}

// One byte value repeated over all of text (none for an empty text).
std::optional<unsigned char> uniformByte(std::string const& text, size_t from = 0) {
    if (from >= text.size()) return std::nullopt;
    unsigned char const first = static_cast<unsigned char>(text[from]);
    for (size_t i = from; i < text.size(); ++i)
        if (static_cast<unsigned char>(text[i]) != first) return std::nullopt;
    return first;
}

// A fresh folder under TMPDIR, removed with everything in it.
class TempDir {
  public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "velborc-wipe-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
        // As the wipe names what it reports: with the folders resolved.
        root = fs::canonical(pattern);
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;

    fs::path root;
};

// What must survive a wipe of something else: the bytes, mode and times of
// an entry (for a folder its own status: an entry removed from it changes
// its times). The link count is not compared: a hard link removed from the
// tree lowers it, as it should.
struct Snapshot {
    std::string bytes;
    mode_t mode = 0;
    int64_t mtimeSec = 0;
    int64_t mtimeNsec = 0;
    nlink_t links = 0;
};

Snapshot snapshot(fs::path const& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path.string());
    Snapshot s;
    if (S_ISREG(st.st_mode)) s.bytes = readFile(path);
    s.mode = st.st_mode;
    s.mtimeSec = st.st_mtim.tv_sec;
    s.mtimeNsec = st.st_mtim.tv_nsec;
    s.links = st.st_nlink;
    return s;
}

void expectUntouched(fs::path const& path, Snapshot const& before) {
    ASSERT_TRUE(present(path)) << path << " is gone";
    Snapshot const now = snapshot(path);
    EXPECT_EQ(now.bytes, before.bytes) << path;
    EXPECT_EQ(now.mode, before.mode) << path;
    EXPECT_EQ(now.mtimeSec, before.mtimeSec) << path;
    EXPECT_EQ(now.mtimeNsec, before.mtimeNsec) << path;
}

// ---- a double of the archive context -------------------------------------

enum class Kind { Begin, Step, End };

struct Notice {
    Kind kind;
    Qz_PROGRESS phase;
    std::string text;
    unsigned long long done;   // steps only
    unsigned long long total;  // begin and steps
    unsigned int result;       // end only
    QzArchiveRootFolder* root;
    QzArchiveItem* item;
};

class ContextDouble final : public QzImplements<QzArchiveContext>, public QzArchiveContextNotify {
    friend struct ::QzMaker;

  public:
    static QzPtr<ContextDouble> create() { return qzMake<ContextDouble>(); }

    void* getInterface(unsigned int id) override {
        return id == QzIid::ArchiveContextNotify ? static_cast<QzArchiveContextNotify*>(this)
                                                 : nullptr;
    }
    unsigned int notifyProgressBegin(QzArchiveRootFolder* root, QzArchiveItem* item,
                                     Qz_PROGRESS phase, wchar_t const* text,
                                     unsigned long long total) override {
        return record({Kind::Begin, phase, narrow(text), 0, total, 0, root, item});
    }
    unsigned int notifyProgress(QzArchiveRootFolder* root, QzArchiveItem* item, Qz_PROGRESS phase,
                                wchar_t const* text, unsigned long long done,
                                unsigned long long total) override {
        return record({Kind::Step, phase, narrow(text), done, total, 0, root, item});
    }
    unsigned int notifyProgressEnd(QzArchiveRootFolder* root, QzArchiveItem* item,
                                   Qz_PROGRESS phase, wchar_t const* text,
                                   unsigned int result) override {
        return record({Kind::End, phase, narrow(text), 0, 0, result, root, item});
    }
    QzPtr<QzSplitArchiveListener> getSplitListener() override { return {}; }

    // The notices of one phase.
    std::vector<Notice> of(Qz_PROGRESS phase) const {
        std::vector<Notice> out;
        for (Notice const& n : notices)
            if (n.phase == phase) out.push_back(n);
        return out;
    }
    // The texts of the overwrites that began.
    std::set<std::string> overwritten() const {
        std::set<std::string> out;
        for (Notice const& n : notices)
            if (n.phase == Qz_PROGRESS_WIPE && n.kind == Kind::Begin) out.insert(n.text);
        return out;
    }

    std::vector<Notice> notices;
    // Called with each notice (already recorded) and its 0-based index;
    // answers 0 when unset.
    std::function<unsigned int(Notice const&, size_t)> answer;

  private:
    ContextDouble() = default;
    ~ContextDouble() override = default;
    unsigned int record(Notice const& notice) {
        notices.push_back(notice);
        return answer ? answer(notices.back(), notices.size() - 1) : 0;
    }
};

// Only passed on; never called.
class RootDouble final : public testsupport::NullArchiveRoot {
  public:
    static QzPtr<RootDouble> create() { return QzPtr<RootDouble>(new RootDouble()); }

  private:
    RootDouble() = default;
    ~RootDouble() override = default;
};

// The notices pass on an item the foundation never touches: any address will
// do for telling it apart.
int itemToken = 0;
QzArchiveItem* const kItem = reinterpret_cast<QzArchiveItem*>(&itemToken);

// ---- a recording stream ---------------------------------------------------

// size bytes in memory, keeping a copy of its contents at every flush. Writes
// take at most acceptAtMost bytes each, and nothing once refuseAfter bytes
// were taken in all.
class RecordingStream final : public QzImplements<QzStream> {
  public:
    static QzPtr<RecordingStream> create(size_t size, unsigned char fill) {
        return QzPtr<RecordingStream>(new RecordingStream(size, fill));
    }

    void* getInterface(unsigned int id) override {
        return id == QzIid::Stream ? static_cast<QzStream*>(this) : nullptr;
    }
    uint32_t read(void*, uint32_t) override { return 0; }
    uint32_t write(void const* bytes, uint32_t count) override {
        ++writes;
        if (accepted >= refuseAfter) return 0;
        if (position + count > data.size()) {
            ADD_FAILURE() << "a write runs past the end at " << position;
            return 0;
        }
        uint32_t const n = std::min(count, acceptAtMost);
        std::memcpy(data.data() + position, bytes, n);
        position += n;
        accepted += n;
        return n;
    }
    void flush() override { flushed.push_back(data); }
    uint64_t seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t) override {
        uint64_t const base = origin == Qz_SEEK_BEGIN ? 0
                              : origin == Qz_SEEK_END ? data.size()
                                                      : position;
        position = base + static_cast<uint64_t>(offset);
        return position;
    }
    uint32_t getSegment() override { return 0; }
    uint32_t getSegmentCount() override { return 1; }
    bool isOpen() override { return true; }
    QzPtr<QzStream> clone() override { return {}; }
    void close() override {}
    bool setSize(uint64_t) override {
        ADD_FAILURE() << "a wipe keeps the stream's length";
        return false;
    }
    Qz_STREAM_STATE getStat(QzStat*) override { return Qz_STREAM_WRITE | Qz_STREAM_SEEK; }
    bool reserve(uint32_t, uint32_t) override { return false; }
    void copyTo(QzStream*, uint64_t, uint64_t*, uint64_t*) override {}

    std::vector<unsigned char> data;
    std::vector<std::vector<unsigned char>> flushed;
    uint64_t position = 0;
    uint32_t acceptAtMost = 0xFFFFFFFFu;
    uint64_t refuseAfter = ~uint64_t{0};
    uint64_t accepted = 0;
    uint64_t writes = 0;

  private:
    RecordingStream(size_t size, unsigned char fill) : data(size, fill) {}
    ~RecordingStream() override = default;
};

// ---- running a wipe -------------------------------------------------------

template <class F>
uint32_t codeOf(F&& run) {
    try {
        run();
        ADD_FAILURE() << "no exception";
    } catch (QzException const& e) {
        return e.code;
    }
    return 0;
}

// Runs the wipe on a thread of its own. A wipe that opens a FIFO for writing
// would wait for a reader for ever: after the deadline the test opens every
// FIFO below folder for reading, which lets it go on, and fails.
bool wipeWithDeadline(std::function<bool()> wipe, fs::path const& folder) {
    std::future<bool> result = std::async(std::launch::async, std::move(wipe));
    if (result.wait_for(std::chrono::seconds(20)) == std::future_status::timeout) {
        ADD_FAILURE() << "the wipe blocks";
        std::error_code ignored;
        for (fs::directory_entry const& e : fs::recursive_directory_iterator(folder, ignored)) {
            if (!e.is_fifo(ignored)) continue;
            int const fd = open(e.path().c_str(), O_RDONLY | O_NONBLOCK);
            if (fd >= 0) close(fd);
        }
    }
    return result.get();
}

// Expected pass values; kAny stands for the value a random pass drew.
constexpr int kAny = -1;

class FileWipeTest : public ::testing::Test {
  protected:
    // mknod needs the privilege to make devices; without it a case skips.
    static bool makeCharDevice(fs::path const& path, unsigned int major, unsigned int minor) {
        return mknod(path.c_str(), S_IFCHR | 0666, makedev(major, minor)) == 0;
    }

    TempDir temp;
};

// ---- trees holding entries that lead elsewhere ----------------------------

class FileWipeTreeTest : public FileWipeTest, public ::testing::WithParamInterface<Qz_FILE_WIPE> {};

// Every mode: links, a hard link, a FIFO and a device node are only removed,
// and what they lead to outside the tree keeps its bytes, mode and times;
// the regular files are overwritten (the last pass fills each of them) and
// everything inside is gone.
TEST_P(FileWipeTreeTest, OverwritesOnlyTheTreesOwnFiles) {
    Qz_FILE_WIPE const mode = GetParam();
    fs::path const outside = temp.root / "outside";
    fs::path const tree = temp.root / "tree";
    fs::create_directories(outside / "folder");
    fs::create_directories(tree / "sub");
    writeFile(outside / "target.txt", "outside bytes");
    writeFile(outside / "linked.txt", "bytes shared with the tree");
    writeFile(outside / "folder" / "inner.txt", "inside a folder outside");
    fs::create_symlink(outside / "target.txt", tree / "link_file");
    fs::create_symlink(outside / "folder", tree / "link_folder");
    fs::create_symlink("../../outside/target.txt", tree / "sub" / "relative_link");
    fs::create_symlink("..", tree / "sub" / "loop");
    fs::create_hard_link(outside / "linked.txt", tree / "hard");
    ASSERT_EQ(mkfifo((tree / "fifo").c_str(), 0600), 0);
    // The numbers of /dev/null.
    if (!makeCharDevice(tree / "null_copy", 1, 3))
        GTEST_SKIP() << "no privilege to make a device node";
    writeFile(tree / "empty", "");
    writeFile(tree / "data.bin", std::string(5000, 'A'));
    writeFile(tree / "sub" / "deep.bin", std::string(70000, 'B'));

    std::vector<fs::path> const kept = {outside / "target.txt", outside / "linked.txt",
                                        outside / "folder", outside / "folder" / "inner.txt",
                                        outside};
    std::vector<Snapshot> before;
    for (fs::path const& p : kept)
        before.push_back(snapshot(p));
    Snapshot const devNull = snapshot("/dev/null");

    // At the end of each overwrite the file still stands, filled by the last
    // pass; its length is as it was.
    std::map<std::string, size_t> const sizes = {{(tree / "empty").string(), 0},
                                                 {(tree / "data.bin").string(), 5000},
                                                 {(tree / "sub" / "deep.bin").string(), 70000}};
    QzPtr<ContextDouble> context = ContextDouble::create();
    context->answer = [&](Notice const& n, size_t) -> unsigned int {
        if (n.phase != Qz_PROGRESS_WIPE || n.kind != Kind::End) return 0;
        std::string const bytes = readFile(n.text);
        auto const size = sizes.find(n.text);
        EXPECT_NE(size, sizes.end()) << n.text;
        if (size != sizes.end()) {
            EXPECT_EQ(bytes.size(), size->second) << n.text;
        }
        if (bytes.empty()) return 0;
        std::optional<unsigned char> const last = uniformByte(bytes);
        EXPECT_TRUE(last.has_value()) << n.text << " is not filled by one byte value";
        if (mode == Qz_FILE_WIPE_NSA && last) {
            EXPECT_EQ(*last, 0xF6) << n.text;
        }
        return 0;
    };

    std::wstring const path = widen(tree.string());
    bool const wiped = wipeWithDeadline(
        [&] { return qzFileWipe(context.get(), nullptr, nullptr, path.c_str(), mode); }, temp.root);

    EXPECT_TRUE(wiped);
    EXPECT_FALSE(present(tree));
    for (size_t i = 0; i < kept.size(); ++i)
        expectUntouched(kept[i], before[i]);
    EXPECT_EQ(snapshot(outside / "linked.txt").links, 1u);
    EXPECT_EQ(snapshot("/dev/null").mode, devNull.mode);

    std::set<std::string> expected;
    if (mode != Qz_FILE_WIPE_NONE)
        for (auto const& [name, size] : sizes)
            expected.insert(name);
    EXPECT_EQ(context->overwritten(), expected);
}

INSTANTIATE_TEST_SUITE_P(Modes, FileWipeTreeTest,
                         ::testing::Values(Qz_FILE_WIPE_NONE, Qz_FILE_WIPE_RANDOM, Qz_FILE_WIPE_NSA,
                                           Qz_FILE_WIPE_DOD5220));

// A folder whose name holds wildcard characters is that folder alone: its
// siblings that such a pattern would match keep their files.
TEST_F(FileWipeTest, FolderNamedWithWildcardsLeavesItsSiblingsAlone) {
    for (char const* name : {"w*", "a?c", "[ab]"}) {
        SCOPED_TRACE(name);
        fs::path const folder = temp.root / name;
        fs::create_directories(folder);
        writeFile(folder / "mine.txt", "wiped");
    }
    std::vector<fs::path> siblings = {temp.root / "wx" / "theirs.txt",
                                      temp.root / "abc" / "theirs.txt",
                                      temp.root / "a" / "theirs.txt"};
    std::vector<Snapshot> before;
    for (fs::path const& p : siblings) {
        fs::create_directories(p.parent_path());
        writeFile(p, "must stay");
        before.push_back(snapshot(p));
    }

    for (char const* name : {"w*", "a?c", "[ab]"}) {
        std::wstring const path = widen((temp.root / name).string());
        EXPECT_TRUE(qzFileWipe(nullptr, nullptr, nullptr, path.c_str(), Qz_FILE_WIPE_NSA)) << name;
        EXPECT_FALSE(present(temp.root / name)) << name;
    }
    for (size_t i = 0; i < siblings.size(); ++i)
        expectUntouched(siblings[i], before[i]);
}

// ---- single entries named directly -----------------------------------------

struct EntryCase {
    char const* name;
    // Makes the entry at path; outside is a folder beside its folder holding
    // target.txt and folder/inner.txt. False when it cannot be made here.
    std::function<bool(fs::path const& path, fs::path const& outside)> make;
    bool overwritten;
};

class FileWipeEntryTest : public FileWipeTest, public ::testing::WithParamInterface<EntryCase> {};

// The entry named is the entry removed: a link is not followed, a hard link
// or a device is not opened. Its folder holds nothing afterwards (no
// temporary name is left behind), and what lies outside is untouched.
TEST_P(FileWipeEntryTest, RemovesTheNamedEntryOnly) {
    EntryCase const& c = GetParam();
    fs::path const outside = temp.root / "outside";
    fs::path const folder = temp.root / "folder";
    fs::create_directories(outside / "folder");
    fs::create_directories(folder);
    writeFile(outside / "target.txt", "outside bytes");
    writeFile(outside / "folder" / "inner.txt", "inner bytes");
    fs::path const entry = folder / "entry";
    if (!c.make(entry, outside)) GTEST_SKIP() << "cannot make " << c.name << " here";

    std::vector<fs::path> const kept = {outside / "target.txt", outside / "folder",
                                        outside / "folder" / "inner.txt"};
    std::vector<Snapshot> before;
    for (fs::path const& p : kept)
        before.push_back(snapshot(p));

    // While it is overwritten the entry stands in its own folder under a
    // new name, and its old name is free; the notice names it as the user
    // did.
    QzPtr<ContextDouble> context = ContextDouble::create();
    context->answer = [&](Notice const& n, size_t) -> unsigned int {
        if (n.phase != Qz_PROGRESS_WIPE || n.kind != Kind::Begin) return 0;
        EXPECT_EQ(n.text, entry.string());
        fs::path const moved = soleEntry(folder);
        EXPECT_FALSE(moved.empty()) << "the folder holds no single entry";
        EXPECT_NE(moved.filename(), entry.filename());
        EXPECT_FALSE(present(entry));
        return 0;
    };
    std::wstring const path = widen(entry.string());
    bool const wiped = wipeWithDeadline(
        [&] { return qzFileWipe(context.get(), nullptr, nullptr, path.c_str(), Qz_FILE_WIPE_NSA); },
        folder);

    EXPECT_TRUE(wiped);
    EXPECT_TRUE(fs::is_empty(folder));
    for (size_t i = 0; i < kept.size(); ++i)
        expectUntouched(kept[i], before[i]);
    EXPECT_EQ(snapshot(outside / "target.txt").links, 1u);
    EXPECT_EQ(context->overwritten().size(), c.overwritten ? 1u : 0u);
}

EntryCase const kEntryCases[] = {
    {"link to a file outside",
     [](fs::path const& p, fs::path const& o) {
         fs::create_symlink(o / "target.txt", p);
         return true;
     },
     false},
    {"link to a folder outside",
     [](fs::path const& p, fs::path const& o) {
         fs::create_symlink(o / "folder", p);
         return true;
     },
     false},
    {"dangling link",
     [](fs::path const& p, fs::path const&) {
         fs::create_symlink("nowhere", p);
         return true;
     },
     false},
    {"hard link to a file outside",
     [](fs::path const& p, fs::path const& o) {
         fs::create_hard_link(o / "target.txt", p);
         return true;
     },
     false},
    {"FIFO without a writer",
     [](fs::path const& p, fs::path const&) { return mkfifo(p.c_str(), 0600) == 0; }, false},
    {"character device",
     [](fs::path const& p, fs::path const&) {
         return mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
     },
     false},
    {"empty file",
     [](fs::path const& p, fs::path const&) {
         writeFile(p, "");
         return true;
     },
     true},
    {"regular file",
     [](fs::path const& p, fs::path const&) {
         writeFile(p, std::string(40000, 'r'));
         return true;
     },
     true},
};

INSTANTIATE_TEST_SUITE_P(Kinds, FileWipeEntryTest, ::testing::ValuesIn(kEntryCases),
                         [](::testing::TestParamInfo<EntryCase> const& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// ---- the passes ----------------------------------------------------------

struct PassCase {
    Qz_FILE_WIPE mode;
    std::vector<int> passes;  // kAny: one value drawn for the pass
};

PassCase const kPassCases[] = {
    {Qz_FILE_WIPE_RANDOM, {kAny}},
    {Qz_FILE_WIPE_NSA, {0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xF6}},
    {Qz_FILE_WIPE_DOD5220, {0x00, 0xFF, kAny}},
    {static_cast<Qz_FILE_WIPE>(9), {kAny}},  // any other value is RANDOM
};

void expectPasses(std::vector<int> const& expected, std::vector<int> const& seen) {
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_GE(seen[i], 0) << "pass " << i << " is not one byte value";
        if (expected[i] != kAny) {
            EXPECT_EQ(seen[i], expected[i]) << "pass " << i;
        }
    }
}

class FileWipePassTest : public FileWipeTest, public ::testing::WithParamInterface<PassCase> {};

// The file on disk between passes: when a pass begins, the part it has not
// reached yet holds the whole of the pass before (which was flushed), and the
// last pass fills the file. The file keeps its length throughout, and the
// totals count every pass.
TEST_P(FileWipePassTest, FileHoldsEachPassInTurn) {
    PassCase const& c = GetParam();
    constexpr size_t kSize = 100000;
    fs::path const file = temp.root / "secret.bin";
    writeFile(file, std::string(kSize, 'O'));

    std::vector<int> seen;
    QzPtr<ContextDouble> context = ContextDouble::create();
    context->answer = [&](Notice const& n, size_t) -> unsigned int {
        if (n.phase != Qz_PROGRESS_WIPE) return 0;
        EXPECT_EQ(n.text, file.string());
        // The file stands under its temporary name while it is overwritten.
        std::string const bytes = readFile(soleEntry(temp.root));
        EXPECT_EQ(bytes.size(), kSize) << n.text;
        if (n.kind == Kind::Step && n.done % kSize == 32768 && n.done > kSize) {
            std::optional<unsigned char> const b = uniformByte(bytes, 32768);
            seen.push_back(b ? *b : -1);
        } else if (n.kind == Kind::End) {
            std::optional<unsigned char> const b = uniformByte(bytes);
            seen.push_back(b ? *b : -1);
        }
        return 0;
    };
    std::wstring const path = widen(file.string());
    EXPECT_TRUE(qzFileWipe(context.get(), nullptr, nullptr, path.c_str(), c.mode));
    EXPECT_FALSE(present(file));
    expectPasses(c.passes, seen);
    std::vector<Notice> const notices = context->of(Qz_PROGRESS_WIPE);
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.front().total, kSize * c.passes.size());
    EXPECT_EQ(notices.back().kind, Kind::End);
}

// A stream holds at each flush exactly one byte value, the pass's: one flush
// per pass, the length unchanged, nothing written past its end.
TEST_P(FileWipePassTest, StreamIsFlushedAfterEachPass) {
    PassCase const& c = GetParam();
    QzPtr<RecordingStream> stream = RecordingStream::create(100000, 'O');
    EXPECT_TRUE(qzFileWipeStream(nullptr, nullptr, nullptr, L"s", stream.get(), c.mode));
    std::vector<int> seen;
    for (std::vector<unsigned char> const& at : stream->flushed) {
        EXPECT_EQ(at.size(), 100000u);
        std::string const bytes(at.begin(), at.end());
        std::optional<unsigned char> const b = uniformByte(bytes);
        seen.push_back(b ? *b : -1);
    }
    expectPasses(c.passes, seen);
}

INSTANTIATE_TEST_SUITE_P(Modes, FileWipePassTest, ::testing::ValuesIn(kPassCases));

// Mode 0 writes nothing: a stream is left as it was, a file is only moved
// aside and deleted.
TEST_F(FileWipeTest, ModeNoneOnlyDeletes) {
    QzPtr<RecordingStream> stream = RecordingStream::create(1000, 'O');
    QzPtr<ContextDouble> context = ContextDouble::create();
    EXPECT_TRUE(
        qzFileWipeStream(context.get(), nullptr, nullptr, L"s", stream.get(), Qz_FILE_WIPE_NONE));
    EXPECT_EQ(stream->writes, 0u);
    EXPECT_TRUE(stream->flushed.empty());

    fs::path const file = temp.root / "plain.txt";
    writeFile(file, "kept as it was until deleted");
    std::wstring const path = widen(file.string());
    EXPECT_TRUE(qzFileWipe(context.get(), nullptr, nullptr, path.c_str(), Qz_FILE_WIPE_NONE));
    EXPECT_FALSE(present(file));
    EXPECT_TRUE(fs::is_empty(temp.root));
    EXPECT_TRUE(context->notices.empty());
}

// An empty stream: the begin and end notices, one flush per pass, no steps.
TEST_F(FileWipeTest, EmptyStreamGetsBeginAndEndOnly) {
    QzPtr<RecordingStream> stream = RecordingStream::create(0, 0);
    QzPtr<ContextDouble> context = ContextDouble::create();
    EXPECT_TRUE(qzFileWipeStream(context.get(), nullptr, nullptr, L"empty", stream.get(),
                                 Qz_FILE_WIPE_NSA));
    EXPECT_EQ(stream->writes, 0u);
    EXPECT_EQ(stream->flushed.size(), 7u);
    ASSERT_EQ(context->notices.size(), 2u);
    EXPECT_EQ(context->notices[0].kind, Kind::Begin);
    EXPECT_EQ(context->notices[0].total, 0u);
    EXPECT_EQ(context->notices[1].kind, Kind::End);
    EXPECT_EQ(context->notices[1].result, 0u);
}

// ---- failing writes ---------------------------------------------------------

// A full device under a file stream: the stream's failure is the wipe's.
TEST_F(FileWipeTest, FullDeviceIsAnError) {
    QzPtr<QzStream> device = qzCreateFileStream(L"/dev/full", Qz_FILE_WRITE, 0,
                                                Qz_FILE_OPEN_EXISTING, nullptr, nullptr, 0);
    // The device has no length of its own: a window gives it one.
    QzPtr<QzStream> window = qzCreateSubStream(device.get(), 100000);
    QzPtr<ContextDouble> context = ContextDouble::create();
    try {
        qzFileWipeStream(context.get(), nullptr, nullptr, L"/dev/full", window.get(),
                         Qz_FILE_WIPE_DOD5220);
        ADD_FAILURE() << "no exception";
    } catch (QzFileException const& e) {
        EXPECT_EQ(e.code, QzErr::OutOfSpace);
        EXPECT_EQ(e.getSystemError(), static_cast<unsigned int>(ENOSPC));
    }
    for (Notice const& n : context->notices)
        EXPECT_NE(n.kind, Kind::End) << "a failed overwrite reported as finished";
}

// A stream that takes nothing more: the bytes not written would stay as they
// were, so the wipe fails instead of going on as if they were wiped. Writes
// that take only part of their bytes are no failure.
TEST_F(FileWipeTest, WriteTakingNothingIsAnError) {
    QzPtr<RecordingStream> stream = RecordingStream::create(100000, 'O');
    stream->refuseAfter = 150000;  // within the second pass
    EXPECT_EQ(codeOf([&] {
                  qzFileWipeStream(nullptr, nullptr, nullptr, L"s", stream.get(),
                                   Qz_FILE_WIPE_DOD5220);
              }),
              QzErr::ShortWrite);
    EXPECT_EQ(stream->flushed.size(), 1u);

    QzPtr<RecordingStream> partial = RecordingStream::create(100000, 'O');
    partial->acceptAtMost = 777;
    EXPECT_TRUE(qzFileWipeStream(nullptr, nullptr, nullptr, L"p", partial.get(), Qz_FILE_WIPE_NSA));
    ASSERT_EQ(partial->flushed.size(), 7u);
    EXPECT_EQ(uniformByte(std::string(partial->data.begin(), partial->data.end())), 0xF6);
}

// ---- notices ----------------------------------------------------------------

// A file: begin with the total of all passes, a step after each write that
// moves the share done in thousandths, end with 0; root and item passed on.
TEST_F(FileWipeTest, FileNoticesCountEveryPass) {
    constexpr uint64_t kSize = 100000;
    fs::path const file = temp.root / "f.bin";
    writeFile(file, std::string(kSize, 'x'));
    QzPtr<ContextDouble> context = ContextDouble::create();
    QzPtr<RootDouble> root = RootDouble::create();
    std::wstring const path = widen(file.string());
    EXPECT_TRUE(qzFileWipe(context.get(), root.get(), kItem, path.c_str(), Qz_FILE_WIPE_NSA));

    std::vector<Notice> const n = context->notices;
    ASSERT_EQ(n.size(), 2u + 7u * 4u);
    EXPECT_EQ(n.front().kind, Kind::Begin);
    EXPECT_EQ(n.front().total, 7 * kSize);
    EXPECT_EQ(n.back().kind, Kind::End);
    EXPECT_EQ(n.back().result, 0u);
    std::vector<unsigned long long> done, expected;
    for (uint64_t pass = 0; pass < 7; ++pass)
        for (uint64_t at : {32768u, 65536u, 98304u, 100000u})
            expected.push_back(pass * kSize + at);
    for (Notice const& x : n) {
        EXPECT_EQ(x.phase, Qz_PROGRESS_WIPE);
        EXPECT_EQ(x.root, root.get());
        EXPECT_EQ(x.item, kItem);
        EXPECT_EQ(x.text, n.front().text);
        if (x.kind == Kind::Step) {
            done.push_back(x.done);
            EXPECT_EQ(x.total, 7 * kSize);
        }
    }
    EXPECT_EQ(done, expected);
}

// Many small writes: a step only when the share done in thousandths moves,
// so about a thousand in all where 7500 writes were made, the share rising
// within each pass.
TEST_F(FileWipeTest, StepsOnlyWhenTheShareChanges) {
    constexpr uint64_t kSize = 100000;
    QzPtr<RecordingStream> stream = RecordingStream::create(kSize, 'O');
    stream->acceptAtMost = 40;
    QzPtr<ContextDouble> context = ContextDouble::create();
    EXPECT_TRUE(qzFileWipeStream(context.get(), nullptr, nullptr, L"s", stream.get(),
                                 Qz_FILE_WIPE_DOD5220));
    EXPECT_EQ(stream->writes, 3 * kSize / 40);
    std::vector<Notice> const n = context->of(Qz_PROGRESS_WIPE);
    size_t steps = 0;
    uint64_t lastPass = 0;
    unsigned long long lastShare = 0;
    for (Notice const& x : n) {
        if (x.kind != Kind::Step) continue;
        ++steps;
        uint64_t const pass = (x.done - 1) / kSize;
        unsigned long long const share = (x.done * 1000 + x.total - 1) / x.total;
        if (pass == lastPass) {
            EXPECT_GT(share, lastShare) << "at " << x.done;
        }
        lastPass = pass;
        lastShare = share;
    }
    EXPECT_GE(steps, 1000u);
    EXPECT_LE(steps, 1003u);
    EXPECT_EQ(n.back().kind, Kind::End);
}

// A folder: begin with the number of entries, a step after each entry with
// its index, every entry before the folder holding it, end with 0.
TEST_F(FileWipeTest, FolderNoticesWalkEntriesBeforeTheirFolders) {
    fs::path const top = temp.root / "top";
    fs::create_directories(top / "sub");
    writeFile(top / "one.txt", "1");
    writeFile(top / "sub" / "two.txt", "2");
    QzPtr<ContextDouble> context = ContextDouble::create();
    QzPtr<RootDouble> root = RootDouble::create();
    std::wstring const path = widen(top.string());
    EXPECT_TRUE(qzFileWipe(context.get(), root.get(), kItem, path.c_str(), Qz_FILE_WIPE_RANDOM));
    EXPECT_FALSE(present(top));

    std::vector<Notice> const n = context->of(Qz_PROGRESS_WIPE_FOLDER);
    ASSERT_EQ(n.size(), 5u);
    EXPECT_EQ(n.front().kind, Kind::Begin);
    EXPECT_EQ(n.front().text, top.string());
    EXPECT_EQ(n.front().total, 3u);
    std::vector<std::string> order;
    for (size_t i = 1; i <= 3; ++i) {
        EXPECT_EQ(n[i].kind, Kind::Step);
        EXPECT_EQ(n[i].done, i);
        EXPECT_EQ(n[i].total, 3u);
        order.push_back(fs::path(n[i].text).lexically_relative(top).string());
    }
    auto const at = [&](char const* name) {
        return std::find(order.begin(), order.end(), name) - order.begin();
    };
    EXPECT_LT(at("sub/two.txt"), at("sub"));
    EXPECT_LT(at("one.txt"), 3);
    EXPECT_EQ(n.back().kind, Kind::End);
    EXPECT_EQ(n.back().text, top.string());
    EXPECT_EQ(n.back().result, 0u);
    for (Notice const& x : context->notices) {
        EXPECT_EQ(x.root, root.get());
        EXPECT_EQ(x.item, kItem);
    }
    // Each file's overwrite ends before its step in the folder.
    for (size_t i = 0; i < context->notices.size(); ++i) {
        Notice const& x = context->notices[i];
        if (x.phase != Qz_PROGRESS_WIPE || x.kind != Kind::End) continue;
        ASSERT_LT(i + 1, context->notices.size());
        EXPECT_EQ(context->notices[i + 1].phase, Qz_PROGRESS_WIPE_FOLDER);
        EXPECT_EQ(context->notices[i + 1].text, x.text);
    }
}

// A context that is no archive context of this system answers nothing for
// the notification part: the wipe runs silently.
TEST_F(FileWipeTest, ForeignContextGetsNoNotices) {
    class Foreign final : public QzImplements<QzArchiveContext> {
      public:
        void* getInterface(unsigned int) override { return nullptr; }
    };
    QzPtr<QzArchiveContext> foreign(new Foreign());
    fs::path const file = temp.root / "f";
    writeFile(file, "data");
    std::wstring const path = widen(file.string());
    EXPECT_TRUE(qzFileWipe(foreign.get(), nullptr, nullptr, path.c_str(), Qz_FILE_WIPE_NSA));
    EXPECT_FALSE(present(file));
}

// ---- aborts -----------------------------------------------------------------

struct AbortCase {
    char const* name;
    bool folder;  // wipe a folder holding the file, else the file itself
    Qz_PROGRESS phase;
    Kind kind;
    int index;  // of the notices of that phase and kind
    bool throws;
};

class FileWipeAbortTest : public FileWipeTest, public ::testing::WithParamInterface<AbortCase> {};

// An answer of 4 to a begin or to an overwrite's step throws QzException 4:
// before anything was written the file keeps its bytes (under its new name
// when it was named itself), and nothing more is done. A folder's steps are
// not asked: the wipe goes on.
TEST_P(FileWipeAbortTest, AnswerFourStopsTheWipe) {
    AbortCase const& c = GetParam();
    constexpr size_t kSize = 100000;
    fs::path const top = temp.root / "top";
    fs::create_directories(top);
    fs::path const file = top / "f.bin";
    writeFile(file, std::string(kSize, 'O'));

    QzPtr<ContextDouble> context = ContextDouble::create();
    int seen = 0;
    context->answer = [&](Notice const& n, size_t) -> unsigned int {
        if (n.phase != c.phase || n.kind != c.kind) return 0;
        return seen++ == c.index ? QzErr::Aborted : 0;
    };
    std::wstring const path = widen((c.folder ? top : file).string());
    if (!c.throws) {
        EXPECT_TRUE(qzFileWipe(context.get(), nullptr, nullptr, path.c_str(), Qz_FILE_WIPE_NSA));
        EXPECT_FALSE(present(top / "f.bin"));
        return;
    }
    EXPECT_EQ(codeOf([&] {
                  qzFileWipe(context.get(), nullptr, nullptr, path.c_str(), Qz_FILE_WIPE_NSA);
              }),
              QzErr::Aborted);
    for (Notice const& n : context->notices)
        EXPECT_FALSE(n.kind == Kind::End) << "an aborted wipe reported its end";
    std::vector<fs::path> left;
    for (fs::directory_entry const& e : fs::directory_iterator(top))
        left.push_back(e.path());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(fs::file_size(left[0]), kSize);
    if (c.folder) {
        EXPECT_EQ(left[0], file);
    } else {
        EXPECT_NE(left[0], file);
    }
    if (c.kind == Kind::Begin) {
        EXPECT_EQ(readFile(left[0]), std::string(kSize, 'O'));
    }
}

AbortCase const kAbortCases[] = {
    {"folder_begin", true, Qz_PROGRESS_WIPE_FOLDER, Kind::Begin, 0, true},
    {"file_begin", false, Qz_PROGRESS_WIPE, Kind::Begin, 0, true},
    {"file_step", false, Qz_PROGRESS_WIPE, Kind::Step, 5, true},
    {"file_in_folder_step", true, Qz_PROGRESS_WIPE, Kind::Step, 0, true},
    {"folder_step", true, Qz_PROGRESS_WIPE_FOLDER, Kind::Step, 0, false},
};

INSTANTIATE_TEST_SUITE_P(Answers, FileWipeAbortTest, ::testing::ValuesIn(kAbortCases),
                         [](::testing::TestParamInfo<AbortCase> const& info) {
                             return std::string(info.param.name);
                         });

// ---- entries swapped while the tree is wiped --------------------------------

struct SwapCase {
    char const* name;
    bool folders;  // the tree holds p/f and q/f, else the files a and b
    // Replaces the entry other (not yet reached by the wipe) with something
    // leading to decoy outside the tree.
    std::function<void(fs::path const& other, fs::path const& decoy)> swap;
    bool throws;
};

class FileWipeSwapTest : public FileWipeTest, public ::testing::WithParamInterface<SwapCase> {};

// When the first file's overwrite begins, the test puts something else in
// place of an entry the wipe has listed but not reached. What the wipe then
// finds is judged as it is then: a folder turned into a link is not entered
// (the wipe fails), a file turned into a link, a hard link or a FIFO is only
// removed. The decoy outside keeps its bytes.
TEST_P(FileWipeSwapTest, JudgesEachEntryWhenItIsReached) {
    SwapCase const& c = GetParam();
    fs::path const tree = temp.root / "tree";
    fs::path const outside = temp.root / "outside";
    fs::create_directories(outside / "decoy");
    writeFile(outside / "decoy" / "f", "decoy bytes");
    writeFile(outside / "decoy.txt", "decoy bytes");
    fs::create_directories(tree);
    std::vector<std::string> const names =
        c.folders ? std::vector<std::string>{"p", "q"} : std::vector<std::string>{"a", "b"};
    for (std::string const& name : names) {
        if (c.folders) {
            fs::create_directories(tree / name);
            writeFile(tree / name / "f", "tree bytes");
        } else {
            writeFile(tree / name, "tree bytes");
        }
    }
    fs::path const decoy = c.folders ? outside / "decoy" : outside / "decoy.txt";
    std::vector<fs::path> const kept = {outside / "decoy", outside / "decoy" / "f",
                                        outside / "decoy.txt"};
    std::vector<Snapshot> before;
    for (fs::path const& p : kept)
        before.push_back(snapshot(p));

    QzPtr<ContextDouble> context = ContextDouble::create();
    std::optional<fs::path> swapped;
    context->answer = [&](Notice const& n, size_t) -> unsigned int {
        if (swapped || n.phase != Qz_PROGRESS_WIPE || n.kind != Kind::Begin) return 0;
        fs::path const first = fs::path(n.text).lexically_relative(tree);
        std::string const mine = *first.begin();
        std::string const other = mine == names[0] ? names[1] : names[0];
        swapped = tree / other;
        fs::rename(tree / other, temp.root / ("moved-" + other));
        c.swap(tree / other, decoy);
        return 0;
    };

    std::wstring const path = widen(tree.string());
    std::function<bool()> wipe = [&] {
        return qzFileWipe(context.get(), nullptr, nullptr, path.c_str(), Qz_FILE_WIPE_NSA);
    };
    if (c.throws) {
        try {
            wipeWithDeadline(wipe, tree);
            ADD_FAILURE() << "no exception";
        } catch (QzFileException const& e) {
            EXPECT_TRUE(e.getSystemError() == ENOTDIR || e.getSystemError() == ELOOP)
                << e.getSystemError();
        }
    } else {
        EXPECT_TRUE(wipeWithDeadline(wipe, tree));
        EXPECT_FALSE(present(tree));
    }
    ASSERT_TRUE(swapped.has_value());
    for (size_t i = 0; i < kept.size(); ++i)
        expectUntouched(kept[i], before[i]);
    EXPECT_EQ(context->overwritten().size(), 1u);
}

SwapCase const kSwapCases[] = {
    {"folder_to_link", true,
     [](fs::path const& other, fs::path const& decoy) {
         fs::create_directory_symlink(decoy, other);
     },
     true},
    {"file_to_link", false,
     [](fs::path const& other, fs::path const& decoy) { fs::create_symlink(decoy, other); }, false},
    {"file_to_hard_link", false,
     [](fs::path const& other, fs::path const& decoy) { fs::create_hard_link(decoy, other); },
     false},
    {"file_to_fifo", false,
     [](fs::path const& other, fs::path const&) { ASSERT_EQ(mkfifo(other.c_str(), 0600), 0); },
     false},
};

INSTANTIATE_TEST_SUITE_P(Swaps, FileWipeSwapTest, ::testing::ValuesIn(kSwapCases),
                         [](::testing::TestParamInfo<SwapCase> const& info) {
                             return std::string(info.param.name);
                         });

// ---- arguments ---------------------------------------------------------------

TEST_F(FileWipeTest, RefusesMissingArguments) {
    EXPECT_EQ(codeOf([] { qzFileWipe(nullptr, nullptr, nullptr, nullptr, Qz_FILE_WIPE_NSA); }),
              QzErr::InvalidArgument);
    // An empty path would name the current folder.
    EXPECT_EQ(codeOf([] { qzFileWipe(nullptr, nullptr, nullptr, L"", Qz_FILE_WIPE_NSA); }),
              QzErr::InvalidArgument);
    EXPECT_EQ(codeOf([] {
                  qzFileWipeStream(nullptr, nullptr, nullptr, L"s", nullptr, Qz_FILE_WIPE_NSA);
              }),
              QzErr::InvalidArgument);
}

// A path that names nothing: false, and nothing in its folder changes.
TEST_F(FileWipeTest, MissingPathIsFalse) {
    writeFile(temp.root / "other", "stays");
    Snapshot const before = snapshot(temp.root / "other");
    QzPtr<ContextDouble> context = ContextDouble::create();
    std::wstring const path = widen((temp.root / "missing").string());
    EXPECT_FALSE(qzFileWipe(context.get(), nullptr, nullptr, path.c_str(), Qz_FILE_WIPE_NSA));
    expectUntouched(temp.root / "other", before);
    EXPECT_TRUE(context->notices.empty());
}

// A relative path with a trailing "/" and a folder that is a link on the
// way: the folders are resolved as named, the entry at the end is wiped.
TEST_F(FileWipeTest, RelativePathsResolveTheirFolders) {
    fs::create_directories(temp.root / "real");
    fs::create_directory_symlink(temp.root / "real", temp.root / "via");
    writeFile(temp.root / "real" / "f", "bytes");
    fs::create_directories(temp.root / "real" / "dir");
    writeFile(temp.root / "real" / "dir" / "g", "bytes");
    // The other tests of the program run in the folder they started in.
    struct Restore {
        fs::path previous = fs::current_path();
        ~Restore() { fs::current_path(previous); }
    } restore;
    fs::current_path(temp.root);
    EXPECT_TRUE(qzFileWipe(nullptr, nullptr, nullptr, L"via/f", Qz_FILE_WIPE_NSA));
    EXPECT_TRUE(qzFileWipe(nullptr, nullptr, nullptr, L"via/dir/", Qz_FILE_WIPE_NSA));
    EXPECT_TRUE(fs::is_empty(temp.root / "real"));
    EXPECT_TRUE(fs::is_symlink(temp.root / "via"));
}

}  // namespace
