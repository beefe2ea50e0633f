/*
 * Checks how DelayArchive lays an editable tree over an opened archive reader, sharing the
 * reader's file entries while building folder nodes of its own. MirrorReader turns a plain list of
 * paths into such a source, and a test sets its segment count, file name, date or end record
 * before handing it to DelayArchive::create or load. From there the tests follow one path: the
 * tree is built, entries are looked up, converted into pending entries, and options and file
 * status are worked out for saving. Because entries are shared and reference counted, many checks
 * compare object addresses as well as values.
 */
#include "archive/update/DelayArchive.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "archive/extract/ExtractArchive.h"
#include "archive/extract/QzArchiveOpen.h"
#include "archive/model/ArchiveFolderItem.h"
#include "archive/model/BaseArchiveItem.h"
#include "archive/options/ArchiveOptions.h"
#include "archive/update/DataLinkArchive.h"
#include "archive/update/QzDelayArchive.h"
#include "foundation/QzSession.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/fs/QzFileSystem.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"

namespace {

using testsupport::codeOf;

// One entry of a mirrored reader: a path ending in "/" is a folder.
struct Entry {
    std::wstring path;
    // Zero means undated: loadDirectory then sets no date on the item at all, which the date tests
    // rely on.
    unsigned long long modified = 0;
};

// Answers a single interface and reports a fixed encryption method. The two pointer arguments of
// getEncryptMethod are left untouched.
class FakeCentralEnd final : public QzImplements<QzCentralDirMethod> {
  public:
    explicit FakeCentralEnd(uint16_t encryption) : method(encryption) {}
    void* getInterface(unsigned int id) override {
        // The cast comes before the conversion to void*, since the caller will read the address
        // back as a QzCentralDirMethod and a void* can no longer be adjusted to the right base.
        return id == QzCentralDirMethod::kIid ? static_cast<QzCentralDirMethod*>(this) : nullptr;
    }
    uint16_t getEncryptMethod(unsigned int*, unsigned int*) override { return method; }
    uint16_t method;
};

// A reader of any type over a list of entries, with the segment count,
// archive file name and end record a test gives it.
class MirrorReader final : public ExtractArchive {
  public:
    // Returns a reader whose tree is already filled. The public fields below still have their
    // defaults at that point, so a test changes them afterwards but before it builds a
    // DelayArchive over the reader.
    static QzPtr<MirrorReader> open(QzSession* session, Qz_ARCHIVE_TYPE type,
                                    std::vector<Entry> entries, unsigned int flags = 1,
                                    QzArchiveOptions* options = nullptr) {
        QzPtr<MirrorReader> reader(new MirrorReader(type, std::move(entries)));
        // Before initialize: the tree takes its name order from the flags.
        reader->setArchiveFlags(flags);
        reader->initialize(session, options, nullptr, nullptr, nullptr);
        reader->loadDirectory(nullptr);
        return reader;
    }

    void* getInterface(unsigned int id) override {
        // Offered when a test has set an end record, and otherwise left to the base class. That
        // keeps "no end record" apart from "an end record with method 0".
        if (id == QzCentralDirMethod::kIid && centralEnd)
            return static_cast<QzCentralDirMethod*>(centralEnd.get());
        return ExtractArchive::getInterface(id);
    }
    Qz_ARCHIVE_TYPE getArchiveType() override { return type; }
    unsigned int getSegmentCount() override { return segments; }
    unsigned int getStat(QzStat* status) override {
        if (!status) return 0;
        // Start with nothing marked as present, so that a caller sees just the fields this reader
        // was given.
        status->setUsageMask(0);
        if (!fileName.empty()) status->setName(fileName.c_str(), QZ_COUNT_ALL);
        if (fileDate) {
            status->setModifyDate(QzDate(fileDate));
            // One unit later than the modify date, so that mixing up the two dates shows: a
            // fileDate of 500 gives 500 and 501.
            status->setAccessDate(QzDate(fileDate + 1));
        }
        return 0;
    }
    bool loadDirectory(QzArchiveContext*) override {
        for (Entry const& entry : entries) {
            QzPtr<BaseArchiveItem> item = BaseArchiveItem::create();
            item->setName(entry.path.c_str());
            // The upper 16 bits hold the Unix mode, here 040755 in octal, in the same layout that
            // modeOf reads in the file mode test.
            if (entry.path.back() == L'/') item->setAttributes(0x41ED0010);
            if (entry.modified) item->setDate(QzDate(entry.modified), Qz_DATE_MODIFY);
            // The size is simply the length of the path, slash included: docs/ counts 5 and
            // docs/a.txt counts 10. The five sample entries add up to 48, which gives the size
            // totals something to sum without any real data.
            item->setSize(entry.path.size());
            rootFolder().addItem(item.get(), 0);
        }
        return true;
    }
    QzPtr<QzStream> extractStream(QzArchiveContext*, QzArchiveItem*, unsigned int) override {
        // No contents exist behind these entries, so a test that reached for data would fail with
        // an exception instead of going on with an empty stream.
        throw QzException(QzErr::NotSupported);
    }
    using ExtractArchive::rootFolder;

    // Read afresh by the getters above on each call, so a change made after open still takes
    // effect.
    unsigned int segments = 1;
    std::wstring fileName;
    unsigned long long fileDate = 0;
    QzPtr<FakeCentralEnd> centralEnd;

  private:
    MirrorReader(Qz_ARCHIVE_TYPE archiveType, std::vector<Entry> list)
        : type(archiveType), entries(std::move(list)) {}
    // Private like the constructor: a reader lives on the heap and goes away when its last
    // reference is released, never as a local variable or by a plain delete from a test.
    ~MirrorReader() override = default;

    Qz_ARCHIVE_TYPE type;
    std::vector<Entry> entries;
};

std::wstring fullNameOf(QzArchiveItem* item) {
    QzString name;
    item->getFullName(name, nullptr, true);
    // A string without a buffer becomes an empty one, because building a std::wstring from a null
    // pointer is undefined. Folder names come back with their slash, as in docs/.
    return name.c_str() ? name.c_str() : L"";
}

// The entries of a folder in its own order: folders, then the others.
std::vector<QzArchiveItem*> childrenOf(QzArchiveFolder* folder) {
    // Plain pointers without references: use the result while the tree that holds the entries is
    // alive and unchanged.
    std::vector<QzArchiveItem*> out;
    // One level, unsorted, so the stored order of the folder itself is what the caller gets.
    // sameOrder does its own descent.
    QzPtr<QzIterator> it = folder->itemIterator(QzItemKind::All, false, Qz_ITEM_SORT_NONE, 0);
    while (QzArchiveItem* item = it->next())
        out.push_back(item);
    return out;
}

QzArchiveFolder* folderOf(QzArchiveItem* item) {
    return qzQuery<QzArchiveFolder>(item);
}

class DelayArchiveTest : public ::testing::Test {
  protected:
    void SetUp() override { session = testsupport::programSession(); }

    QzPtr<MirrorReader> reader(Qz_ARCHIVE_TYPE type = Qz_ARCHIVE_ZIP, unsigned int flags = 1) {
        return MirrorReader::open(session.get(), type, sample, flags);
    }
    // Several tests pass reader().get(), whose temporary reference ends with the statement. The
    // archive therefore has to hold a reference of its own to the source for later calls to work.
    QzPtr<DelayArchive> over(QzExtractArchive* source, QzArchiveOptions* options = nullptr) {
        return DelayArchive::create(session.get(), Qz_ARCHIVE_ZIP, source, options);
    }

    QzSessionPtr session;
    // b.txt is listed before a.txt so that name order differs from list order. The dates put
    // newest, oldest and undated files in different places, and top.bin stands before virt to show
    // that folders move ahead of files.
    std::vector<Entry> const sample = {
        {L"docs/", 0},   {L"docs/b.txt", 3000},       {L"docs/a.txt", 1000},
        {L"top.bin", 0}, {L"virt/inner/x.dat", 2000},  // virt and inner are virtual folders
    };
};

TEST_F(DelayArchiveTest, DelayAndArchiveFlagsFollowTypeSegmentsAndSource) {
    struct Case {
        char const* what;
        bool withSource;
        // A packed tar carries its wrapper in the high byte and tar in the low byte: 0x304 is gzip
        // (3) around tar (4), and 0x1904 is openpgp (0x19, or 25) around tar.
        uint32_t type;
        unsigned int segments;
        // Bits 0x1 and 0x4 are expected in every row, so 0x2 is the bit that the table really
        // tests. It is missing for each archive without a source, and for the spanned zip, rar,
        // lha and 7z readers.
        unsigned int delayFlags;
        // For rows with a source this is both what the reader is opened with and what the archive
        // must pass on. For new archives it is the default the archive picks, with 0x20 added for
        // gzip and compress.
        unsigned int archiveFlags;
    } const cases[] = {
        {"zip, one segment", true, 0, 1, 0x7, 1},
        // A split set is rewritten in place as a split set; disks are not.
        {"zip, split", true, 0, 3, 0x7, 1},
        {"zip, spanned", true, 0, 3, 0x5, 0x81},
        {"rar", true, 8, 1, 0x5, 1},
        {"lha", true, 9, 1, 0x5, 1},
        {"tar in gzip", true, 0x304, 1, 0x7, 1},
        {"tar in openpgp", true, 0x1904, 1, 0x7, 1},
        {"openpgp", true, 25, 1, 0x7, 1},
        {"7z", true, 21, 1, 0x5, 1},
        {"new zip", false, 0, 1, 0x5, 1},
        {"new gzip", false, 3, 1, 0x5, 0x21},
        {"new compress", false, 19, 1, 0x5, 0x21},
        {"new tar", false, 4, 1, 0x5, 1},
        {"new tar in bzip2", false, 0x104, 1, 0x5, 1},
        {"new arj", false, 10, 1, 0x5, 1},
    };
    for (Case const& c : cases) {
        auto const type = static_cast<Qz_ARCHIVE_TYPE>(c.type);
        QzPtr<MirrorReader> source;
        if (c.withSource) {
            source = MirrorReader::open(session.get(), type, {{L"f", 0}}, c.archiveFlags);
            // The two zip rows with three segments differ only in bit 0x80 of the archive flags,
            // so the segment count alone cannot decide the delay flags.
            source->segments = c.segments;
        }
        QzPtr<DelayArchive> archive =
            DelayArchive::create(session.get(), type, source.get(), nullptr);
        EXPECT_EQ(archive->getDelayFlags(false), c.delayFlags) << c.what;
        EXPECT_EQ(archive->getArchiveFlags(), c.archiveFlags) << c.what;
        EXPECT_EQ(archive->getArchiveType(), type) << c.what;
        EXPECT_EQ(archive->getSegmentCount(), c.withSource ? c.segments : 1u) << c.what;
    }
}

TEST_F(DelayArchiveTest, TreeHoldsTheReadersOwnEntriesInTheReadersOrder) {
    QzPtr<MirrorReader> source = reader();
    QzArchiveItem* top = source->findItem(L"top.bin", QzItemKind::All);
    QzArchiveItem* a = source->findItem(L"docs/a.txt", QzItemKind::All);
    ASSERT_TRUE(top && a);
    // Marks the entry before the tree is built. The check below expects the mark gone and the
    // state back at its default, so building the tree resets the flags of the shared entries.
    static_cast<QzArchiveItemUpdate*>(a)->setFlags(QzItemFlag::NameChanged, 0);

    QzPtr<DelayArchive> archive = over(source.get());
    EXPECT_EQ(archive->findItem(L"top.bin", QzItemKind::All), top);
    EXPECT_EQ(archive->findItem(L"docs/a.txt", QzItemKind::All), a);
    EXPECT_EQ(a->getFlags() & (QzItemFlag::StateMask | QzItemFlag::NameChanged),
              QzItemFlag::StateDefault);
    // The entry is the reader's own object, yet its parent is now the delayed archive. While the
    // archive holds it, code that walks upwards from a shared entry arrives in this tree and not
    // in the reader's.
    EXPECT_EQ(top->getParentFolder(), static_cast<QzArchiveFolder*>(archive.get()));
    // The casts pick the base class that the getter returns, because the same object can have
    // different addresses when seen through different bases.
    EXPECT_EQ(top->getArchive(), static_cast<QzArchiveRootFolder*>(archive.get()));
    EXPECT_EQ(archive->itemCount(QzItemKind::All, true), source->itemCount(QzItemKind::All, true));

    // Same order at every level as in the reader; folders before files.
    std::function<void(QzArchiveFolder*, QzArchiveFolder*)> sameOrder =
        [&](QzArchiveFolder* mine, QzArchiveFolder* theirs) {
            std::vector<QzArchiveItem*> const ours = childrenOf(mine);
            std::vector<QzArchiveItem*> const others = childrenOf(theirs);
            ASSERT_EQ(ours.size(), others.size());
            for (size_t i = 0; i < ours.size(); ++i) {
                EXPECT_EQ(fullNameOf(ours[i]), fullNameOf(others[i]));
                // Folders are compared by name and then entered, since each tree has its own nodes
                // for them. Files must be the very same objects.
                if (ours[i]->getFlags() & QzItemFlag::Folder)
                    sameOrder(folderOf(ours[i]), folderOf(others[i]));
                else
                    EXPECT_EQ(ours[i], others[i]);
            }
        };
    sameOrder(archive.get(), source.get());
    EXPECT_EQ(fullNameOf(archive->getItem(0, QzItemKind::All)), L"docs/");
    // a.txt comes first although the sample lists b.txt before it: within a folder the files are
    // ordered by name.
    EXPECT_EQ(fullNameOf(childrenOf(folderOf(archive->findItem(L"docs", QzItemKind::All)))[0]),
              L"docs/a.txt");
}

TEST_F(DelayArchiveTest, FolderEntriesAreNewNodesOverTheSameRealEntries) {
    QzPtr<MirrorReader> source = reader();
    QzPtr<DelayArchive> archive = over(source.get());

    auto* mineDocs = qzQuery<ArchiveFolderItem>(archive->findItem(L"docs", QzItemKind::Folders));
    auto* theirDocs = qzQuery<ArchiveFolderItem>(source->findItem(L"docs", QzItemKind::Folders));
    ASSERT_TRUE(mineDocs && theirDocs);
    EXPECT_NE(mineDocs, theirDocs);
    // Two nodes, one real entry: a change to the entry itself is seen from both trees, while
    // swapping the entry under one node leaves the other tree's node alone.
    EXPECT_EQ(mineDocs->getRealItem(), theirDocs->getRealItem());

    // The sample has no entry for either folder, so both are made from the path of x.dat. The file
    // is still shared with the reader and keeps its full name through them.
    QzArchiveItem* virt = archive->findItem(L"virt", QzItemKind::Folders);
    QzArchiveItem* inner = archive->findItem(L"virt/inner", QzItemKind::Folders);
    ASSERT_TRUE(virt && inner);
    EXPECT_TRUE(virt->getFlags() & QzItemFlag::VirtualFolder);
    EXPECT_TRUE(inner->getFlags() & QzItemFlag::VirtualFolder);
    EXPECT_EQ(archive->findItem(L"virt/inner/x.dat", QzItemKind::All),
              source->findItem(L"virt/inner/x.dat", QzItemKind::All));
    EXPECT_EQ(fullNameOf(archive->findItem(L"virt/inner/x.dat", QzItemKind::All)),
              L"virt/inner/x.dat");
}

TEST_F(DelayArchiveTest, NameOrderFollowsTheCaseRuleOfTheSource) {
    // Bit 0x1 of the archive flags makes names case sensitive. With 1, TOP.BIN does not match
    // top.bin; with 0 it does, and so does a path whose folder part differs in case.
    QzPtr<DelayArchive> sensitive = over(reader(Qz_ARCHIVE_ZIP, 1).get());
    EXPECT_EQ(sensitive->findItem(L"TOP.BIN", QzItemKind::All), nullptr);
    QzPtr<DelayArchive> insensitive = over(reader(Qz_ARCHIVE_ZIP, 0).get());
    EXPECT_NE(insensitive->findItem(L"TOP.BIN", QzItemKind::All), nullptr);
    EXPECT_NE(insensitive->findItem(L"DOCS/A.TXT", QzItemKind::All), nullptr);
    // A source value of zero is passed on as it is and not replaced by the default of 1 that a new
    // zip gets.
    EXPECT_EQ(insensitive->getArchiveFlags(), 0u);
}

TEST_F(DelayArchiveTest, OptionsAreTheGivenObjectOrFreshDefaultsNeverTheSources) {
    QzPtr<ArchiveOptions> readerOptions = ArchiveOptions::create(Qz_ARCHIVE_ZIP);
    // Three differs from the default of 8 expected below, so a limit taken over from the reader
    // would show.
    readerOptions->setThreadLimit(3);
    QzPtr<MirrorReader> source =
        MirrorReader::open(session.get(), Qz_ARCHIVE_ZIP, sample, 1, readerOptions.get());

    QzPtr<DelayArchive> defaults = over(source.get());
    ASSERT_NE(defaults->getArchiveOptions(), nullptr);
    EXPECT_NE(defaults->getArchiveOptions(), static_cast<QzArchiveOptions*>(readerOptions.get()));
    auto* threads = qzQuery<QzArchiveOptions3>(defaults->getArchiveOptions());
    ASSERT_NE(threads, nullptr);
    EXPECT_EQ(threads->getThreadLimit(), 8u);

    QzPtr<ArchiveOptions> given = ArchiveOptions::create(Qz_ARCHIVE_ZIP);
    // The given object is used directly and not copied, so later changes the caller makes to it
    // reach the archive too.
    QzPtr<DelayArchive> shared = over(source.get(), given.get());
    EXPECT_EQ(shared->getArchiveOptions(), static_cast<QzArchiveOptions*>(given.get()));
    // The item options are the source's own.
    EXPECT_EQ(shared->getItemOptions(), source->getItemOptions());

    // With no source to borrow item options from, the archive has to make its own, and for gzip
    // they start with deflate.
    QzPtr<DelayArchive> fresh =
        DelayArchive::create(session.get(), Qz_ARCHIVE_GZIP, nullptr, nullptr);
    ASSERT_NE(fresh->getItemOptions(), nullptr);
    EXPECT_EQ(fresh->getItemOptions()->getCompressMethodID(nullptr, nullptr), Qz_COMPRESS_DEFLATE);
    EXPECT_NE(fresh->getArchiveOptions(), nullptr);
}

TEST_F(DelayArchiveTest, ArchivePathIsMadeFullWithoutResolvingLinks) {
    testsupport::TempFolder folder;
    std::filesystem::path const real = folder.path("real.zip");
    std::filesystem::path const link = folder.path("link.zip");
    {
        // An empty file is enough, but it has to exist: the link then has a real target, and a
        // path function that followed links would end up at real.zip.
        std::FILE* f = std::fopen(real.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    std::filesystem::create_symlink(real, link);

    QzPtr<MirrorReader> source = reader();
    // The extra dot makes the name differ from its full form. Only the dot may disappear:
    // folder/./link.zip becomes folder/link.zip and never folder/real.zip.
    source->fileName = (link.parent_path() / "." / "link.zip").wstring();
    QzPtr<DelayArchive> archive = over(source.get());
    EXPECT_EQ(std::wstring(archive->getArchivePath()), source->fileName);
    EXPECT_EQ(std::wstring(archive->getArchiveFullPath()), link.wstring());

    QzPtr<MirrorReader> unnamed = reader();
    QzPtr<DelayArchive> noPath = over(unnamed.get());
    // A source that reports no name leaves both paths null, not empty, so callers must test them
    // before building a string.
    EXPECT_EQ(noPath->getArchivePath(), nullptr);
    EXPECT_EQ(noPath->getArchiveFullPath(), nullptr);
}

TEST_F(DelayArchiveTest, NamedSourceWithoutTheProcessFileSystemIsRefused) {
    QzPtr<MirrorReader> source = reader();
    source->fileName = L"a.zip";
    // The global is shared by the whole process. This reference keeps the object alive while the
    // global is empty, and it is put back before the result is checked so that later tests find it
    // again.
    QzPtr<FileSystem> const saved = g_pFileSystem;
    g_pFileSystem = static_cast<FileSystem*>(nullptr);
    uint32_t const code = codeOf([&] { over(source.get()); });
    g_pFileSystem = saved.get();
    EXPECT_EQ(code, QzErr::MissingObject);
}

TEST_F(DelayArchiveTest, EncryptedCentralDirectoryIsNoted) {
    struct Case {
        bool endRecord;
        uint16_t method;
        bool encrypted;
    } const cases[] = {{false, 0, false}, {true, 0, false}, {true, 0x660E, true}};
    // An end record is not enough to count as encrypted: its method must also be other than 0, as
    // the second and third rows show.
    for (Case const& c : cases) {
        QzPtr<MirrorReader> source = reader();
        if (c.endRecord) source->centralEnd = QzPtr<FakeCentralEnd>(new FakeCentralEnd(c.method));
        EXPECT_EQ(over(source.get())->isCentralEncrypted(), c.encrypted) << c.method;
    }
}

TEST_F(DelayArchiveTest, InterfacesAnswerTheArchiveItsRootItsSessionOrTheSource) {
    QzPtr<MirrorReader> source = reader();
    QzPtr<DelayArchive> archive = over(source.get());
    // Interface pointers travel as void*, so the comparison needs the exact base address that
    // these ids are answered with.
    void* const self = static_cast<QzDelayArchive*>(archive.get());
    for (unsigned int id : {1u, 6u, 18u, 20u, 21u, 132u})
        EXPECT_EQ(archive->getInterface(id), self) << id;
    EXPECT_EQ(archive->getInterface(102), &archive->rootFolder());
    EXPECT_EQ(archive->getInterface(30), session.get());
    EXPECT_EQ(archive->getInterface(137), source->getInterface(137));
    // Checked separately because two null answers would also have passed the equality test above.
    EXPECT_NE(archive->getInterface(137), nullptr);
    EXPECT_EQ(archive->getInterface(5), source->getInterface(5));  // passed on

    // Both the session and the source may be null. Their interfaces are then answered with null,
    // while the archive still answers for itself.
    QzPtr<DelayArchive> alone = DelayArchive::create(nullptr, Qz_ARCHIVE_ZIP, nullptr, nullptr);
    EXPECT_EQ(alone->getInterface(30), nullptr);
    EXPECT_EQ(alone->getInterface(137), nullptr);
    EXPECT_EQ(alone->getInterface(20), static_cast<QzDelayArchive*>(alone.get()));
}

TEST_F(DelayArchiveTest, QueriesComeFromTheTreeOrTheSource) {
    QzPtr<MirrorReader> source = reader();
    source->rootFolder().setComment(L"from the source");
    QzPtr<DelayArchive> archive = over(source.get());
    EXPECT_EQ(std::wstring(archive->getComment()), L"from the source");
    // Sizes are summed over every entry, folders and all.
    uint64_t expected = 0;
    // The true argument makes the iterator descend, so the expected total covers nested entries
    // and folder nodes as well as the top level.
    QzPtr<QzIterator> all = source->itemIterator(QzItemKind::All, true, Qz_ITEM_SORT_NONE, 0);
    while (QzArchiveItem* item = all->next())
        expected += item->getSize();
    EXPECT_EQ(archive->getSize(), expected);
    EXPECT_EQ(archive->getCompressSize(), 0u);  // the mirrored entries record none

    QzPtr<DelayArchive> fresh =
        DelayArchive::create(session.get(), Qz_ARCHIVE_ZIP, nullptr, nullptr);
    EXPECT_EQ(fresh->getComment(), nullptr);
    QzStat status;
    EXPECT_EQ(fresh->getStat(&status), 0u);
    // The status succeeds but marks no field as present, so a new archive has no name or dates to
    // read from it.
    EXPECT_EQ(status.getUsageMask(), 0u);
    EXPECT_FALSE(fresh->getSfxStream());
    EXPECT_EQ(fresh->itemCount(QzItemKind::All, true), 0u);
}

TEST_F(DelayArchiveTest, ConvertingAFileReplacesItWithAPendingEntryLinkedToIt) {
    QzPtr<MirrorReader> source = reader();
    QzPtr<DelayArchive> archive = over(source.get());
    QzArchiveItem* old = archive->findItem(L"docs/a.txt", QzItemKind::All);
    ASSERT_NE(old, nullptr);
    // Puts the old entry in the deleted state first, to show that the pending entry gets a state
    // of its own and does not inherit this one.
    static_cast<QzArchiveItemUpdate*>(old)->setFlags(QzItemFlag::StateDeleted,
                                                     QzItemFlag::StateDefault);

    QzPtr<DelayArchiveItem> converted;
    QzArchiveItem* result = archive->convertItem(old, converted);
    ASSERT_TRUE(converted);
    EXPECT_EQ(result, static_cast<QzArchiveItem*>(converted.get()));
    EXPECT_EQ(archive->findItem(L"docs/a.txt", QzItemKind::All), result);
    EXPECT_EQ(converted->getFlags() & (QzItemFlag::StateMask | QzItemFlag::File),
              QzItemFlag::StateOther | QzItemFlag::File);
    EXPECT_EQ(fullNameOf(result), L"docs/a.txt");
    EXPECT_EQ(converted->getSize(), old->getSize());
    EXPECT_EQ(converted->getDate(Qz_DATE_MODIFY), QzDate(1000ull));
    ASSERT_NE(converted->getDataLink(), nullptr);
    // For a file both links are the same object at first. A folder, in the next test, gets a data
    // link but no original one.
    EXPECT_EQ(converted->getDataLink(), converted->getOriginalDataLink());
    EXPECT_EQ(converted->getLinkType(), QzDataLinkType::Archive);
    // The link leads back to the old entry and to its reader, which is what is needed to fetch the
    // unchanged contents later.
    EXPECT_EQ(converted->getDataLink()->getInterface(QzIid::ArchiveItem), old);
    EXPECT_EQ(converted->getDataLink()->getInterface(QzIid::ExtractArchive),
              source->getInterface(QzIid::ExtractArchive));
    // The old entry is out of the tree, still held by the reader.
    EXPECT_EQ(source->findItem(L"docs/a.txt", QzItemKind::All), old);
    // One entry left and one came in, so the count still matches the reader's.
    EXPECT_EQ(archive->itemCount(QzItemKind::All, true), source->itemCount(QzItemKind::All, true));

    // A pending entry is returned as it is.
    QzPtr<DelayArchiveItem> again;
    EXPECT_EQ(archive->convertItem(result, again), result);
    // The output argument is filled here too, so a caller can convert without first asking whether
    // the entry is already pending.
    EXPECT_EQ(again.get(), converted.get());
}

TEST_F(DelayArchiveTest, ConvertingAFolderGivesItsNodeAPendingEntry) {
    QzPtr<MirrorReader> source = reader();
    QzPtr<DelayArchive> archive = over(source.get());
    QzArchiveItem* docs = archive->findItem(L"docs", QzItemKind::Folders);
    auto* node = qzQuery<ArchiveFolderItem>(docs);
    // Remains valid after the conversion, because the reader's own docs node refers to the same
    // real entry.
    QzArchiveItemUpdate* real = node->getRealItem();

    QzPtr<DelayArchiveItem> converted;
    // The node stays in the tree and is itself the result; just the real entry behind it is
    // exchanged. That is why, unlike with files, pointers to the folder and its children remain
    // good.
    EXPECT_EQ(archive->convertItem(docs, converted), docs);
    ASSERT_TRUE(converted);
    EXPECT_EQ(node->getRealItem(), static_cast<QzArchiveItemUpdate*>(converted.get()));
    EXPECT_EQ(converted->getFlags() & (QzItemFlag::StateMask | QzItemFlag::Folder),
              QzItemFlag::StateOther | QzItemFlag::Folder);
    ASSERT_NE(converted->getDataLink(), nullptr);
    EXPECT_EQ(converted->getOriginalDataLink(), nullptr);
    EXPECT_EQ(converted->getDataLink()->getInterface(QzIid::ArchiveItem),
              static_cast<QzArchiveItem*>(real));
    // Its contents stay where they were.
    EXPECT_NE(archive->findItem(L"docs/a.txt", QzItemKind::All), nullptr);

    QzArchiveItem* virt = archive->findItem(L"virt", QzItemKind::Folders);
    QzPtr<DelayArchiveItem> virtualOne;
    EXPECT_EQ(archive->convertItem(virt, virtualOne), virt);
    ASSERT_TRUE(virtualOne);
    // A virtual folder has no entry in the source to link to. Its pending entry takes the name
    // from the node, without the slash.
    EXPECT_EQ(virtualOne->getDataLink(), nullptr);
    EXPECT_EQ(std::wstring(virtualOne->getName()), L"virt");
}

TEST_F(DelayArchiveTest, ConvertingNeedsAnEntryInAFolderOfTheTree) {
    QzPtr<DelayArchive> archive = over(reader().get());
    QzPtr<BaseArchiveItem> loose = BaseArchiveItem::create();
    loose->setName(L"loose");
    // Filled on purpose: a refused conversion must empty the output, so that no caller goes on
    // with an entry left from an earlier call.
    QzPtr<DelayArchiveItem> converted(DelayArchiveItem::create(QzStat()));
    // An entry outside any folder is an ordinary refusal and gives null, while a null argument is
    // a caller's mistake and throws.
    EXPECT_EQ(archive->convertItem(loose.get(), converted), nullptr);
    EXPECT_FALSE(converted);
    EXPECT_EQ(codeOf([&] { archive->convertItem(nullptr, converted); }), QzErr::InvalidArgument);
    EXPECT_EQ(codeOf([&] { archive->copyTree(nullptr, &archive->rootFolder()); }),
              QzErr::InvalidArgument);
    EXPECT_EQ(codeOf([&] { archive->copyTree(archive.get(), nullptr); }), QzErr::InvalidArgument);
}

TEST_F(DelayArchiveTest, ThreadLimitOfAMultiThreadedSaveIsCappedAtTheProcessors) {
    unsigned int const processors = DelayArchive::processorCount();
    ASSERT_GE(processors, 1u);
    ASSERT_LE(processors, static_cast<unsigned int>(sysconf(_SC_NPROCESSORS_ONLN)));
    auto limitOf = [](QzArchiveOptions* options) {
        return qzQuery<QzArchiveOptions3>(options)->getThreadLimit();
    };
    // On a machine with 4 usable processors a limit of 16 becomes 4; with 16 or more it stays 16.
    unsigned int const capped = std::min(16u, processors);

    QzPtr<ArchiveOptions> own = ArchiveOptions::create(Qz_ARCHIVE_ZIP);
    own->setThreadLimit(16);
    QzPtr<DelayArchive> archive = over(reader().get(), own.get());
    // Bit 0x100 asks for a multi-threaded save, and without it validateOptions leaves the limits
    // alone, as the end of this test shows.
    archive->setArchiveFlags(archive->getArchiveFlags() | 0x100);

    QzPtr<ArchiveOptions> given = ArchiveOptions::create(Qz_ARCHIVE_ZIP);
    given->setThreadLimit(16);
    // Options handed in are copied before the cap is applied, so the caller's object keeps its 16.
    QzPtr<QzArchiveOptions> copy = archive->validateOptions(given.get());
    EXPECT_NE(copy.get(), static_cast<QzArchiveOptions*>(given.get()));
    EXPECT_EQ(limitOf(copy.get()), capped);
    EXPECT_EQ(given->getThreadLimit(), 16u);
    EXPECT_EQ(own->getThreadLimit(), 16u);

    // With null the archive's own options are returned and lowered in place. The new limit stays
    // behind in that object after the call.
    QzPtr<QzArchiveOptions> same = archive->validateOptions(nullptr);
    EXPECT_EQ(same.get(), static_cast<QzArchiveOptions*>(own.get()));
    EXPECT_EQ(own->getThreadLimit(), capped);

    // One thread: nothing is capped.
    archive->setArchiveFlags(1);
    // Set again because the call above has lowered it.
    own->setThreadLimit(16);
    EXPECT_EQ(limitOf(archive->validateOptions(given.get()).get()), 16u);
    EXPECT_EQ(limitOf(archive->validateOptions(nullptr).get()), 16u);
}

// An engine without contents: the file mode test needs an engine to be present in the options, not
// to work.
class FakeSfx final : public QzImplements<QzSfxEngine> {
  public:
    void* getInterface(unsigned int id) override {
        return id == QzIid::SfxEngine ? static_cast<QzSfxEngine*>(this) : nullptr;
    }
    uint64_t getSize() override { return 0; }
    void save(QzStream*) override {}
};

TEST_F(DelayArchiveTest, NewArchiveFileModeComesFromTheUmaskOrTheGivenStatus) {
    QzPtr<DelayArchive> archive = over(reader().get());
    QzPtr<ArchiveOptions> options = ArchiveOptions::create(Qz_ARCHIVE_ZIP);
    // Read at run time so that the expected modes hold under any umask. With 022, 0666 becomes
    // 0644 for a plain archive and 0777 becomes 0755 for a self-extracting one.
    uint32_t const umask = FileSystem::creationMask();
    auto modeOf = [](QzStat const& stat) { return stat.getAttributes() >> 16; };

    QzStat plain = archive->getTargetArchiveStat(nullptr, options.get());
    EXPECT_EQ(modeOf(plain), 0666u & ~umask);
    EXPECT_EQ(plain.getAttributes() & 0xFFFF, 0u);
    EXPECT_EQ(plain.getUsageMask(), QzStatMask::Attributes);

    QzStat given;
    // Clear the mask first so that it names just what is set below.
    given.setUsageMask(0);
    given.setAttributes((0100600u << 16) | 0x20);
    given.setModifyDate(QzDate(77ull));
    given.setName(L"kept", QZ_COUNT_ALL);
    QzStat fromGiven = archive->getTargetArchiveStat(&given, options.get());
    // A mode that is given is taken as it stands, with no umask applied, and the low 16 bits come
    // along unchanged.
    EXPECT_EQ(modeOf(fromGiven), 0100600u);
    EXPECT_EQ(fromGiven.getAttributes() & 0xFFFF, 0x20u);
    // The given modify date of 77 does not survive: dates come from the archive date rule in the
    // options, which the next test covers.
    EXPECT_EQ(fromGiven.getUsageMask() & QzStatMask::Dates, 0u);
    EXPECT_EQ(std::wstring(fromGiven.getName().c_str()), L"kept");

    // The temporary reference ends with this statement, so the options must hold one themselves.
    options->setSfxEngine(QzPtr<FakeSfx>(new FakeSfx()).get(), nullptr);
    EXPECT_EQ(modeOf(archive->getTargetArchiveStat(nullptr, options.get())), 0777u & ~umask);
    // An existing mode gains the execute bits for everyone: 0600 with 0111 added is 0711, whatever
    // the umask.
    EXPECT_EQ(modeOf(archive->getTargetArchiveStat(&given, options.get())), 0100711u);

    EXPECT_EQ(codeOf([&] { archive->getTargetArchiveStat(nullptr, nullptr); }),
              QzErr::InvalidArgument);
}

TEST_F(DelayArchiveTest, NewArchiveFileDatesFollowTheArchiveDateRule) {
    QzPtr<MirrorReader> source = reader();  // files dated 3000, 1000, 0 and 2000
    source->fileDate = 500;
    QzPtr<DelayArchive> archive = over(source.get());
    QzPtr<ArchiveOptions> options = ArchiveOptions::create(Qz_ARCHIVE_ZIP);
    struct Case {
        Qz_ARCHIVE_DATE rule;
        uint16_t dates;
        unsigned long long modify;
        unsigned long long access;
    } const cases[] = {
        {Qz_ARCHIVE_DATE_CURRENT, 0, 0, 0},
        {Qz_ARCHIVE_DATE_NEWEST, QzStatMask::Dates, 3000, 3000},
        {Qz_ARCHIVE_DATE_OLDEST, QzStatMask::Dates, 1000, 1000},
        {Qz_ARCHIVE_DATE_ORIGINAL, QzStatMask::ModifyDate | QzStatMask::AccessDate, 500, 501},
        {static_cast<Qz_ARCHIVE_DATE>(7), 0, 0, 0},
    };
    for (Case const& c : cases) {
        options->setArchiveDate(c.rule);
        QzStat stat = archive->getTargetArchiveStat(nullptr, options.get());
        EXPECT_EQ(stat.getUsageMask() & QzStatMask::Dates, c.dates) << c.rule;
        QzDate modify;
        QzDate access;
        stat.getDate(modify, Qz_DATE_MODIFY);
        stat.getDate(access, Qz_DATE_ACCESS);
        EXPECT_EQ(modify, QzDate(c.modify)) << c.rule;
        EXPECT_EQ(access, QzDate(c.access)) << c.rule;
    }

    // Deleted entries still count; undated ones never do.
    static_cast<QzArchiveItemUpdate*>(archive->findItem(L"docs/b.txt", QzItemKind::All))
        ->setFlags(QzItemFlag::StateDeleted, QzItemFlag::StateDefault);
    options->setArchiveDate(Qz_ARCHIVE_DATE_NEWEST);
    QzDate newest;
    archive->getTargetArchiveStat(nullptr, options.get()).getDate(newest, Qz_DATE_CREATE);
    EXPECT_EQ(newest, QzDate(3000ull));

    QzPtr<DelayArchive> undated =
        over(MirrorReader::open(session.get(), Qz_ARCHIVE_ZIP, {{L"a", 0}, {L"b", 0}}).get());
    QzPtr<DelayArchive> fresh =
        DelayArchive::create(session.get(), Qz_ARCHIVE_ZIP, nullptr, nullptr);
    // When no entry has a date the result marks none as present, instead of marking a date of
    // zero.
    for (Qz_ARCHIVE_DATE rule : {Qz_ARCHIVE_DATE_NEWEST, Qz_ARCHIVE_DATE_OLDEST}) {
        options->setArchiveDate(rule);
        EXPECT_EQ(undated->getTargetArchiveStat(nullptr, options.get()).getUsageMask() &
                      QzStatMask::Dates,
                  0u);
    }
    options->setArchiveDate(Qz_ARCHIVE_DATE_ORIGINAL);
    EXPECT_EQ(
        fresh->getTargetArchiveStat(nullptr, options.get()).getUsageMask() & QzStatMask::Dates, 0u);
}

TEST_F(DelayArchiveTest, ReloadingAndClearingDropTheOldTreeAndSource) {
    QzPtr<MirrorReader> first = reader();
    QzPtr<DelayArchive> archive = over(first.get());
    // Stays valid through the reload because first still holds the entry after the archive has let
    // go of it.
    QzArchiveItem* oldTop = first->findItem(L"top.bin", QzItemKind::All);

    QzPtr<MirrorReader> second =
        MirrorReader::open(session.get(), Qz_ARCHIVE_TAR, {{L"only.txt", 0}}, 1);
    archive->load(second.get());
    EXPECT_EQ(archive->getSource(), static_cast<QzExtractArchive*>(second.get()));
    EXPECT_EQ(archive->itemCount(QzItemKind::All, true), 1u);
    // The archive was created as a zip; its type and delay flags now follow the new source.
    EXPECT_EQ(archive->getArchiveType(), Qz_ARCHIVE_TAR);
    EXPECT_EQ(archive->getDelayFlags(false), 0x7u);
    EXPECT_EQ(oldTop->getParentFolder(), nullptr);  // given up by the tree

    // The same source again: the caller's reference keeps it alive.
    archive->load(second.get());
    EXPECT_EQ(archive->itemCount(QzItemKind::All, true), 1u);

    archive->clear();
    EXPECT_EQ(archive->getSource(), nullptr);
    EXPECT_EQ(archive->itemCount(QzItemKind::All, true), 0u);
    EXPECT_EQ(archive->getArchiveType(), Qz_ARCHIVE_TAR);  // kept

    // Loading nothing starts a new archive of the type that was kept, so the flags are those of
    // the "new tar" row in the first test.
    archive->load(nullptr);
    EXPECT_EQ(archive->getDelayFlags(false), 0x5u);
    EXPECT_EQ(archive->getArchiveFlags(), 1u);
}

TEST_F(DelayArchiveTest, OpenEntryPointsMakeADelayedArchiveOverTheReader) {
    QzPtr<QzDelayArchive> opened =
        qzOpenDelayStream(session.get(), nullptr, nullptr, Qz_ARCHIVE_GZIP, nullptr);
    ASSERT_TRUE(opened);
    EXPECT_NE(opened->getInterface(DelayArchive::kIid), nullptr);
    // Both values are those of the "new gzip" row in the first test: opening with these null
    // arguments gives a gzip archive that behaves like one without a source.
    EXPECT_EQ(opened->getArchiveFlags(), 0x21u);
    EXPECT_EQ(opened->getDelayFlags(false), 0x5u);
}

}  // namespace
