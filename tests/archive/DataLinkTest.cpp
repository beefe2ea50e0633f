// Data links: what each kind answers, how it reads its data and places its
// entry through a writer, the one failure rule of placing (critical codes
// thrown, others returned), the stream lock a moniker link holds while it
// copies, the re-reading of a stream link, and the records of file and
// moniker links (layout, surrogate pairs, length limits, hostile records).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "archive/ArchiveContext.h"
#include "archive/extract/ExtractArchiveFile.h"
#include "archive/extract/QzArchiveOpen.h"
#include "archive/model/ArchiveFolderItem.h"
#include "archive/model/BaseArchiveItem.h"
#include "archive/options/QzItemOptions.h"
#include "archive/update/CreateArchive.h"
#include "archive/update/DataLinkArchive.h"
#include "archive/update/DataLinkFile.h"
#include "archive/update/DataLinkMoniker.h"
#include "archive/update/DataLinkStream.h"
#include "archive/update/DataLinks.h"
#include "archive/update/QzArchiveAddFile.h"
#include "foundation/QzSession.h"
#include "foundation/fs/FileStream.h"
#include "foundation/fs/FileSystem.h"
#include "tests/support/ByteStream.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestExtractArchive.h"
#include "tests/support/TestText.h"

using testsupport::ByteStream;
using testsupport::codeOf;
using testsupport::fileErrorOf;
using testsupport::NoThrow;
using testsupport::TestEntry;
using testsupport::TestExtractArchive;
using testsupport::widen;

namespace {

using Bytes = std::vector<unsigned char>;

// A QzString may hand back a null pointer; mapping it to the empty text lets a comparison with L""
// hold for both and keeps std::wstring from being built from null.
std::wstring text(QzString const& s) {
    return s.c_str() ? s.c_str() : L"";
}

// getName fills the caller's string, and the result is copied into a std::wstring before that
// local string goes away. Tests may therefore keep the name after the link has changed or gone.
std::wstring nameOf(QzDataLink* link) {
    QzString name;
    return text(link->getName(name));
}

// Reads from wherever the stream stands and does not rewind. The tests depend on this: what comes
// back shows at which position a link handed its stream over, and on a stream that cannot seek the
// data is gone afterwards.
std::string readAll(QzStream* stream) {
    std::string data;
    char buffer[256];
    // A read of zero bytes is the only end mark. A short read is just appended, so "inner" takes
    // one read of 5 bytes and a second that answers 0.
    for (uint32_t n; (n = stream->read(buffer, sizeof buffer)) != 0;)
        data.append(buffer, n);
    return data;
}

// An entry not yet written anywhere: a pending item of a delayed-update
// archive answers its class number.
class PendingItem final : public BaseArchiveItem {
  public:
    static QzPtr<PendingItem> create() { return QzPtr<PendingItem>(new PendingItem); }
    void* getInterface(unsigned int id) override {
        // Apart from this one number the item behaves as a plain BaseArchiveItem, so a link that
        // refuses it can only have told it apart by asking for 133.
        return id == 133 ? this : BaseArchiveItem::getInterface(id);
    }

  private:
    // Constructor and destructor are private, so an instance can only come from create() and can
    // only end by its reference count, not on the stack or by a plain delete from outside.
    PendingItem() = default;
    ~PendingItem() override = default;
};

// A writer that records every placing call and can fail the next one.
class RecordingWriter final : public CreateArchive {
  public:
    // One placing call as seen from inside the writer. Texts and data are copied, since the
    // caller's status and source stream may change or end after the call; the pointers are kept
    // only to compare identities.
    struct Call {
        char kind;  // 'e' addExistingItem, 'f' addFolder, 'i' addItem, 'x' addItemEx
        QzExtractArchive* source = nullptr;
        QzArchiveItem* item = nullptr;
        QzArchiveFolder* folder = nullptr;
        std::wstring name;
        uint64_t size = 0;
        // The status fields the link marked as given. A size of 0 in the record means something
        // only together with this mask.
        uint16_t mask = 0;
        QzItemOptions* options = nullptr;
        unsigned int flags = 0;
        // Keeps a null path apart from an empty one, since path alone is an empty text in both
        // cases. File links pass a path, stream links pass none.
        bool hasPath = false;
        std::wstring path;
        std::string data;
        unsigned int sourceStreamLocks = 0;  // of the source while it was copied
        QzArchiveItem* written = nullptr;
    };

    static QzPtr<RecordingWriter> create(QzSession* session) {
        QzPtr<RecordingWriter> writer(new RecordingWriter);
        // initialize is given a real output stream, but the overridden placing methods below write
        // nothing to it; they only record what they were asked to place.
        QzPtr<QzStream> out = qzCreateMemoryStream(nullptr, 1 << 16);
        writer->initialize(session, nullptr, out.get(), nullptr, 1);
        return writer;
    }

    void* getInterface(unsigned int id) override {
        // With answersClass switched off the writer looks like one of another make: it is not
        // null, yet it does not answer for the CreateArchive class that a file link needs.
        if (id == QzIid::CreateArchiveClass && !answersClass) return nullptr;
        return CreateArchive::getInterface(id);
    }
    Qz_ARCHIVE_TYPE getArchiveType() override { return Qz_ARCHIVE_ZIP; }

    QzArchiveItem* addItemBegin(QzArchiveContext*, QzStat&, QzArchiveFolder*, QzPtr<QzStream>&,
                                QzItemOptions*) override {
        // Throwing here makes a link that placed its entry in begin and end steps show up as a
        // failed call, where a silent stub would leave the test without a trace of it.
        throw QzException(QzErr::NotSupported);
    }
    void addItemEnd(QzArchiveContext*, bool) override {}
    QzArchiveItem* addItemBeginEx(QzArchiveContext*, QzStat&, QzArchiveFolder*, QzPtr<QzStream>&,
                                  QzItemOptions*, unsigned int) override {
        throw QzException(QzErr::NotSupported);
    }
    QzArchiveItem* addItem(QzArchiveContext*, QzStat& status, QzArchiveFolder* folder,
                           QzStream* source, QzItemOptions* options) override {
        Call& call = record('i', status, folder, options);
        // The source is drained during the call, as a real writer would do, so the data shows what
        // was readable from the position the link left the stream at. A null source leaves the
        // data empty.
        if (source) call.data = readAll(source);
        return finish(call);
    }
    QzArchiveItem* addItemEx(QzArchiveContext*, QzStat& status, QzArchiveFolder* folder,
                             wchar_t const* path, QzStream* source, QzItemOptions* options,
                             unsigned int flags) override {
        Call& call = record('x', status, folder, options);
        call.flags = flags;
        // The flags and the path exist only in this form of the call, which is why kind 'x' is
        // recorded apart from 'i': tests can see whether a link passed flags on or used the plain
        // addItem.
        call.hasPath = path != nullptr;
        if (path) call.path = path;
        if (source) call.data = readAll(source);
        return finish(call);
    }
    QzArchiveFolderItem* addFolder(QzArchiveContext*, QzStat& status, QzArchiveFolder* folder,
                                   QzItemOptions* options) override {
        Call& call = record('f', status, folder, options);
        QzPtr<ArchiveFolderItem> made = ArchiveFolderItem::create(L"made", QZ_COUNT_ALL);
        // The folder is returned as a bare pointer, so the writer keeps a reference. Without it
        // the item would be released at the end of this method and the caller would hold a
        // dangling pointer.
        folders.push_back(made);
        finish(call, made.get());
        return made.get();
    }
    QzArchiveItem* addExistingItem(QzArchiveContext*, QzExtractArchive* source, QzArchiveItem* item,
                                   QzArchiveFolder* folder, QzStat* status,
                                   QzItemOptions* options) override {
        // Here the status comes as a pointer and may be null; an untouched record stands in for
        // it, so that record() can take a reference in either case.
        QzStat none;
        Call& call = record('e', status ? *status : none, folder, options);
        call.source = source;
        call.item = item;
        // The lock has to be counted here, in the middle of the copy. Once processLink has
        // returned, the moniker link has given the lock back and the count is 0 again.
        call.sourceStreamLocks = source->queryLockCount(Qz_EXTRACT_LT_STREAM);
        return finish(call);
    }
    unsigned int abort(QzArchiveContext*) override { return 0; }
    QzPtr<QzExtractArchive> save(QzArchiveContext*) override { return {}; }

    // The next placing call throws code, as a QzFileException when asked.
    void failNext(unsigned int code, bool asFileException = false) {
        // The failure is armed for one call only, since record() clears it. A test that wants
        // several calls to fail arms it before each of them, and a code of 0 arms nothing.
        failCode = code;
        failAsFile = asFileException;
    }

    std::vector<Call> calls;
    bool answersClass = true;

  private:
    RecordingWriter() = default;
    ~RecordingWriter() override = default;

    // Common start of every placing call. The reference it returns points into the calls vector
    // and is good only until the next push_back, so each method finishes with it before another
    // call is recorded.
    Call& record(char kind, QzStat const& status, QzArchiveFolder* folder, QzItemOptions* options) {
        // The code is exchanged for 0 before anything is thrown, which makes the failure a single
        // shot. Throwing also comes before push_back, so a failed call leaves no record and its
        // source stream unread.
        if (unsigned int const code = std::exchange(failCode, 0)) {
            if (failAsFile) throw QzFileException(code, L"output", 28);
            throw QzException(code);
        }
        Call call;
        call.kind = kind;
        call.name = text(status.getName());
        call.size = status.getSize();
        call.mask = status.getUsageMask();
        call.folder = folder;
        call.options = options;
        calls.push_back(call);
        return calls.back();
    }
    // Supplies the entry that a placing call answers. Without one from the caller it makes a new
    // item and keeps it alive in entries, so each call's item has an address of its own and
    // written identifies exactly one call.
    QzArchiveItem* finish(Call& call, QzArchiveItem* made = nullptr) {
        if (!made) {
            QzPtr<BaseArchiveItem> entry = BaseArchiveItem::create();
            entries.push_back(entry);
            made = entry.get();
        }
        call.written = made;
        return made;
    }

    // Zero means that no failure is armed.
    unsigned int failCode = 0;
    bool failAsFile = false;
    // These two lists hold the references behind the bare pointers given to links and stored in
    // Call::written; they must live as long as a test may compare those pointers.
    std::vector<QzPtr<BaseArchiveItem>> entries;
    std::vector<QzPtr<ArchiveFolderItem>> folders;
};

// The archive opener the context calls: the archives a test registered by
// name, an empty answer for any other name, or a failure.
struct Opener {
    // The opener is registered as a static function and gets no fixture object, so its answers
    // have to be static as well. They outlive a single test, which is why SetUp resets all three.
    static inline std::map<std::wstring, QzPtr<QzObject>> archives;
    static inline std::atomic<int> opens{0};
    static inline unsigned int failCode = 0;
    static QzPtr<QzObject> open(QzSession*, QzArchiveContext*, wchar_t const* name,
                                Qz_ARCHIVE_TYPE type) {
        // Counted before anything can fail, so attempts that throw or find nothing are included. A
        // count of 0 therefore proves that the opener was not reached at all.
        ++opens;
        EXPECT_EQ(type, Qz_ARCHIVE_DETECT);
        // A set code applies to every name, registered ones included, because it is tested ahead
        // of the lookup.
        if (failCode) throw QzException(failCode);
        auto const it = archives.find(name);
        // An unknown name is answered with an empty pointer, not an exception. Turning that into
        // error 302 is left to the calling side, and the moniker tests check that it happens.
        return it == archives.end() ? QzPtr<QzObject>() : it->second;
    }
};

class DataLinkTest : public testing::Test {
  protected:
    void SetUp() override {
        session = testsupport::programSession();
        context = ArchiveContext::create(session.get());
        writer = RecordingWriter::create(session.get());
        // The entries are chosen for their folders: "d/" is stored, so folder d has a real entry
        // behind it, while v is known only from "v/y" and becomes a virtual folder.
        reader = openReader({{L"a.txt", "alpha"}, {L"d/", ""}, {L"d/x", "inner"}, {L"v/y", "why"}});
        // What an earlier test registered or counted is dropped before the opener is installed, so
        // each test starts with no archives, no opens and no failure.
        Opener::archives.clear();
        Opener::opens = 0;
        Opener::failCode = 0;
        qzSetArchiveFileOpener(&Opener::open);
    }
    void TearDown() override {
        // The hook is taken out before the archives are released, so that nothing can reach the
        // opener while its map is being emptied, and no later test suite finds it installed.
        qzSetArchiveFileOpener(nullptr);
        Opener::archives.clear();
    }

    QzPtr<TestExtractArchive> openReader(std::vector<TestEntry> entries, bool cloneable = true) {
        QzPtr<TestExtractArchive> made = TestExtractArchive::create(std::move(entries));
        // The last argument decides how many can hold the stream lock at once: a reader opened
        // with cloneable false serves a single holder, which the refused-lock test needs.
        made->open(session.get(), true, cloneable);
        return made;
    }
    // reader, registered with the opener as the archive file name.
    QzPtr<ExtractArchiveFile> registerArchive(std::wstring const& name, TestExtractArchive* from) {
        QzPtr<ExtractArchiveFile> file = ExtractArchiveFile::create(from);
        // Using a name twice replaces the earlier archive. The file object made here wraps the
        // reader and is what a writer later sees as the source, so tests compare with this return
        // value and not with the reader.
        Opener::archives[name] = QzPtr<QzObject>(static_cast<QzExtractArchiveFile*>(file.get()));
        return file;
    }
    QzArchiveItem* itemAt(wchar_t const* path, unsigned int kinds = QzItemKind::All) {
        return reader->findItem(path, kinds);
    }
    // A status record as a caller gives it: only a name.
    static QzStat named(wchar_t const* name) {
        QzStat status;
        // The mask is cleared before the name is set, so that no other field counts as given. The
        // moniker test relies on this to see the size filled in from the source entry.
        status.setUsageMask(0);
        status.setName(name, QZ_COUNT_ALL);
        return status;
    }
    // The status of a disk file as the file search records it.
    static QzStat found(std::string const& path) {
        QzStat status;
        // The record is a snapshot of this moment. A test that swaps the file must call this
        // first, or the record would describe the replacement.
        g_pFileSystem->getFileStat(status, widen(path).c_str(), nullptr);
        return status;
    }

    // Members are destroyed in reverse order, so the reader, the writer and the context go before
    // the session they were made with. Keep the session first when adding members.
    QzSessionPtr session;
    QzPtr<ArchiveContext> context;
    QzPtr<RecordingWriter> writer;
    QzPtr<TestExtractArchive> reader;
};

// ---- what each kind answers ------------------------------------------------

TEST_F(DataLinkTest, EachKindAnswersItsTypeAndItsOwnNumbers) {
    testsupport::TempFolder folder;
    QzPtr<DataLinkArchive> archiveLink = DataLinkArchive::create(reader.get(), itemAt(L"a.txt"));
    QzPtr<DataLinkFile> fileLink = DataLinkFile::create(L"/some/file", 0);
    QzPtr<DataLinkMoniker> moniker = DataLinkMoniker::create(L"x.zip", L"a");
    QzPtr<ByteStream> bytes = ByteStream::create("data");
    QzPtr<DataLinkStream> streamLink = DataLinkStream::create(bytes.get());

    struct Answer {
        unsigned int id;
        // Compared as a bare address. An object with several bases can have a different address
        // for each, so the table casts to the exact base expected; the same object seen through
        // another base could compare unequal.
        void* expected;
    };
    struct Case {
        char const* kind;
        QzDataLink* link;
        unsigned int type;
        std::vector<Answer> answers;
    };
    // The expected values for numbers 3 and 20 are asked from this entry and from the reader at
    // run time. The test thus checks that the link forwards the question, whatever the answer is.
    QzArchiveItem* const source = itemAt(L"a.txt");
    // Number 19 is answered by all four kinds. 71 belongs to archive and moniker links, 217 to
    // file and stream links, and 35 to the two kinds that can be saved. The type of a file or
    // moniker link, 1 or 2, is also the first byte of its record.
    Case const cases[] = {
        {"archive",
         archiveLink.get(),
         0,
         {{19, static_cast<QzDataLink*>(archiveLink.get())},
          {71, static_cast<QzDataLink2*>(archiveLink.get())},
          {124, archiveLink.get()},
          // Other numbers: the source entry's answer, then the reader's.
          {3, source->getInterface(3)},
          {20, reader->getInterface(20)},
          {35, nullptr},
          {217, nullptr}}},
        {"file",
         fileLink.get(),
         1,
         {{19, static_cast<QzDataLink*>(fileLink.get())},
          {125, fileLink.get()},
          {217, static_cast<DataLinkEx*>(fileLink.get())},
          {35, static_cast<QzPersistMemory*>(fileLink.get())},
          {71, nullptr},
          {3, nullptr},
          {32, nullptr}}},
        {"moniker",
         moniker.get(),
         2,
         {{19, static_cast<QzDataLink*>(moniker.get())},
          {71, static_cast<QzDataLink2*>(moniker.get())},
          {126, moniker.get()},
          {35, static_cast<QzPersistMemory*>(moniker.get())},
          {217, nullptr},
          {20, nullptr}}},
        {"stream",
         streamLink.get(),
         3,
         {{19, static_cast<QzDataLink*>(streamLink.get())},
          {127, streamLink.get()},
          {217, static_cast<DataLinkEx*>(streamLink.get())},
          // Other numbers: the stream's answer.
          {32, static_cast<QzStream*>(bytes.get())},
          {71, nullptr}}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(c.link->getType(), c.type);
        for (Answer const& answer : c.answers)
            EXPECT_EQ(c.link->getInterface(answer.id), answer.expected) << "id " << answer.id;
    }
}

// ---- archive links -----------------------------------------------------------

TEST_F(DataLinkTest, ArchiveLinkRefusesMissingArgumentsAndPendingItems) {
    QzPtr<PendingItem> pending = PendingItem::create();
    pending->setName(L"p");
    // A folder node wrapped around the pending item. create has to look through the node at the
    // entry behind it; checking only the item it was given would let this one pass.
    QzPtr<ArchiveFolderItem> nodeOverPending = ArchiveFolderItem::create(pending.get());
    EXPECT_EQ(codeOf([&] { DataLinkArchive::create(nullptr, itemAt(L"a.txt")); }), 104u);
    EXPECT_EQ(codeOf([&] { DataLinkArchive::create(reader.get(), nullptr); }), 104u);
    EXPECT_EQ(codeOf([&] { DataLinkArchive::create(reader.get(), pending.get()); }), 104u);
    EXPECT_EQ(codeOf([&] { DataLinkArchive::create(reader.get(), nodeOverPending.get()); }), 104u);
}

TEST_F(DataLinkTest, ArchiveLinkCopiesTheStoredEntryUnderTheCallersStatus) {
    QzArchiveItem* const source = itemAt(L"d/x");
    QzPtr<DataLinkArchive> link = DataLinkArchive::create(reader.get(), source);
    EXPECT_EQ(nameOf(link.get()), L"d/x");
    // Reading the link's stream first must not affect the placing below, which copies the stored
    // entry by identity and takes no data from this stream.
    QzPtr<QzStream> data = link->getStream(context.get(), 0);
    ASSERT_TRUE(data);
    EXPECT_EQ(readAll(data.get()), "inner");

    QzStat status = named(L"renamed");
    // The result is preset to a value that is no valid item and is never followed. If processLink
    // left it alone, the comparison with the recorded item below would fail.
    QzArchiveItem* written = reinterpret_cast<QzArchiveItem*>(1);
    EXPECT_EQ(link->processLink(context.get(), writer.get(), status, nullptr, nullptr, &written),
              0u);
    ASSERT_EQ(writer->calls.size(), 1u);
    RecordingWriter::Call const& call = writer->calls[0];
    EXPECT_EQ(call.kind, 'e');
    EXPECT_EQ(call.source, static_cast<QzExtractArchive*>(reader.get()));
    EXPECT_EQ(call.item, source);
    EXPECT_EQ(call.name, L"renamed");
    EXPECT_EQ(written, call.written);
    // A missing writer is thrown as 104, although 104 is not among the critical codes. The rule of
    // returning such codes covers failures during placing, not wrong arguments.
    EXPECT_EQ(codeOf([&] {
                  link->processLink(context.get(), nullptr, status, nullptr, nullptr, &written);
              }),
              104u);
}

TEST_F(DataLinkTest, ArchiveLinkOfAFolderNodeStandsForItsRealEntry) {
    // findItem gives the folder node here, not the stored entry "d/". The node is real because the
    // reader was given that entry, so there is something that can be copied.
    auto* node = qzQuery<ArchiveFolderItem>(itemAt(L"d", QzItemKind::Folders));
    ASSERT_NE(node, nullptr);
    ASSERT_FALSE(node->isVirtual());
    QzPtr<DataLinkArchive> link = DataLinkArchive::create(reader.get(), node);
    // The link keeps the entry behind the node. The writer must be handed that entry, since the
    // node itself is not what the source archive stores.
    EXPECT_EQ(link->getSourceItem(), static_cast<QzArchiveItem*>(node->getRealItem()));
    QzStat status = named(L"d/");
    QzArchiveItem* written = nullptr;
    EXPECT_EQ(link->processLink(context.get(), writer.get(), status, nullptr, nullptr, &written),
              0u);
    ASSERT_EQ(writer->calls.size(), 1u);
    EXPECT_EQ(writer->calls[0].kind, 'e');
    EXPECT_EQ(writer->calls[0].item, link->getSourceItem());
}

TEST_F(DataLinkTest, ArchiveLinkOfAVirtualFolderMakesOnlyAFolder) {
    QzArchiveItem* const virtualNode = itemAt(L"v", QzItemKind::Folders);
    ASSERT_NE(virtualNode, nullptr);
    ASSERT_TRUE(virtualNode->getFlags() & QzItemFlag::VirtualFolder);
    QzPtr<DataLinkArchive> link = DataLinkArchive::create(reader.get(), virtualNode);
    // With no stored entry behind the node the link has no source, and so it has no name and no
    // stream either. Both are empty answers, not errors.
    EXPECT_EQ(link->getSourceItem(), nullptr);
    EXPECT_EQ(nameOf(link.get()), L"");
    EXPECT_FALSE(link->getStream(context.get(), 0));

    QzStat asFile = named(L"v");
    // The upper 16 bits hold a Unix mode: 0x81a4 is octal 100644, a regular file. The status
    // therefore describes a file, and a virtual folder has no data to place for one.
    asFile.setAttributes(0x81a40000);
    QzArchiveItem* written = reinterpret_cast<QzArchiveItem*>(1);
    // Having nothing to place counts as success: the result is 0, no writer call is made, and the
    // preset pointer is cleared so that the caller cannot mistake it for an entry.
    EXPECT_EQ(link->processLink(context.get(), writer.get(), asFile, nullptr, nullptr, &written),
              0u);
    EXPECT_EQ(written, nullptr);
    EXPECT_TRUE(writer->calls.empty());

    QzStat asFolder = named(L"v");
    // Only the folder flag of the caller's status changes between the two calls. With it set, the
    // link asks the writer for a new folder under the status's name, as there is no entry to copy.
    asFolder.setFolder(true);
    EXPECT_EQ(link->processLink(context.get(), writer.get(), asFolder, nullptr, nullptr, &written),
              0u);
    ASSERT_EQ(writer->calls.size(), 1u);
    EXPECT_EQ(writer->calls[0].kind, 'f');
    EXPECT_EQ(writer->calls[0].name, L"v");
    EXPECT_EQ(written, writer->calls[0].written);
}

// ---- file links --------------------------------------------------------------

TEST_F(DataLinkTest, FileLinkReadsTheFileAndAddsItThroughTheWriterBase) {
    testsupport::TempFolder folder;
    std::string const path = folder.path("f.txt");
    std::ofstream(path, std::ios::binary) << "hello";
    // The flags are given as 0x1C0 and come back as 0xC0, so bit 0x100 is not kept by the link.
    QzPtr<DataLinkFile> link = DataLinkFile::create(widen(path).c_str(), 0x1C0);
    EXPECT_EQ(link->getLinkFlags(), 0xC0u);
    EXPECT_EQ(nameOf(link.get()), widen(path));
    // A file link gets by without a context, unlike a moniker link, which refuses a null one with
    // 104.
    QzPtr<QzStream> data = link->getStream(nullptr, 0);
    EXPECT_EQ(readAll(data.get()), "hello");

    QzStat status = found(path);
    QzArchiveItem* written = nullptr;
    EXPECT_EQ(link->processLink(context.get(), writer.get(), status, nullptr, nullptr, &written),
              0u);
    EXPECT_EQ(
        link->processLinkEx(context.get(), writer.get(), status, nullptr, nullptr, 4, &written),
        0u);
    ASSERT_EQ(writer->calls.size(), 2u);
    // Both calls deliver the whole text, so the data is read from its start for each placing, even
    // after the separate getStream above.
    for (RecordingWriter::Call const& call : writer->calls) {
        EXPECT_EQ(call.kind, 'x');
        EXPECT_EQ(call.path, widen(path));
        EXPECT_EQ(call.data, "hello");
    }
    // processLink places the entry as added; processLinkEx passes its flags.
    EXPECT_EQ(writer->calls[0].flags, QzItemFlag::StateAdded);
    EXPECT_EQ(writer->calls[1].flags, 4u);
    EXPECT_EQ(written, writer->calls[1].written);

    // A null result pointer is allowed.
    EXPECT_EQ(link->processLink(context.get(), writer.get(), status, nullptr, nullptr, nullptr),
              0u);
}

TEST_F(DataLinkTest, FileLinkRefusesAMissingFileAndAForeignWriter) {
    testsupport::TempFolder folder;
    std::wstring const missing = widen(folder.path("gone"));
    QzPtr<DataLinkFile> link = DataLinkFile::create(missing.c_str(), 0);
    // The error must carry the path as well as the code, since the path is what tells a user which
    // of many files is gone.
    QzFileException const error = fileErrorOf([&] { link->getStream(nullptr, 0); }, NoThrow::Fails);
    EXPECT_EQ(error.code, 302u);
    EXPECT_EQ(std::wstring(error.getFileName()), missing);

    QzStat status = named(L"gone");
    QzArchiveItem* written = nullptr;
    EXPECT_EQ(codeOf([&] {
                  link->processLink(context.get(), nullptr, status, nullptr, nullptr, &written);
              }),
              104u);
    // processLinkEx is checked on its own, as callers can reach it directly and it must refuse a
    // null writer just as processLink does.
    EXPECT_EQ(codeOf([&] {
                  link->processLinkEx(context.get(), nullptr, status, nullptr, nullptr, 2,
                                      &written);
              }),
              104u);
    // The writer is now present but no longer answers for its class. The link cannot reach
    // addItemEx through it, and this is treated like a missing writer.
    writer->answersClass = false;
    EXPECT_EQ(codeOf([&] {
                  link->processLink(context.get(), writer.get(), status, nullptr, nullptr,
                                    &written);
              }),
              104u);
    EXPECT_EQ(codeOf([] { qzCreateDataLinkFile(nullptr); }), 104u);
}

// The file a link names is read only while it is what the scan found: one
// swapped for a symbolic link (to a file the user never named) or a FIFO
// between the scan and the read is refused, never followed or waited on.
TEST_F(DataLinkTest, FileLinkReadsOnlyTheFileTheScanFound) {
    struct Case {
        char const* what;
        bool scannedAsLink = false;  // the scan found the link itself
        bool swapToFifo = false;     // else swapped for (or left as) a link to secret
        uint16_t optionBits = 0;     // item option bits of the read
        bool useStatus = false;      // openFound with the scan's status, else getStream
        unsigned int code = 0;       // 0: reads expected
        char const* expected = nullptr;
    };
    // This option is the one way in which a link's target may be read, and then only when the scan
    // itself found a link.
    uint16_t const follow = QzItemOptionFlags::FollowLinks;
    // A symbolic link standing where a file was expected gives 316, with the scan's status or
    // without it. A FIFO gives 103, and so does a link that the scan found when it is not to be
    // followed. Only the last row reads data, and it gets the target's.
    Case const cases[] = {
        {.what = "swapped for a link, read without the scan", .useStatus = false, .code = 316},
        {.what = "swapped for a link", .useStatus = true, .code = 316},
        {.what = "swapped for a FIFO", .swapToFifo = true, .useStatus = true, .code = 103},
        {.what = "swapped for a FIFO, read without the scan",
         .swapToFifo = true,
         .useStatus = false,
         .code = 103},
        {.what = "a link stored as a link has no data",
         .scannedAsLink = true,
         .useStatus = true,
         .code = 103},
        {.what = "a link found and followed",
         .scannedAsLink = true,
         .optionBits = follow,
         .useStatus = true,
         .expected = "secret"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempFolder folder;
        std::string const path = folder.path("f.txt");
        std::ofstream(folder.path("secret"), std::ios::binary) << "secret";
        QzStat scanned;
        if (c.scannedAsLink) {
            // The target is relative and resolves inside the folder that holds the link, so both
            // names stay within the temporary folder.
            ASSERT_EQ(symlink("secret", path.c_str()), 0);
            scanned = named(L"f.txt");
            // The status is built by hand with the mode in the upper 16 bits: octal 120000 marks a
            // symbolic link and 777 its permissions.
            scanned.setAttributes(0120777u << 16);
        } else {
            std::ofstream(path, std::ios::binary) << "hello";
            scanned = found(path);
            // The swap, after the scan and before the read.
            ASSERT_EQ(unlink(path.c_str()), 0);
            // Nobody opens this FIFO for writing, so a plain blocking open for reading would wait
            // forever. A regression here would show as a hanging test, not as a wrong code.
            if (c.swapToFifo)
                ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
            else
                ASSERT_EQ(symlink("secret", path.c_str()), 0);
        }
        QzPtr<DataLinkFile> link = DataLinkFile::create(widen(path).c_str(), 0);
        QzPtr<QzStream> data;
        // The lambda assigns to the outer pointer. When the call throws, the assignment does not
        // happen and data stays empty, which is what the refused cases check afterwards.
        auto read = [&] {
            data =
                c.useStatus ? link->openFound(scanned, c.optionBits) : link->getStream(nullptr, 0);
        };
        if (c.code) {
            QzFileException const error = fileErrorOf(read, NoThrow::Fails);
            EXPECT_EQ(error.code, c.code);
            EXPECT_EQ(std::wstring(error.getFileName()), widen(path));
            EXPECT_FALSE(data);
        } else {
            read();
            ASSERT_TRUE(data);
            EXPECT_EQ(readAll(data.get()), c.expected);
        }
    }
}

// ---- moniker links -----------------------------------------------------------

TEST_F(DataLinkTest, MonikerNamesTheArchiveAndTheEntry) {
    QzPtr<QzDataLink> link = qzCreateDataLinkMoniker(L"/a/arch.zip", L"d/x");
    // A null entry name still leaves the separator: the name is archive, "@", entry, with the last
    // part empty. "/a/arch.zip@" thus differs from a plain file path.
    QzPtr<QzDataLink> first = qzCreateDataLinkMoniker(L"/a/arch.zip", nullptr);
    EXPECT_EQ(nameOf(link.get()), L"/a/arch.zip@d/x");
    EXPECT_EQ(nameOf(first.get()), L"/a/arch.zip@");
    QzString archiveName;
    // The archive's own name comes through QzDataLink2. It spares callers from splitting the
    // joined name, in which an "@" could also belong to the path.
    EXPECT_EQ(qzQuery<QzDataLink2>(link)->getArchiveName(archiveName), 0u);
    EXPECT_EQ(text(archiveName), L"/a/arch.zip");
    EXPECT_EQ(codeOf([] { qzCreateDataLinkMoniker(nullptr, L"x"); }), 104u);
}

TEST_F(DataLinkTest, MonikerReadsItsEntryAndOpensTheArchiveOncePerContext) {
    registerArchive(L"arch.zip", reader.get());
    QzPtr<QzDataLink> inner = qzCreateDataLinkMoniker(L"arch.zip", L"d/x");
    QzPtr<QzDataLink> again = qzCreateDataLinkMoniker(L"arch.zip", L"a.txt");
    EXPECT_EQ(readAll(inner->getStream(context.get(), 0).get()), "inner");
    EXPECT_EQ(readAll(again->getStream(context.get(), 0).get()), "alpha");
    // Two links that name different entries cost one open, because both were given the same
    // context and the second finds the archive there.
    EXPECT_EQ(Opener::opens.load(), 1);

    // No entry name: the archive's first entry.
    QzPtr<TestExtractArchive> flat = openReader({{L"one", "1"}, {L"two", "22"}});
    registerArchive(L"flat.zip", flat.get());
    // An empty entry name selects the first entry as well. In flat.zip that is "one", whose data
    // is "1"; picking the second would give "22".
    QzPtr<QzDataLink> first = qzCreateDataLinkMoniker(L"flat.zip", L"");
    EXPECT_EQ(readAll(first->getStream(context.get(), 0).get()), "1");
    // This status does not even carry a name, so the writer call can only be checked by the item
    // it was given.
    QzStat status;
    QzArchiveItem* written = nullptr;
    EXPECT_EQ(first->processLink(context.get(), writer.get(), status, nullptr, nullptr, &written),
              0u);
    ASSERT_EQ(writer->calls.size(), 1u);
    EXPECT_EQ(writer->calls[0].item, flat->findItem(L"one", QzItemKind::All));
}

TEST_F(DataLinkTest, MonikerCopiesUnderTheSourcesStreamLockWithTheCallersFieldsOverlaid) {
    // The returned file object is kept because it is the source the writer must be given; the
    // reader it wraps is a different object.
    QzPtr<ExtractArchiveFile> file = registerArchive(L"arch.zip", reader.get());
    QzPtr<QzDataLink> link = qzCreateDataLinkMoniker(L"arch.zip", L"a.txt");
    QzStat status = named(L"new/name");
    QzArchiveItem* written = nullptr;
    EXPECT_EQ(link->processLink(context.get(), writer.get(), status, nullptr, nullptr, &written),
              0u);
    ASSERT_EQ(writer->calls.size(), 1u);
    RecordingWriter::Call const& call = writer->calls[0];
    EXPECT_EQ(call.kind, 'e');
    EXPECT_EQ(call.source, static_cast<QzExtractArchive*>(file.get()));
    EXPECT_EQ(call.item, itemAt(L"a.txt"));
    // The caller's name over the entry's own fields.
    EXPECT_EQ(call.name, L"new/name");
    EXPECT_EQ(call.size, 5u);
    EXPECT_TRUE(call.mask & QzStatMask::Size);
    EXPECT_EQ(written, call.written);
    // The count was taken inside addExistingItem and shows the lock held during the copy. The
    // reader's count on the next line is taken afterwards and shows that it was given back.
    EXPECT_EQ(call.sourceStreamLocks, 1u);
    EXPECT_EQ(reader->queryLockCount(Qz_EXTRACT_LT_STREAM), 0u);
}

TEST_F(DataLinkTest, MonikerReturnsWhatKeptTheEntryOutAndReleasesTheLock) {
    registerArchive(L"arch.zip", reader.get());
    struct Case {
        char const* what;
        wchar_t const* archive;
        wchar_t const* item;
        unsigned int openFails;  // the opener throws this code
        unsigned int result;     // of processLink
        unsigned int thrown;     // by getStream
    };
    // processLink returns these codes while getStream throws the same ones. An opener that finds
    // nothing becomes 302, and an archive that opens but lacks the entry becomes 1007.
    Case const cases[] = {
        {"no such entry", L"arch.zip", L"nothing", 0, 1007, 1007},
        {"no archive", L"missing.zip", L"a.txt", 0, 302, 302},
        {"unreadable archive", L"bad.zip", L"a.txt", 300, 300, 300},
        {"unknown format", L"bad.zip", L"a.txt", 100, 100, 100},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // The last two rows name the same archive in the same context but expect 300 and then 100.
        // A failed open must therefore not be remembered, or the fourth row would see the third
        // row's outcome.
        Opener::failCode = c.openFails;
        QzPtr<QzDataLink> link = qzCreateDataLinkMoniker(c.archive, c.item);
        QzStat status;
        // Starts out non-null on purpose: a failed placing has to clear the caller's pointer, not
        // merely leave it as it was.
        QzArchiveItem* written = reinterpret_cast<QzArchiveItem*>(1);
        EXPECT_EQ(
            link->processLink(context.get(), writer.get(), status, nullptr, nullptr, &written),
            c.result);
        EXPECT_EQ(written, nullptr);
        EXPECT_EQ(codeOf([&] { link->getStream(context.get(), 0); }, NoThrow::Fails), c.thrown);
        EXPECT_TRUE(writer->calls.empty());
        // This matters most in the first row, where the archive did open before the entry was
        // found missing. No lock may remain on that path.
        EXPECT_EQ(reader->queryLockCount(Qz_EXTRACT_LT_STREAM), 0u);
    }
    // The loop ends with the code still at 100. Without this reset the opener would throw 100
    // below, and the missing archive would not be reported as the file error expected here.
    Opener::failCode = 0;
    // getStream's missing archive is a file error naming the archive; a
    // missing entry's error carries the entry name.
    QzPtr<QzDataLink> missing = qzCreateDataLinkMoniker(L"missing.zip", L"a.txt");
    QzFileException const error =
        fileErrorOf([&] { missing->getStream(context.get(), 0); }, NoThrow::Fails);
    EXPECT_EQ(std::wstring(error.getFileName()), L"missing.zip");
    QzPtr<QzDataLink> absent = qzCreateDataLinkMoniker(L"arch.zip", L"nothing");
    // The exception is caught by hand because its text is wanted, and codeOf gives only the
    // number. A call that returns normally must be reported as a failure explicitly.
    try {
        absent->getStream(context.get(), 0);
        ADD_FAILURE() << "no exception";
    } catch (QzException const& e) {
        EXPECT_EQ(std::wstring(e.getText()), L"nothing");
    }
}

TEST_F(DataLinkTest, MonikerAnswersARefusedLockWithOneAndLeavesTheOtherHolder) {
    // A reader that cannot clone its stream serves one stream-lock holder.
    QzPtr<TestExtractArchive> single = openReader({{L"a.txt", "alpha"}}, false);
    registerArchive(L"one.zip", single.get());
    // A second context is needed because locks are held per context; a lock taken with the test's
    // own context would not stand for another holder.
    QzPtr<ArchiveContext> other = ArchiveContext::create(session.get());
    ASSERT_TRUE(single->lock(other.get(), Qz_EXTRACT_LT_STREAM));

    QzPtr<QzDataLink> link = qzCreateDataLinkMoniker(L"one.zip", L"a.txt");
    QzStat status;
    QzArchiveItem* written = nullptr;
    // A refused lock is not an exception but the result 1, and the writer is not called.
    EXPECT_EQ(link->processLink(context.get(), writer.get(), status, nullptr, nullptr, &written),
              1u);
    EXPECT_TRUE(writer->calls.empty());
    // The count must remain at 1: a link that was refused may not unlock on its way out, or it
    // would release a lock that belongs to the other context. The unlock below confirms that the
    // holder still has it.
    EXPECT_EQ(single->queryLockCount(Qz_EXTRACT_LT_STREAM), 1u);
    EXPECT_TRUE(single->unlock(other.get(), Qz_EXTRACT_LT_STREAM));
}

TEST_F(DataLinkTest, MonikerRefusesMissingArguments) {
    QzPtr<QzDataLink> link = qzCreateDataLinkMoniker(L"arch.zip", L"a.txt");
    QzStat status;
    QzArchiveItem* written = nullptr;
    // A context that is not the system's own.
    class ForeignContext final : public QzImplements<QzArchiveContext> {
      public:
        // Answering null to every number means the link cannot find the system's context behind
        // the interface, so this non-null context is refused like a null one.
        void* getInterface(unsigned int) override { return nullptr; }
    };
    QzPtr<ForeignContext> foreign(new ForeignContext);
    // The casts give both list elements the same type, without which the compiler could not deduce
    // the type of the braced list.
    for (QzArchiveContext* bad :
         {static_cast<QzArchiveContext*>(nullptr), static_cast<QzArchiveContext*>(foreign.get())}) {
        EXPECT_EQ(codeOf([&] { link->getStream(bad, 0); }), 104u);
        EXPECT_EQ(codeOf([&] {
                      link->processLink(bad, writer.get(), status, nullptr, nullptr, &written);
                  }),
                  104u);
    }
    EXPECT_EQ(codeOf([&] {
                  link->processLink(context.get(), nullptr, status, nullptr, nullptr, &written);
              }),
              104u);
    // A moniker link insists on a result pointer, whereas processLink of file and stream links
    // accepts a null one.
    EXPECT_EQ(codeOf([&] {
                  link->processLink(context.get(), writer.get(), status, nullptr, nullptr, nullptr);
              }),
              104u);
    // The count covers every refused call above: arguments are checked before the archive is
    // opened, so a wrong call costs no file access.
    EXPECT_EQ(Opener::opens.load(), 0);
}

// ---- stream links ------------------------------------------------------------

TEST_F(DataLinkTest, StreamLinkHandsOutItsStreamRewoundForEachReader) {
    QzPtr<ByteStream> bytes = ByteStream::create("0123456789");
    // The link is made while the stream stands at byte 2, and that position is its start. Each
    // reader therefore gets the 8 bytes "23456789"; rewinding to 0 would give all ten.
    bytes->seek(2, Qz_SEEK_BEGIN, 0);
    QzPtr<QzDataLink> link = qzCreateDataLinkStream(bytes.get());
    QzPtr<QzStream> first = link->getStream(context.get(), 0);
    EXPECT_EQ(first.get(), static_cast<QzStream*>(bytes.get()));
    EXPECT_EQ(readAll(first.get()), "23456789");
    QzPtr<QzStream> second = link->getStream(context.get(), 0);
    // It is the same stream object again, not a copy. Handing it out a second time moves it back
    // for the first holder too, so two readers cannot take turns on it.
    EXPECT_EQ(second.get(), first.get());
    EXPECT_EQ(readAll(second.get()), "23456789");

    // Read before the save, the save still stores the whole data.
    auto* ex = qzQuery<DataLinkEx>(link);
    ASSERT_NE(ex, nullptr);
    QzStat status = named(L"stdin");
    QzArchiveItem* written = nullptr;
    // The stream now stands at its end from the reading above, so the writer gets the data only
    // because the link rewinds before placing.
    EXPECT_EQ(ex->processLinkEx(context.get(), writer.get(), status, nullptr, nullptr, 5, &written),
              0u);
    ASSERT_EQ(writer->calls.size(), 1u);
    EXPECT_EQ(writer->calls[0].kind, 'x');
    EXPECT_EQ(writer->calls[0].data, "23456789");
    EXPECT_EQ(writer->calls[0].flags, 5u);
    EXPECT_FALSE(writer->calls[0].hasPath);
    EXPECT_EQ(writer->calls[0].name, L"stdin");
    EXPECT_EQ(written, writer->calls[0].written);
    // The link only borrows the stream's position: neither reading nor placing may close a stream
    // that the caller still uses.
    EXPECT_FALSE(bytes->wasClosed());
}

TEST_F(DataLinkTest, StreamLinkOverAPipeServesOneReaderAndThenFails) {
    // The second argument makes the stream unable to seek, as a pipe is.
    QzPtr<ByteStream> pipe = ByteStream::create("once", false);
    QzPtr<QzDataLink> link = qzCreateDataLinkStream(pipe.get());
    EXPECT_EQ(readAll(link->getStream(context.get(), 0).get()), "once");
    // The link cannot go back to the start, so a second request fails with 206. Handing the
    // drained stream out again would look like an empty entry.
    EXPECT_EQ(codeOf([&] { link->getStream(context.get(), 0); }), 206u);
    // The save cannot store the data a reader took: the entry fails.
    QzStat status = named(L"stdin");
    QzArchiveItem* written = nullptr;
    // The same failure is returned here, as 206 is not a critical code. It comes before the writer
    // is called, so no entry with missing data is placed.
    EXPECT_EQ(link->processLink(context.get(), writer.get(), status, nullptr, nullptr, &written),
              206u);
    EXPECT_TRUE(writer->calls.empty());

    // Not read before, the save is its one reader.
    QzPtr<ByteStream> fresh = ByteStream::create("whole", false);
    QzPtr<QzDataLink> saved = qzCreateDataLinkStream(fresh.get());
    EXPECT_EQ(saved->processLink(context.get(), writer.get(), status, nullptr, nullptr, nullptr),
              0u);
    ASSERT_EQ(writer->calls.size(), 1u);
    // processLink of a stream link uses the plain addItem, while processLinkEx goes through
    // addItemEx because it has flags to pass on. This call also shows that a null result pointer
    // is accepted.
    EXPECT_EQ(writer->calls[0].kind, 'i');
    EXPECT_EQ(writer->calls[0].data, "whole");
}

TEST_F(DataLinkTest, StreamLinkNamesItsStreamAndRefusesMissingArguments) {
    testsupport::TempFile file("content");
    QzPtr<QzStream> stream = FileStream::create(widen(file.name()).c_str(), Qz_FILE_READ, 1,
                                                Qz_FILE_OPEN_EXISTING, nullptr, nullptr, 0);
    QzPtr<QzDataLink> link = qzCreateDataLinkStream(stream.get());
    QzStat reported;
    // The expected name is asked from the stream itself, with only the name requested, so the test
    // does not depend on how a file stream words it.
    reported.setUsageMask(QzStatMask::Name);
    stream->getStat(&reported);
    EXPECT_EQ(nameOf(link.get()), text(reported.getName()));
    // Guards the comparison above, which would also hold if the stream and the link both reported
    // no name.
    EXPECT_FALSE(nameOf(link.get()).empty());

    EXPECT_EQ(codeOf([] { qzCreateDataLinkStream(nullptr); }), 104u);
    QzStat status;
    QzArchiveItem* written = nullptr;
    EXPECT_EQ(codeOf([&] {
                  link->processLink(context.get(), nullptr, status, nullptr, nullptr, &written);
              }),
              104u);
    EXPECT_EQ(codeOf([&] {
                  qzQuery<DataLinkEx>(link)->processLinkEx(context.get(), nullptr, status, nullptr,
                                                           nullptr, 2, &written);
              }),
              104u);
}

// ---- the failure rule of placing ---------------------------------------------

struct FailureCase {
    // One failure of the writer: the code it throws, whether it comes as a file exception, and
    // whether the link must let it out or turn it into a result.
    unsigned int code;
    bool asFileException;
    bool critical;
};

class DataLinkPlacingFailure : public DataLinkTest,
                               public testing::WithParamInterface<FailureCase> {};

// The writer fails while each kind of link places its entry: a critical
// code leaves the link as an exception, any other code is its result.
TEST_P(DataLinkPlacingFailure, OnlyCriticalCodesAreThrown) {
    FailureCase const& c = GetParam();
    testsupport::TempFolder folder;
    std::string const path = folder.path("f.txt");
    std::ofstream(path, std::ios::binary) << "hello";
    registerArchive(L"arch.zip", reader.get());
    QzPtr<ByteStream> bytes = ByteStream::create("data");

    struct Kind {
        char const* name;
        QzPtr<QzDataLink> link;
        QzStat status;
        // The moniker link rethrows what it caught; the others a plain copy.
        bool keepsExceptionType;
    };
    // Each kind gets the status its real caller would give. The file link needs the record of the
    // existing file, as a bare name would not describe what it is about to read.
    Kind kinds[] = {
        {"archive",
         QzPtr<QzDataLink>(DataLinkArchive::create(reader.get(), itemAt(L"a.txt")).get()),
         named(L"a.txt"), false},
        {"file", qzCreateDataLinkFile(widen(path).c_str()), found(path), false},
        {"moniker", qzCreateDataLinkMoniker(L"arch.zip", L"a.txt"), named(L"a.txt"), true},
        {"stream", qzCreateDataLinkStream(bytes.get()), named(L"s"), false},
    };
    for (Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        // Armed anew in each round because the writer forgets the failure after one call. All
        // kinds share the writer, so a leftover failure would hit the next kind.
        writer->failNext(c.code, c.asFileException);
        QzArchiveItem* written = nullptr;
        unsigned int result = 0;
        unsigned int thrown = 0;
        bool thrownAsFile = false;
        // The file exception is caught ahead of the general one, so thrownAsFile records the type
        // that really left the link and not only its code.
        try {
            result = kind.link->processLink(context.get(), writer.get(), kind.status, nullptr,
                                            nullptr, &written);
        } catch (QzFileException const& e) {
            thrown = e.code;
            thrownAsFile = true;
        } catch (QzException const& e) {
            thrown = e.code;
        }
        if (c.critical) {
            EXPECT_EQ(thrown, c.code);
            EXPECT_EQ(result, 0u);
            // For code 310 raised as a file exception, the moniker link lets a file exception out,
            // while the other three let out a plain exception with code 310. Raised as a plain
            // one, it is plain for all four.
            EXPECT_EQ(thrownAsFile, c.asFileException && kind.keepsExceptionType);
        } else {
            EXPECT_EQ(thrown, 0u);
            // Code 307 shows that the code alone decides: it is raised as a file exception and
            // still comes back as the plain result 307.
            EXPECT_EQ(result, c.code);
        }
        // Holds on both paths, so a caller that catches the exception does not find a stale item
        // either.
        EXPECT_EQ(written, nullptr);
        // For the moniker link this also covers the thrown case: the lock must be released while
        // the exception passes through.
        EXPECT_EQ(reader->queryLockCount(Qz_EXTRACT_LT_STREAM), 0u);
    }
    EXPECT_TRUE(writer->calls.empty());
}

// All seven critical codes occur, and 310 occurs in both exception forms. 300, 103 and 307 stand
// for the codes that cost only the one entry.
INSTANTIATE_TEST_SUITE_P(
    Codes, DataLinkPlacingFailure,
    testing::Values(FailureCase{300, false, false}, FailureCase{103, false, false},
                    FailureCase{307, true, false}, FailureCase{4, false, true},
                    FailureCase{202, false, true}, FailureCase{310, false, true},
                    FailureCase{310, true, true}, FailureCase{315, true, true},
                    FailureCase{318, false, true}, FailureCase{323, true, true},
                    FailureCase{1120, false, true}));

// The loop pushes codes in rising order, so the list compares directly. An added or dropped
// critical code fails here first; codes of 5000 and above are not looked at.
TEST(DataLinkCriticalCodes, AreExactlyTheSevenThatEndASave) {
    std::vector<unsigned int> critical;
    for (unsigned int code = 0; code < 5000; ++code)
        if (qzIsCriticalCreateError(code)) critical.push_back(code);
    EXPECT_EQ(critical, (std::vector<unsigned int>{4, 202, 310, 315, 318, 323, 1120}));
}

// ---- records -----------------------------------------------------------------

class DataLinkRecordTest : public testing::Test {
  protected:
    static Bytes saved(QzDataLink* link) {
        // A null buffer with size 0 asks how many bytes the record needs. The second call then
        // gets a buffer of exactly that size and must report having filled it.
        unsigned int const size = qzSaveDataLink(link, nullptr, 0);
        Bytes bytes(size);
        // A link without a record answers 0 and the second call is left out, since saving into a
        // buffer of size 0 is an error of its own.
        if (size) {
            EXPECT_EQ(qzSaveDataLink(link, bytes.data(), size), size);
        }
        return bytes;
    }
};

TEST_F(DataLinkRecordTest, RecordsHaveTheirLayoutAndLoadBack) {
    struct Case {
        char const* what;
        QzPtr<QzDataLink> link;
        Bytes expected;
    };
    // A record is the type byte, then for each text a 16-bit byte count, low byte first, and its
    // UTF-16 units, also low byte first. "ab" gives 1, then 4 0, then 'a' 0 'b' 0. U+1F600 becomes
    // the units D83D and DE00, so its count is 4. A file record has one text, a moniker record
    // two.
    Case const cases[] = {
        {"file", qzCreateDataLinkFile(L"ab"), {1, 4, 0, 'a', 0, 'b', 0}},
        {"file, empty path", qzCreateDataLinkFile(L""), {1, 0, 0}},
        {"file, non-ASCII", qzCreateDataLinkFile(L"\u00e9"), {1, 2, 0, 0xE9, 0}},
        // Above U+FFFF: a surrogate pair, counted in the byte count.
        {"file, astral", qzCreateDataLinkFile(L"\U0001F600"), {1, 4, 0, 0x3D, 0xD8, 0x00, 0xDE}},
        {"moniker", qzCreateDataLinkMoniker(L"a", L"bc"), {2, 2, 0, 'a', 0, 4, 0, 'b', 0, 'c', 0}},
        {"moniker, empty names", qzCreateDataLinkMoniker(L"", nullptr), {2, 0, 0, 0, 0}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes const bytes = saved(c.link.get());
        EXPECT_EQ(bytes, c.expected);
        auto* persist = qzQuery<QzPersistMemory>(c.link);
        Bytes shorter(bytes.size());
        // The buffer really has the full size and only the stated size is one less. The refusal
        // therefore comes from the size check, and even a wrong save would not write outside the
        // vector.
        EXPECT_EQ(codeOf([&] { persist->save(shorter.data(), bytes.size() - 1, 0); }), 104u);

        QzPtr<QzDataLink> loaded;
        EXPECT_EQ(qzLoadDataLink(loaded, bytes.data(), bytes.size()), bytes.size());
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->getType(), c.link->getType());
        EXPECT_EQ(nameOf(loaded.get()), nameOf(c.link.get()));
        // Saving the loaded link must give the same bytes again, which also covers what the joined
        // name cannot show, such as where a moniker's archive name ends.
        EXPECT_EQ(saved(loaded.get()), bytes);
    }
}

// A file link keeps its path in parts (a folder shared with the links made
// before it, the rest narrow where it can be): each link still gives back
// its own path whole, whatever links come and go beside it, and loading a
// record replaces all of it.
TEST_F(DataLinkRecordTest, FileLinksGiveTheirPathsBackWhole) {
    // The order matters, since a link may share the folder of links made before it. Neighbouring
    // rows differ in one detail, such as the last slash, that would be lost if the parts were
    // split or joined wrongly.
    std::vector<std::wstring> const paths = {
        L"/usr/lib/x86_64-linux-gnu/libz.so.1",
        L"/usr/lib/x86_64-linux-gnu/libzstd.so.1",   // the folder of the one before
        L"/usr/lib/x86_64-linux-gnu/",               // the folder alone
        L"/usr/lib/x86_64-linux-gnu",                // the folder without its slash
        L"/usr/lib/x86_64-linux-gnu/\u00e9t\u00e9",  // narrow, above ASCII
        L"/usr/lib/x86_64-linux-gnu/\u0100\u00ff",   // one character needs a cell
        L"/usr/lib/x86_64-linux-gnu/\U0001F600.bin",
        L"/usr/lib/other/libz.so.1",  // another folder, the same last part
        L"/\u00e9/a",
        L"libz.so.1",  // no folder part
        L"/",
        L"",
    };
    std::vector<QzPtr<DataLinkFile>> links;
    for (std::wstring const& path : paths)
        links.push_back(DataLinkFile::create(path.c_str(), 0));
    // Tests that a shared folder belongs to all its users: the links that follow must still give
    // their whole paths after the link that first brought the folder is released.
    links.erase(links.begin());  // the first goes: the one after it shared its folder
    QzPtr<DataLinkFile> late = DataLinkFile::create(L"/usr/lib/x86_64-linux-gnu/late", 0);
    for (size_t i = 0; i < links.size(); ++i) {
        // One link was erased from the front, so links[0] belongs to paths[1] and every later pair
        // is shifted in the same way.
        std::wstring const& path = paths[i + 1];
        SCOPED_TRACE(testsupport::narrow(path));
        EXPECT_EQ(text(links[i]->getPath()), path);
        QzString name;
        EXPECT_EQ(text(links[i]->getName(name)), path);
        Bytes const bytes = saved(links[i].get());
        // The link starts with a long path in a different folder, so any part of it that load
        // failed to replace would appear in the result, above all for the short and empty paths.
        QzPtr<DataLinkFile> loaded = DataLinkFile::create(L"/somewhere/else/entirely", 0);
        auto* persist = qzQuery<QzPersistMemory>(loaded);
        EXPECT_EQ(persist->load(bytes.data(), static_cast<unsigned int>(bytes.size()), 0),
                  bytes.size());
        EXPECT_EQ(text(loaded->getPath()), path);
    }
    // Checked last, after many other links have been made and released beside it, to show that its
    // folder part was not disturbed.
    EXPECT_EQ(text(late->getPath()), L"/usr/lib/x86_64-linux-gnu/late");
}

TEST_F(DataLinkRecordTest, LoadedFileLinkHasNoFlags) {
    QzPtr<DataLinkFile> link = DataLinkFile::create(L"p", 0x40);
    Bytes const bytes = saved(link.get());
    QzPtr<QzDataLink> loaded;
    qzLoadDataLink(loaded, bytes.data(), bytes.size());
    auto* file = qzQuery<DataLinkFile>(loaded);
    ASSERT_NE(file, nullptr);
    // The record holds only a type, a count and the path, with no place for flags. The 0x40 given
    // above is therefore lost, and a loaded link starts with 0.
    EXPECT_EQ(file->getLinkFlags(), 0u);
}

TEST_F(DataLinkRecordTest, LinksWithoutARecordSaveNothing) {
    QzSessionPtr session = testsupport::programSession();
    QzPtr<TestExtractArchive> reader = TestExtractArchive::create({{L"a", "1"}});
    reader->open(session.get());
    QzPtr<DataLinkArchive> archiveLink =
        DataLinkArchive::create(reader.get(), reader->findItem(L"a", QzItemKind::All));
    QzPtr<ByteStream> bytes = ByteStream::create("x");
    QzPtr<QzDataLink> streamLink = qzCreateDataLinkStream(bytes.get());
    // The fill pattern reveals any write: after both links have been given the buffer, all eight
    // bytes must still be 0xAA.
    unsigned char buffer[8] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    for (QzDataLink* link : {static_cast<QzDataLink*>(archiveLink.get()), streamLink.get()}) {
        EXPECT_EQ(qzSaveDataLink(link, nullptr, 0), 0u);
        EXPECT_EQ(qzSaveDataLink(link, buffer, sizeof buffer), 0u);
    }
    EXPECT_EQ(Bytes(buffer, buffer + 8), Bytes(8, 0xAA));
    EXPECT_EQ(codeOf([&] { qzSaveDataLink(nullptr, buffer, sizeof buffer); }), 102u);
    QzPtr<QzDataLink> file = qzCreateDataLinkFile(L"p");
    // A real buffer with size 0 is refused with 102, while a null buffer with size 0 is the
    // question for the size. Only the pointer tells the two apart.
    EXPECT_EQ(codeOf([&] { qzSaveDataLink(file.get(), buffer, 0); }), 102u);
}

TEST_F(DataLinkRecordTest, TextsThatDoNotFitTheirLengthAreRefusedBeforeWriting) {
    // 32767 units fill a 16-bit byte count; one more does not.
    std::wstring const fits(32767, L'x');
    std::wstring const tooLong(32768, L'x');
    // Astral characters count two units each.
    std::wstring astralFits(16383, L'\U0001F600');
    astralFits += L'x';
    std::wstring const astralTooLong(16384, L'\U0001F600');
    struct Case {
        char const* what;
        QzPtr<QzDataLink> link;
        bool ok;
    };
    Case const cases[] = {
        {"path that fits", qzCreateDataLinkFile(fits.c_str()), true},
        {"path too long", qzCreateDataLinkFile(tooLong.c_str()), false},
        {"astral path that fits", qzCreateDataLinkFile(astralFits.c_str()), true},
        {"astral path too long", qzCreateDataLinkFile(astralTooLong.c_str()), false},
        {"moniker item too long", qzCreateDataLinkMoniker(L"a.zip", tooLong.c_str()), false},
        {"moniker archive too long", qzCreateDataLinkMoniker(tooLong.c_str(), L"x"), false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // Asking for the size does not throw, even for a text that is too long; the refusal comes
        // only with the save itself.
        unsigned int const size = qzSaveDataLink(c.link.get(), nullptr, 0);
        Bytes buffer(size, 0xAA);
        if (c.ok) {
            EXPECT_EQ(qzSaveDataLink(c.link.get(), buffer.data(), size), size);
            QzPtr<QzDataLink> loaded;
            EXPECT_EQ(qzLoadDataLink(loaded, buffer.data(), size), size);
            EXPECT_EQ(nameOf(loaded.get()), nameOf(c.link.get()));
        } else {
            EXPECT_EQ(codeOf([&] { qzSaveDataLink(c.link.get(), buffer.data(), size); }), 104u);
            // No byte may have changed. That is strictest for a moniker whose entry name is too
            // long: its archive name fits, yet it must not have been written before the refusal.
            EXPECT_EQ(buffer, Bytes(size, 0xAA));
        }
    }
}

TEST_F(DataLinkRecordTest, HostileRecordsAreRefused) {
    struct Case {
        char const* what;
        Bytes record;
        unsigned int code;
    };
    // Code 100 means that the type byte names no link that can be loaded, including the real types
    // 0 and 3, which have no record. Code 104 means a known type whose counts do not agree with
    // the bytes present, such as a count of 4 with 2 bytes left.
    Case const cases[] = {
        {"archive link type", {0, 0, 0}, 100},
        {"stream link type", {3, 0, 0}, 100},
        {"unknown type", {0xFF, 0, 0}, 100},
        {"file, no count", {1}, 104},
        {"file, half a count", {1, 2}, 104},
        {"file, count beyond the record", {1, 4, 0, 'a', 0}, 104},
        {"file, count of 0xFFFF", {1, 0xFF, 0xFF, 'a', 0}, 104},
        {"moniker, no second count", {2, 2, 0, 'a', 0}, 104},
        {"moniker, half a second count", {2, 2, 0, 'a', 0, 2}, 104},
        {"moniker, second count beyond", {2, 0, 0, 2, 0, 'b'}, 104},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        QzPtr<QzDataLink> loaded;
        EXPECT_EQ(codeOf([&] { qzLoadDataLink(loaded, c.record.data(), c.record.size()); },
                         NoThrow::Fails),
                  c.code);
        // A record of a persistable type leaves its new, empty link.
        if (c.code == 104) {
            // Because the link is already set when its record is refused, a caller must go by the
            // exception and not by whether the pointer is filled.
            ASSERT_TRUE(loaded);
            EXPECT_EQ(loaded->getType(), c.record[0]);
        } else {
            EXPECT_FALSE(loaded);
        }
    }
    QzPtr<QzDataLink> loaded;
    unsigned char const one = 1;
    // Missing data is told apart from bad data: a null pointer or a size of 0 gives 102, before
    // any type byte is looked at.
    EXPECT_EQ(codeOf([&] { qzLoadDataLink(loaded, nullptr, 3); }), 102u);
    EXPECT_EQ(codeOf([&] { qzLoadDataLink(loaded, &one, 0); }), 102u);
}

TEST_F(DataLinkRecordTest, ALinkLoadsOnlyItsOwnTypeAndOnlyWholeRecords) {
    QzPtr<DataLinkFile> file = DataLinkFile::create(L"keep", 0);
    QzPtr<DataLinkMoniker> moniker = DataLinkMoniker::create(L"keep.zip", L"keep");
    // This record is complete in itself, with archive name "a" and an empty entry name, so the
    // file link can refuse it only for its type. The same holds for the file record given to the
    // moniker link.
    Bytes const monikerRecord = {2, 2, 0, 'a', 0, 0, 0};
    Bytes const fileRecord = {1, 2, 0, 'a', 0};
    // The first text is whole, but the second count promises 4 bytes and only 2 follow. Both texts
    // must be read and checked before either is stored.
    Bytes const truncated = {2, 2, 0, 'a', 0, 4, 0, 'b', 0};
    EXPECT_EQ(codeOf([&] { file->load(monikerRecord.data(), monikerRecord.size(), 0); }), 104u);
    EXPECT_EQ(codeOf([&] { moniker->load(fileRecord.data(), fileRecord.size(), 0); }), 104u);
    // The first name of a truncated record is not taken either.
    EXPECT_EQ(codeOf([&] { moniker->load(truncated.data(), truncated.size(), 0); }), 104u);
    EXPECT_EQ(codeOf([&] { moniker->load(nullptr, 5, 0); }), 102u);
    // After all the refused loads, each link still has its old name. A failed load changes nothing
    // in a link that already had a value.
    EXPECT_EQ(nameOf(file.get()), L"keep");
    EXPECT_EQ(nameOf(moniker.get()), L"keep.zip@keep");
}

TEST_F(DataLinkRecordTest, LoadConsumesItsRecordOnly) {
    struct Case {
        char const* what;
        Bytes record;
        // The number of bytes load reports as used. It lets a caller find what follows the record,
        // so it must not include trailing bytes.
        unsigned int consumed;
        std::wstring name;
    };
    // The first row uses 1 type byte, 2 count bytes and 2 text bytes, so 5 of its 7. An odd count
    // of 3 is used up in full, giving 6, though only one unit comes of it. The moniker row takes 1
    // + 2 + 0 + 2 + 2 = 7 and leaves its last byte alone.
    Case const cases[] = {
        {"bytes after the record", {1, 2, 0, 'a', 0, 0x99, 0x99}, 5, L"a"},
        // An odd count's last byte is no unit: taken and skipped.
        {"odd count", {1, 3, 0, 'a', 0, 'z'}, 6, L"a"},
        // A surrogate without its partner stays as it is.
        {"lone surrogate", {1, 2, 0, 0x00, 0xD8}, 5, std::wstring(1, wchar_t(0xD800))},
        {"moniker and more", {2, 0, 0, 2, 0, 'b', 0, 7}, 7, L"@b"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        QzPtr<QzDataLink> loaded;
        EXPECT_EQ(qzLoadDataLink(loaded, c.record.data(), c.record.size()), c.consumed);
        EXPECT_EQ(nameOf(loaded.get()), c.name);
    }
}

}  // namespace
