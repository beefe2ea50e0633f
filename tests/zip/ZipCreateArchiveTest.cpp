// The ZIP writer's set-up (output modes, marker, self-extractor prefix,
// central-directory encryption, name code page, faces), abort, and the
// adding of entries: folders, entries without data, refusals with their
// withdrawal, progress and the failure protocol, method and compressor
// choice.
#include "zip/ZipCreateArchive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/ArchiveContext.h"
#include "archive/options/ArchiveOptions.h"
#include "archive/options/ItemOptions.h"
#include "archive/options/QzCompressProfile.h"
#include "archive/update/WriterFactory.h"
#include "foundation/QzSession.h"
#include "foundation/fs/FileStream.h"
#include "tests/support/ByteStream.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/FileBytes.h"
#include "tests/support/ProgressListenerDouble.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestExtractArchive.h"
#include "tests/support/TestText.h"

using testsupport::ByteStream;
using testsupport::codeOf;
using testsupport::RecordingListener;
using testsupport::widen;

namespace {

constexpr char kMarker[] = "PK00";

QzStat fileStatus(wchar_t const* name, uint64_t size = 0) {
    QzStat status(name, QzStatMask::Name);
    status.setAttributes(0x81A40000u);
    status.setSize(size);
    return status;
}

QzStat folderStatus(wchar_t const* name) {
    QzStat status(name, QzStatMask::Name);
    status.setAttributes(0x41ED0010u);
    status.setUsageMask(QzStatMask::Name | QzStatMask::Attributes | QzStatMask::ModifyDate);
    return status;
}

uint32_t le32(std::string const& bytes, size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

uint16_t le16(std::string const& bytes, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                 static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// A self-extractor stub of fixed bytes.
class StubEngine final : public QzImplements<QzSfxEngine> {
  public:
    explicit StubEngine(std::string bytes) : stub(std::move(bytes)) {}
    void* getInterface(unsigned int id) override {
        return id == QzIid::SfxEngine ? static_cast<QzSfxEngine*>(this) : nullptr;
    }
    uint64_t getSize() override { return stub.size(); }
    void save(QzStream* output) override {
        output->write(stub.data(), static_cast<uint32_t>(stub.size()));
    }

  private:
    std::string stub;
};

class StubSfxOptions final : public QzImplements<QzSfxOptions> {
  public:
    void* getInterface(unsigned int) override { return nullptr; }
};

// Answers every begin of phase 9 with abort.
class AbortingListener final : public testsupport::ProgressListenerDouble {
  public:
    unsigned int onProgressBegin(QzArchiveRootFolder*, QzArchiveItem*, Qz_PROGRESS phase,
                                 wchar_t const*, unsigned long long) override {
        return phase == Qz_PROGRESS_ADD_ITEM ? QzErr::Aborted : 0;
    }
    unsigned int onProgressEnd(QzArchiveRootFolder*, QzArchiveItem*, Qz_PROGRESS phase,
                               wchar_t const*, unsigned int result) override {
        ends.push_back({phase, result});
        return 0;
    }
    std::vector<std::pair<Qz_PROGRESS, unsigned int>> ends;
};

class ZipCreateArchiveTest : public testing::Test {
  protected:
    void SetUp() override {
        session = testsupport::programSession();
        ASSERT_TRUE(session);
        context = ArchiveContext::create(session.get());
        listener = RecordingListener::create();
        context->addProgressListener(listener.get());
        options = ArchiveOptions::create(Qz_ARCHIVE_ZIP);
        path = folder.path("out.zip");
        output = FileStream::create(widen(path).c_str(), Qz_FILE_READ_WRITE, 1,
                                    Qz_FILE_CREATE_ALWAYS, nullptr, nullptr, 0);
        writer = ZipCreateArchive::create();
    }
    void initialize(QzStream* stream = nullptr, unsigned int flags = 1) {
        writer->initialize(session.get(), context.get(), stream ? stream : output.get(),
                           options.get(), flags);
    }
    std::string written() {
        output->flush();
        return testsupport::readFile(path);
    }
    QzPtr<ItemOptions> folderEntries() {
        QzPtr<ItemOptions> item = ItemOptions::create(Qz_ARCHIVE_ZIP);
        item->setOptionFlags(item->getOptionFlags() | 0x1);
        return item;
    }
    // The notices of one phase, as kind and value.
    std::vector<std::pair<char, uint64_t>> noticesOf(Qz_PROGRESS phase) {
        std::vector<std::pair<char, uint64_t>> out;
        for (auto const& n : listener->notices)
            if (n.phase == phase) out.push_back({n.kind, n.value});
        return out;
    }

    testsupport::TempFolder folder;
    std::string path;
    QzPtr<QzSession> session;
    QzPtr<ArchiveContext> context;
    QzPtr<RecordingListener> listener;
    QzPtr<ArchiveOptions> options;
    QzPtr<QzStream> output;
    QzPtr<ZipCreateArchive> writer;
};

// --- Set-up -----------------------------------------------------------------

TEST_F(ZipCreateArchiveTest, OutputModesFollowTheOutputAndTheOptions) {
    struct Case {
        char const* what;
        bool seekable;
        unsigned int optionFlags;
        unsigned int writerFlags;  // of the ZIP bits 0x8 and 0x200
        uint32_t headerFlags;
        bool marker;
    };
    Case const cases[] = {
        {"seekable file", true, 0, 0, ZipHeaderFlag::CanReserve, false},
        {"pipe", false, 0, 0x8, 0, true},
        {"streamed option, seekable", true, 0x80, 0x208, 0, true},
        {"streamed option, pipe", false, 0x80, 0x208, 0, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        QzPtr<ByteStream> stream = ByteStream::create({}, c.seekable);
        QzPtr<ArchiveOptions> own = ArchiveOptions::create(Qz_ARCHIVE_ZIP);
        own->setFlags(own->getFlags() | c.optionFlags);
        QzPtr<ZipCreateArchive> zip = ZipCreateArchive::create();
        zip->initialize(session.get(), context.get(), stream.get(), own.get(), 1);
        EXPECT_EQ(zip->getArchiveFlags() & 0x208u, c.writerFlags);
        EXPECT_EQ(zip->getHeaderFlags(), c.headerFlags);
        EXPECT_EQ(stream->bytes(), c.marker ? std::string(kMarker) : std::string());
        EXPECT_EQ(zip->getEntryCount(), 0u);
        EXPECT_EQ(zip->getArchiveType(), Qz_ARCHIVE_ZIP);
    }
}

TEST_F(ZipCreateArchiveTest, MarkerOnlyAtTheStartOfTheOutput) {
    QzPtr<ByteStream> stream = ByteStream::create({}, false);
    stream->write("abc", 3);
    initialize(stream.get());
    EXPECT_EQ(stream->bytes(), "abc");
}

TEST_F(ZipCreateArchiveTest, NamesAreUtf8OnlyWhenTheOptionsSaySo) {
    initialize();
    EXPECT_EQ(writer->getNameCodePage(), 1u);
    options->setFlags(options->getFlags() | 0x10);
    QzPtr<ZipCreateArchive> utf8 = ZipCreateArchive::create();
    QzPtr<ByteStream> stream = ByteStream::create();
    utf8->initialize(session.get(), nullptr, stream.get(), options.get(), 1);
    EXPECT_EQ(utf8->getNameCodePage(), 65001u);
}

TEST_F(ZipCreateArchiveTest, SelfExtractorStubReplacesTheMarker) {
    for (bool seekable : {true, false}) {
        SCOPED_TRACE(seekable ? "seekable" : "pipe");
        QzPtr<StubEngine> engine(new StubEngine("#!stub\n"));
        QzPtr<ArchiveOptions> own = ArchiveOptions::create(Qz_ARCHIVE_ZIP);
        own->setSfxEngine(engine.get(), nullptr);
        QzPtr<ByteStream> stream = ByteStream::create({}, seekable);
        QzPtr<ZipCreateArchive> zip = ZipCreateArchive::create();
        zip->initialize(session.get(), nullptr, stream.get(), own.get(), 1);
        EXPECT_EQ(stream->bytes(), "#!stub\n");
        auto* tree = qzQuery<ArchiveRootFolder>(zip);
        ASSERT_NE(tree, nullptr);
        EXPECT_EQ(tree->getSfxSize(), 7u);
    }
}

TEST_F(ZipCreateArchiveTest, SelfExtractorOptionsOfAnotherKindAreRefused) {
    QzPtr<StubEngine> engine(new StubEngine("stub"));
    QzPtr<StubSfxOptions> sfxOptions(new StubSfxOptions);
    options->setSfxEngine(engine.get(), sfxOptions.get());
    EXPECT_EQ(codeOf([&] { initialize(); }), QzErr::NotSupported);
}

TEST_F(ZipCreateArchiveTest, CentralDirectoryEncryption) {
    // Passphrase methods never encrypt a directory.
    options->setEncryptMethod(Qz_ENCRYPT_TRADITIONAL, 96, 1);
    initialize();
    EXPECT_EQ(writer->getHeaderFlags() & ZipHeaderFlag::EncryptedDirectory, 0u);

    // A strong method needs an ArchiveContext and a passphrase or a
    // recipient for it (8 without); it is never dropped in silence.
    QzPtr<ArchiveOptions> strong = ArchiveOptions::create(Qz_ARCHIVE_ZIP);
    strong->setEncryptMethod(static_cast<Qz_ENCRYPT_METHOD>(0x660E), 128, 1);
    QzPtr<ByteStream> a = ByteStream::create();
    QzPtr<ZipCreateArchive> noContext = ZipCreateArchive::create();
    EXPECT_EQ(
        codeOf([&] { noContext->initialize(session.get(), nullptr, a.get(), strong.get(), 1); }),
        8u);
    QzPtr<ByteStream> b = ByteStream::create();
    QzPtr<ZipCreateArchive> noPassphrase = ZipCreateArchive::create();
    EXPECT_EQ(codeOf([&] {
                  noPassphrase->initialize(session.get(), context.get(), b.get(), strong.get(), 1);
              }),
              8u);
    EXPECT_EQ(b->bytes(), "") << "nothing written";
}

TEST_F(ZipCreateArchiveTest, BaseSetUpRefusals) {
    QzPtr<ByteStream> stream = ByteStream::create();
    EXPECT_EQ(codeOf([&] { writer->initialize(nullptr, nullptr, stream.get(), nullptr, 1); }),
              QzErr::InvalidArgument);
    QzPtr<ZipCreateArchive> other = ZipCreateArchive::create();
    EXPECT_EQ(codeOf([&] { other->initialize(session.get(), nullptr, nullptr, nullptr, 1); }),
              QzErr::InvalidArgument);
}

TEST_F(ZipCreateArchiveTest, Faces) {
    initialize();
    EXPECT_EQ(writer->getInterface(ZipCreateArchive::kIid), writer.get());
    EXPECT_EQ(writer->getInterface(QzIid::CreateArchiveAltStream),
              static_cast<QzCreateArchiveAltStream*>(writer.get()));
    auto* evidence = qzQuery<QzZipEvidenceRecordList>(writer);
    ASSERT_EQ(evidence, static_cast<QzZipEvidenceRecordList*>(writer.get()));
    EXPECT_EQ(writer->getInterface(QzIid::ZipEvidenceRecord), nullptr);
    EXPECT_EQ(evidence->getEvidenceRecordCount(), 0u);
    EXPECT_FALSE(evidence->getEvidenceRecord(0));
    EXPECT_FALSE(evidence->getEvidenceRecord(1));
    EXPECT_EQ(writer->getInterface(QzIid::CreateArchiveClass),
              static_cast<CreateArchive*>(writer.get()));
    // The faces share the writer's count.
    QzPtr<QzZipEvidenceRecordList> held(evidence);
    writer = nullptr;
    EXPECT_EQ(held->getEvidenceRecordCount(), 0u);
}

TEST_F(ZipCreateArchiveTest, FactoryMakesTheZipWriter) {
    QzPtr<ByteStream> stream = ByteStream::create();
    QzPtr<CreateArchive> made = createArchiveWriter(session.get(), context.get(), stream.get(),
                                                    Qz_ARCHIVE_ZIP, nullptr, options.get(), 1);
    ASSERT_TRUE(made);
    EXPECT_NE(made->getInterface(ZipCreateArchive::kIid), nullptr);
    EXPECT_TRUE(qzHasArchiveWriter(Qz_ARCHIVE_ZIP, 0));
}

TEST_F(ZipCreateArchiveTest, AbortDeletesTheOutputAndKeepsTheTree) {
    initialize();
    QzPtr<ItemOptions> item = folderEntries();
    QzStat dir = folderStatus(L"dir");
    writer->addFolder(context.get(), dir, nullptr, item.get());
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(writer->abort(context.get()), 0u);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(writer->itemCount(QzItemKind::All, true), 1u);
}

// --- Entries ----------------------------------------------------------------

TEST_F(ZipCreateArchiveTest, FolderEntryIsAStoredLocalHeader) {
    initialize();
    QzPtr<ItemOptions> item = folderEntries();
    QzStat dir = folderStatus(L"dir");
    QzArchiveFolderItem* made = writer->addFolder(context.get(), dir, nullptr, item.get());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(writer->getEntryCount(), 1u);

    std::string const bytes = written();
    ASSERT_EQ(bytes.size(), 30u + 4u + le16(bytes, 28));
    EXPECT_EQ(le32(bytes, 0), 0x04034b50u);
    EXPECT_EQ(le16(bytes, 4), 20u);  // the floor of 1.0 raised to 2.0 for a folder
    EXPECT_EQ(le16(bytes, 8), 0u);   // stored
    EXPECT_EQ(bytes.substr(30, 4), "dir/");

    using N = std::vector<std::pair<char, uint64_t>>;
    EXPECT_EQ(noticesOf(Qz_PROGRESS_ADD_ITEM), (N{{'b', 0}, {'e', 0}}));
    EXPECT_EQ(noticesOf(Qz_PROGRESS_STORE), (N{{'b', 0}, {'e', 0}}));
}

TEST_F(ZipCreateArchiveTest, FolderWithoutFolderEntriesIsOnlyATreeFolder) {
    initialize();
    struct Case {
        char const* what;
        wchar_t const* name;
        bool folderEntries;
        uint16_t mask;
    };
    Case const cases[] = {
        {"folder entries off", L"a/b", false,
         QzStatMask::Name | QzStatMask::Attributes | QzStatMask::ModifyDate},
        {"name and attributes only", L"c", true, QzStatMask::Name | QzStatMask::Attributes},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        QzPtr<ItemOptions> item = ItemOptions::create(Qz_ARCHIVE_ZIP);
        item->setOptionFlags(c.folderEntries ? 0x1 : 0);
        QzStat dir = folderStatus(c.name);
        dir.setUsageMask(c.mask);
        QzArchiveFolderItem* made = writer->addFolder(context.get(), dir, nullptr, item.get());
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(writer->getEntryCount(), 0u);
        EXPECT_EQ(written(), "");
        EXPECT_NE(writer->findItem(c.name, QzItemKind::Folders), nullptr);
        EXPECT_TRUE(listener->notices.empty());
    }
}

TEST_F(ZipCreateArchiveTest, FileWithoutSourceIsAHeaderOnlyEntryThatIsHashed) {
    initialize();
    QzStat status = fileStatus(L"empty.txt");
    QzArchiveItem* entry = writer->addItem(context.get(), status, nullptr, nullptr, nullptr);
    ASSERT_NE(entry, nullptr);
    auto* zipEntry = qzQuery<ZipArchiveItem>(entry);
    ASSERT_NE(zipEntry, nullptr);
    EXPECT_EQ(zipEntry->getStoredMethod(), 0u);
    EXPECT_EQ(zipEntry->getCheckSum(), 0u);
    EXPECT_EQ(zipEntry->getStreamOffset(0), 0u);
    std::string const bytes = written();
    ASSERT_GE(bytes.size(), 39u);
    EXPECT_EQ(le32(bytes, 0), 0x04034b50u);
    EXPECT_EQ(bytes.substr(30, 9), "empty.txt");
    EXPECT_EQ(writer->getEntryCount(), 1u);
}

TEST_F(ZipCreateArchiveTest, DuplicateNameIsRefusedAndNotCounted) {
    initialize();
    QzStat first = fileStatus(L"same");
    writer->addItem(context.get(), first, nullptr, nullptr, nullptr);
    std::string const before = written();
    QzStat second = fileStatus(L"same");
    EXPECT_EQ(codeOf([&] { writer->addItem(context.get(), second, nullptr, nullptr, nullptr); }),
              QzZipWriteErr::DuplicateName);
    EXPECT_EQ(writer->getEntryCount(), 1u);
    EXPECT_EQ(written(), before);
}

// An entry refused before its data (encryption asked without a passphrase
// listener) is withdrawn: gone from the tree and the count, its bytes cut
// off, the entries before it untouched, and the writer still usable.
TEST_F(ZipCreateArchiveTest, RefusedEntriesAreWithdrawnWithoutHarmToTheOthers) {
    initialize();
    QzStat kept = fileStatus(L"kept");
    writer->addItem(context.get(), kept, nullptr, nullptr, nullptr);
    std::string const before = written();
    ASSERT_FALSE(before.empty());

    struct Case {
        char const* what;
        Qz_ENCRYPT_METHOD method;
        bool withData;
    };
    Case const cases[] = {
        {"traditional encryption", Qz_ENCRYPT_TRADITIONAL, true},
        {"AES encryption", Qz_ENCRYPT_AE2, true},
        {"strong encryption", static_cast<Qz_ENCRYPT_METHOD>(0x660E), true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        listener->notices.clear();
        QzPtr<ItemOptions> item = ItemOptions::create(Qz_ARCHIVE_ZIP);
        item->setEncryptMethod(c.method, c.method == Qz_ENCRYPT_AE2 ? 256 : 128, 1);
        QzPtr<ByteStream> source = ByteStream::create("secret data");
        QzStat status = fileStatus(L"refused", 11);
        EXPECT_EQ(codeOf([&] {
                      writer->addItem(context.get(), status, nullptr, source.get(), item.get());
                  }),
                  QzZipWriteErr::NoPassword);
        EXPECT_EQ(writer->findItem(L"refused", QzItemKind::All), nullptr);
        EXPECT_EQ(writer->getEntryCount(), 1u);
        EXPECT_EQ(written(), before);
        ASSERT_FALSE(listener->notices.empty());
        EXPECT_EQ(listener->notices.back().kind, 'e');
        EXPECT_EQ(listener->notices.back().phase, Qz_PROGRESS_ADD_ITEM);
        EXPECT_EQ(listener->notices.back().value, QzZipWriteErr::NoPassword);
    }
    QzStat next = fileStatus(L"next");
    EXPECT_NE(writer->addItem(context.get(), next, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(writer->getEntryCount(), 2u);
}

TEST_F(ZipCreateArchiveTest, RefusedPushedEntryIsWithdrawnAndTheNextOneGoesOn) {
    initialize();
    QzPtr<QzStream> out;
    QzStat status = fileStatus(L"pushed", 5);
    QzPtr<ItemOptions> item = ItemOptions::create(Qz_ARCHIVE_ZIP);
    item->setEncryptMethod(Qz_ENCRYPT_AE2, 256, 1);
    EXPECT_EQ(
        codeOf([&] { writer->addItemBegin(context.get(), status, nullptr, out, item.get()); }),
        QzZipWriteErr::NoPassword);
    EXPECT_FALSE(out);
    EXPECT_EQ(writer->findItem(L"pushed", QzItemKind::All), nullptr);
    EXPECT_EQ(writer->getEntryCount(), 0u);
    writer->addItemEnd(context.get(), true);  // nothing open: nothing happens
    QzStat next = fileStatus(L"next");
    EXPECT_NE(writer->addItem(context.get(), next, nullptr, nullptr, nullptr), nullptr);
}

TEST_F(ZipCreateArchiveTest, ListenerAbortAtTheBeginGivesTheArchiveUp) {
    QzPtr<AbortingListener> aborting(new AbortingListener);
    context->addProgressListener(aborting.get());
    initialize();
    QzStat status = fileStatus(L"file");
    EXPECT_EQ(codeOf([&] { writer->addItem(context.get(), status, nullptr, nullptr, nullptr); }),
              QzErr::Aborted);
    ASSERT_FALSE(aborting->ends.empty());
    EXPECT_EQ(aborting->ends.back(), std::make_pair(Qz_PROGRESS_ADD_ITEM, QzErr::Aborted));
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(ZipCreateArchiveTest, NoOutputAndBadRecords) {
    QzStat status = fileStatus(L"x");
    QzPtr<QzStream> out;
    EXPECT_EQ(codeOf([&] { writer->addItem(nullptr, status, nullptr, nullptr, nullptr); }),
              QzZipWriteErr::NoOutput);
    EXPECT_EQ(codeOf([&] { writer->addItemBegin(nullptr, status, nullptr, out, nullptr); }),
              QzZipWriteErr::NoOutput);
    EXPECT_EQ(codeOf([&] { writer->addFolder(nullptr, status, nullptr, nullptr); }),
              QzZipWriteErr::NoOutput);
    initialize();
    QzPtr<ZipCreateItemData> record = ZipCreateItemData::create();
    QzCompressMethod method;
    EXPECT_EQ(
        codeOf([&] { writer->insertItem(nullptr, nullptr, nullptr, nullptr, 2, record.get()); }),
        QzErr::InvalidArgument);
    EXPECT_EQ(codeOf([&] { writer->insertItem(nullptr, &status, nullptr, nullptr, 2, nullptr); }),
              QzErr::InvalidArgument);
    EXPECT_EQ(codeOf([&] { writer->saveItem(nullptr, method, nullptr, nullptr, nullptr); }),
              QzErr::InvalidArgument);
    EXPECT_EQ(codeOf([&] { writer->saveItem(nullptr, method, nullptr, nullptr, record.get()); }),
              QzZipWriteErr::NoItem);
    EXPECT_EQ(codeOf([&] { writer->writeFolder(record.get()); }), QzZipWriteErr::NoItem);
}

TEST_F(ZipCreateArchiveTest, RollbackOfAFolderEntryKeepsTheTreeFolder) {
    initialize();
    QzPtr<ItemOptions> item = folderEntries();
    QzPtr<ZipCreateItemData> record = ZipCreateItemData::create();
    QzStat dir = folderStatus(L"keep");
    writer->insertItem(nullptr, &dir, nullptr, item.get(), 2, record.get());
    ASSERT_TRUE(record->item);
    EXPECT_EQ(writer->getEntryCount(), 1u);
    writer->rollbackItem(record.get());
    EXPECT_FALSE(record->item);
    EXPECT_EQ(writer->getEntryCount(), 0u);
    QzArchiveItem* still = writer->findItem(L"keep", QzItemKind::Folders);
    ASSERT_NE(still, nullptr);
    EXPECT_NE(still->getFlags() & QzItemFlag::VirtualFolder, 0u);
}

TEST_F(ZipCreateArchiveTest, MethodComesFromTheProfileBeforeTheOptions) {
    initialize();
    QzPtr<ItemOptions> item = ItemOptions::create(Qz_ARCHIVE_ZIP);
    item->setCompressMethod(Qz_COMPRESS_BZIP2, 9, 0);
    QzStat status = fileStatus(L"f");
    EXPECT_EQ(writer->getCompressMethod(status, item.get()).getMethodID(), Qz_COMPRESS_BZIP2);
    QzPtr<QzCompressProfile> profile = qzCreateCompressProfile();
    QzCompressMethod store;
    store.setMethod(Qz_COMPRESS_STORE, 0, 0);
    profile->setCompressMethod(store);
    item->setCompressProfile(profile.get());
    EXPECT_EQ(writer->getCompressMethod(status, item.get()).getMethodID(), Qz_COMPRESS_STORE);
}

TEST_F(ZipCreateArchiveTest, CompressorIsKeptPerMethodExceptForStoreAndThreads) {
    initialize();
    QzPtr<ByteStream> a = ByteStream::create();
    QzPtr<ByteStream> b = ByteStream::create();
    QzCompressMethod deflate;
    deflate.setMethod(Qz_COMPRESS_DEFLATE, 6, 0);
    QzCompressMethod store;
    store.setMethod(Qz_COMPRESS_STORE, 0, 0);
    QzPtr<QzCompressStream> first = writer->getCompressStream(context.get(), a.get(), deflate);
    first->close();
    QzPtr<QzCompressStream> second = writer->getCompressStream(context.get(), b.get(), deflate);
    EXPECT_EQ(first.get(), second.get());
    second->write("abc", 3);
    second->close();
    EXPECT_TRUE(a->bytes().empty() || !b->bytes().empty());
    EXPECT_FALSE(b->bytes().empty());
    QzPtr<QzCompressStream> s1 = writer->getCompressStream(context.get(), a.get(), store);
    QzPtr<QzCompressStream> s2 = writer->getCompressStream(context.get(), a.get(), store);
    EXPECT_NE(s1.get(), s2.get());

    QzPtr<ZipCreateArchive> threaded = ZipCreateArchive::create();
    QzPtr<ByteStream> c = ByteStream::create();
    threaded->initialize(session.get(), context.get(), c.get(), options.get(),
                         ZipWriterFlag::MultiThreaded | 1);
    QzPtr<QzCompressStream> t1 = threaded->getCompressStream(context.get(), c.get(), deflate);
    QzPtr<QzCompressStream> t2 = threaded->getCompressStream(context.get(), c.get(), deflate);
    EXPECT_NE(t1.get(), t2.get());
}

}  // namespace
