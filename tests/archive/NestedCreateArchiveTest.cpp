// The nested writer: an inner archive written as the single item of an
// outer format, made through the create entry points over two test writers
// (an outer one that frames its item as a gzip member, an inner one that
// appends its items), saved in order and read back through the combined
// type, or given up on both layers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "archive/extract/ExtractArchive.h"
#include "archive/extract/ReaderFactory.h"
#include "archive/model/BaseArchiveItem.h"
#include "archive/update/CreateArchive.h"
#include "archive/update/NestedCreateArchive.h"
#include "archive/update/QzArchiveCreate.h"
#include "archive/update/QzCreateArchiveFile.h"
#include "archive/update/WriterFactory.h"
#include "crypto/CrcTable.h"
#include "foundation/QzArchiveContext.h"
#include "foundation/QzSession.h"
#include "tests/support/ByteStream.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/FileBytes.h"
#include "tests/support/StreamBytes.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestText.h"

using testsupport::ByteStream;
using testsupport::codeOf;
using testsupport::exists;
using testsupport::readFile;
using testsupport::TempFolder;
using testsupport::widen;

namespace {

// Checks how NestedCreateArchive drives its two layers by logging the calls they receive and
// comparing the bytes that come out. The fixture swaps LayerWriter into the writer rows of the
// single formats and ReadBack into the tar reader row, so creating a combined type builds a pair
// of LayerWriters. Data flows from the inner writer into the stream of the outer writer's open
// item, and from there, framed as a gzip member, to the file or stream. Results are kept in
// globals and statics, so SetUp resets them before each test and TearDown puts the rows back.
std::vector<std::string> g_log;

// Appends value low byte first, the order in which the gzip trailer stores its two numbers.
void put32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// data as one gzip member of stored deflate blocks.
std::string gzipMember(std::string const& data) {
    // The flags byte is 0, so no optional fields follow and the first block starts right after
    // these ten bytes.
    std::string out = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, 0, 3};
    size_t at = 0;
    // A stored block holds at most 65535 bytes, so 70000 bytes become a block of 65535 and a last
    // one of 4465. The test sits at the end of the loop so that empty data still gets its one
    // final block of length 0, which a deflate stream needs.
    do {
        size_t const n = std::min<size_t>(data.size() - at, 0xFFFF);
        bool const last = at + n == data.size();
        // Bit 0 marks the final block and the two type bits stay 0 for stored. A whole byte can be
        // written because stored data ends on a byte boundary. With 16 bytes of data the five
        // header bytes are 01 10 00 EF FF: the mark, the length and its complement.
        out += static_cast<char>(last ? 1 : 0);
        out += static_cast<char>(n & 0xFF);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(~n & 0xFF);
        out += static_cast<char>((~n >> 8) & 0xFF);
        out.append(data, at, n);
        at += n;
    } while (at < data.size());
    // CRC-32 starts from all ones and is inverted at the end; both steps are done here at the
    // call. The sum and the length cover the plain data, not the block headers.
    put32(out, ~qzcrc32(data.data(), static_cast<uint32_t>(data.size()), ~0u));
    put32(out, static_cast<uint32_t>(data.size()));
    return out;
}

// A reader that takes its whole stream in as its content.
class ReadBack final : public ExtractArchive {
  public:
    // Static because the reader is made and dropped inside the code under test; a test can only
    // look at what it left here.
    static inline std::string content;
    static inline Qz_ARCHIVE_TYPE lastType = Qz_ARCHIVE_UNKNOWN;
    // Has the signature of a reader row. Recording the type here tells a test whether a reader was
    // made at all and for which format.
    static QzPtr<ExtractArchive> create(Qz_ARCHIVE_TYPE type) {
        lastType = type;
        return QzPtr<ExtractArchive>(new ReadBack(type));
    }
    Qz_ARCHIVE_TYPE getArchiveType() override { return type; }
    // Drains the stream and adds no items, so the content can be compared as one string.
    bool loadDirectory(QzArchiveContext*) override {
        content = testsupport::readRest(archiveStream());
        return true;
    }
    QzPtr<QzStream> extractStream(QzArchiveContext*, QzArchiveItem*, unsigned int) override {
        return {};
    }

  private:
    explicit ReadBack(Qz_ARCHIVE_TYPE made) : type(made) {}
    ~ReadBack() override = default;
    Qz_ARCHIVE_TYPE type;
};

// One layer of a pair. The outer layer hands out its single item as a
// stream that cannot seek (as a compressing stream) and writes it as a gzip
// member when the item is closed; the inner layer appends each item's data
// and an end mark on save. Every step is logged with the layer's role.
class LayerWriter final : public CreateArchive {
  public:
    // An id known to LayerWriter alone, which lets a test see to which layer an unfamiliar query
    // is passed on.
    static constexpr QzIidOf<LayerWriter> kIid{0x7e58};
    static inline uint32_t innerAbortFails = 0;
    // The outer save answers a reader of its own of this type (0: none).
    static inline Qz_ARCHIVE_TYPE outerSaveAnswers = Qz_ARCHIVE_ZIP;
    // Kept only to compare addresses; it holds no reference, so it is good only while the returned
    // reader lives.
    static inline QzExtractArchive* lastAnswer = nullptr;

    // A writer row passes nothing but the type, so each role needs a creator of its own.
    static QzPtr<CreateArchive> outer(Qz_ARCHIVE_TYPE type) {
        return QzPtr<CreateArchive>(new LayerWriter("outer", type));
    }
    static QzPtr<CreateArchive> inner(Qz_ARCHIVE_TYPE type) {
        return QzPtr<CreateArchive>(new LayerWriter("inner", type));
    }

    void* getInterface(unsigned int id) override {
        return id == kIid ? this : CreateArchive::getInterface(id);
    }
    // Whether a context came along is logged because the two layers are opened differently: the
    // outer one without, the inner one with the caller's.
    void initialize(QzSession* session, QzArchiveContext* context, QzStream* stream,
                    QzArchiveOptions* options, unsigned int flags) override {
        log(std::string("init ") + (context ? "with context" : "without context"));
        CreateArchive::initialize(session, context, stream, options, flags);
    }
    Qz_ARCHIVE_TYPE getArchiveType() override { return type; }

    QzArchiveItem* addItemBegin(QzArchiveContext* context, QzStat& status, QzArchiveFolder* folder,
                                QzPtr<QzStream>& out, QzItemOptions* options) override {
        return addItemBeginEx(context, status, folder, out, options, QzItemFlag::StateAdded);
    }
    // Opens the outer item. pending shares the stream with the caller's out, so the bytes written
    // there can still be read in addItemEnd after the caller has let go of it.
    QzArchiveItem* addItemBeginEx(QzArchiveContext*, QzStat& status, QzArchiveFolder*,
                                  QzPtr<QzStream>& out, QzItemOptions*,
                                  unsigned int flags) override {
        log("begin " + narrow(status));
        pending = ByteStream::create({}, false);
        out = pending.get();
        return enter(status, flags);
    }
    // Only a completed item is framed and written; an incomplete one is dropped with its stream.
    // Since pending is cleared either way, a second call writes nothing, and whatever the inner
    // layer writes after this point is lost to the member.
    void addItemEnd(QzArchiveContext*, bool completed) override {
        log(completed ? "end" : "end incomplete");
        if (completed && pending) {
            std::string const member = gzipMember(pending->bytes());
            getOutput()->write(member.data(), static_cast<uint32_t>(member.size()));
        }
        pending = nullptr;
    }
    QzArchiveItem* addItem(QzArchiveContext* context, QzStat& status, QzArchiveFolder* folder,
                           QzStream* source, QzItemOptions* options) override {
        return addItemEx(context, status, folder, nullptr, source, options, QzItemFlag::StateAdded);
    }
    // Copies the source from its current position to the output, which for the inner layer is the
    // outer item's stream. No separator is added between items, and a null source gives an item
    // without data.
    QzArchiveItem* addItemEx(QzArchiveContext*, QzStat& status, QzArchiveFolder*, wchar_t const*,
                             QzStream* source, QzItemOptions*, unsigned int flags) override {
        log("add " + narrow(status));
        std::string const data = source ? testsupport::readRest(source) : "";
        getOutput()->write(data.data(), static_cast<uint32_t>(data.size()));
        return enter(status, flags);
    }
    // The tests add neither folders nor existing items; a call that strays here fails loudly
    // instead of leaving a gap in the log.
    QzArchiveFolderItem* addFolder(QzArchiveContext*, QzStat&, QzArchiveFolder*,
                                   QzItemOptions*) override {
        throw QzException(QzErr::NotSupported);
    }
    QzArchiveItem* addExistingItem(QzArchiveContext*, QzExtractArchive*, QzArchiveItem*,
                                   QzArchiveFolder*, QzStat*, QzItemOptions*) override {
        throw QzException(QzErr::NotSupported);
    }
    // Logs before it can throw, so a failing inner abort still shows in the order of calls. The
    // throw also skips deleteArchive, leaving the removal of the output to the outer layer.
    unsigned int abort(QzArchiveContext*) override {
        log("abort");
        if (role == "inner" && innerAbortFails) throw QzException(innerAbortFails);
        return deleteArchive();
    }
    // The end mark has to be written before the output is turned into a stream for reading. The
    // outer layer adds nothing here, as its member was written in addItemEnd. Without an answer of
    // its own it returns no reader, and reopening is up to the nested writer.
    QzPtr<QzExtractArchive> save(QzArchiveContext* context) override {
        log("save");
        if (role == "inner") getOutput()->write("|END", 4);
        QzPtr<QzStream> reading = makeExtractStream(context, nullptr);
        // ZIP, the default, means no answer. An output that gives no stream to read yields no
        // reader either, whatever the test asked for.
        if (role == "outer" && outerSaveAnswers != Qz_ARCHIVE_ZIP && reading) {
            QzPtr<ExtractArchive> answer = ReadBack::create(outerSaveAnswers);
            answer->initialize(getSession(), nullptr, nullptr, nullptr, nullptr);
            answer->initializeStream(reading.get());
            lastAnswer = answer.get();
            return QzPtr<QzExtractArchive>(answer.get());
        }
        return {};
    }

  private:
    LayerWriter(char const* layer, Qz_ARCHIVE_TYPE made) : role(layer), type(made) {}
    ~LayerWriter() override = default;

    void log(std::string const& what) { g_log.push_back(role + " " + what); }
    // Cuts each wide character to one byte, which is enough for the plain ASCII names used here.
    static std::string narrow(QzStat const& status) {
        std::string out;
        for (wchar_t const* p = status.getName().c_str(); p && *p; ++p)
            out += static_cast<char>(*p);
        return out;
    }
    // Enters the item in this layer's own tree, where itemCount, getItem and findItem look for it.
    // Only the state bits of the add flags are passed on to the item.
    QzArchiveItem* enter(QzStat& status, unsigned int flags) {
        QzPtr<BaseArchiveItem> entry = BaseArchiveItem::create();
        entry->setStat(status, 0);
        entry->setFlags(flags & QZ_ADD_STATE_MASK, QzItemFlag::StateMask);
        return rootFolder().addItem(entry.get(), getTreeFlags());
    }

    std::string role;
    Qz_ARCHIVE_TYPE type;
    // The outer item's data between begin and end, null at other times.
    QzPtr<ByteStream> pending;
};

// The attributes are 0100644 << 16, a regular file with mode 0644 in the upper half.
QzStat fileStatus(wchar_t const* name) {
    QzStat status;
    status.setUsageMask(0);
    status.setName(name, QZ_COUNT_ALL);
    status.setAttributes(0x81A40000u);
    return status;
}

// Constructing a wstring from a null pointer is undefined, so a null comment is compared as an
// empty one.
std::wstring textOf(wchar_t const* text) {
    return text ? text : L"";
}

class NestedCreateArchiveTest : public ::testing::Test {
  protected:
    // The statics outlive a test, so each one starts by clearing what the last one left.
    void SetUp() override {
        session = testsupport::programSession();
        context = qzCreateArchiveContext(session.get());
        g_log.clear();
        ReadBack::content.clear();
        ReadBack::lastType = Qz_ARCHIVE_UNKNOWN;
        LayerWriter::innerAbortFails = 0;
        LayerWriter::outerSaveAnswers = Qz_ARCHIVE_ZIP;
        LayerWriter::lastAnswer = nullptr;
        // Each swap returns the creator it replaces, kept with its type for TearDown. A combined
        // type takes its outer writer from these rows and its inner one from the tar row below.
        for (Qz_ARCHIVE_TYPE type : {Qz_ARCHIVE_BZIP2, Qz_ARCHIVE_GZIP, Qz_ARCHIVE_PGP})
            writers.push_back({type, qzSwapWriterCreate(type, 0, &LayerWriter::outer)});
        writers.push_back(
            {Qz_ARCHIVE_TAR, qzSwapWriterCreate(Qz_ARCHIVE_TAR, 0, &LayerWriter::inner)});
        previousReader = qzSwapReaderCreate(Qz_ARCHIVE_TAR, &ReadBack::create);
    }
    // The rows are shared by the whole program, so tests that run later need the former creators
    // back. Going backwards would restore the right one even if a type had been swapped twice.
    void TearDown() override {
        for (auto it = writers.rbegin(); it != writers.rend(); ++it)
            qzSwapWriterCreate(it->first, 0, it->second);
        qzSwapReaderCreate(Qz_ARCHIVE_TAR, previousReader);
    }

    // A tar-in-gzip archive file with two items added through the wrapper.
    QzPtr<QzCreateArchiveFile> filled(std::string const& name,
                                      Qz_ARCHIVE_TYPE type = Qz_ARCHIVE_TAR_GZIP) {
        QzStat const status = fileStatus(widen(folder.path(name)).c_str());
        QzPtr<QzCreateArchiveFile> file =
            qzCreateArchiveFileEx(session.get(), context.get(), widen(folder.path(name)).c_str(),
                                  type, &status, nullptr, 1);
        if (!file) return file;
        // The bar at the start of the second text marks the border between the items: the inner
        // layer ends up with "first|second", and "|END" follows on save.
        for (auto const& [entry, data] : {std::pair{L"a.txt", "first"}, {L"b.txt", "|second"}}) {
            QzStat item = fileStatus(entry);
            QzPtr<ByteStream> source = ByteStream::create(data);
            file->addItem(context.get(), item, nullptr, source.get(), nullptr);
        }
        return file;
    }
    // Reaches the pair behind the file wrapper. This works because the nested writer answers the
    // class query with itself and not with its inner layer; null if the archive is no pair.
    static NestedCreateArchive* nestedOf(QzObject* archive) {
        return dynamic_cast<NestedCreateArchive*>(qzQuery<CreateArchive>(archive));
    }

    QzSessionPtr session;
    QzPtr<QzArchiveContext> context;
    TempFolder folder;
    std::vector<std::pair<Qz_ARCHIVE_TYPE, QzWriterCreate>> writers;
    QzReaderCreate previousReader = nullptr;
};

// The log that filled("home.tgz") leaves. The outer item must be open before the inner writer is
// initialized, since its stream is the inner writer's output; the item's name is the file's with
// .tgz turned into .tar.
std::vector<std::string> const kMade = {
    "outer init without context",
    "outer begin home.tar",
    "inner init with context",
    "inner add a.txt",
    "inner add b.txt",
};

TEST_F(NestedCreateArchiveTest, SaveFinishesBothLayersInOrderAndReadsTheArchiveBack) {
    QzPtr<QzCreateArchiveFile> const file = filled("home.tgz");
    ASSERT_TRUE(file);
    EXPECT_EQ(g_log, kMade);
    EXPECT_EQ(file->getArchiveType(), Qz_ARCHIVE_TAR_GZIP);
    g_log.clear();

    // The order is the point: closing the outer item first would frame the member without "|END".
    QzPtr<QzExtractArchiveFile> const reopened = file->saveFile(context.get(), 0);
    std::vector<std::string> const saved = {"inner save", "outer end", "outer save"};
    EXPECT_EQ(g_log, saved);
    // The inner end mark went into the item before the outer trailer.
    std::string const inner = "first|second|END";
    EXPECT_EQ(readFile(folder.path("home.tgz")), gzipMember(inner));
    // Reopened through the combined type: the gzip layer decoded, the tar
    // row's reader over what it held.
    ASSERT_TRUE(reopened);
    EXPECT_EQ(ReadBack::lastType, Qz_ARCHIVE_TAR);
    EXPECT_EQ(ReadBack::content, inner);
}

// Whoever reaches the writer through its interfaces finishes both layers;
// the inner writer alone would leave the gzip member without its trailer.
TEST_F(NestedCreateArchiveTest, WriterInterfacesAnswerTheNestedWriter) {
    QzPtr<QzCreateArchiveFile> const file = filled("x.tgz");
    NestedCreateArchive* const pair = nestedOf(file.get());
    ASSERT_NE(pair, nullptr);
    for (unsigned int id : {QzIid::ArchiveFolder, QzIid::ArchiveRootFolder, QzIid::CreateArchive,
                            QzIid::CreateArchiveClass}) {
        EXPECT_EQ(file->getInterface(id), pair->getInterface(id)) << id;
        EXPECT_NE(pair->getInterface(id), pair->getInner()->getInterface(id)) << id;
    }
    // Other numbers are the inner writer's: its output is the outer item.
    EXPECT_EQ(pair->getInterface(QzIid::Stream), pair->getInner()->getInterface(QzIid::Stream));
    // Both layers know this id, so getting the inner one shows which way the query went.
    EXPECT_EQ(pair->getInterface(LayerWriter::kIid), pair->getInner());

    // Saves through the queried interface instead of saveFile; the complete member below proves
    // that both layers were finished.
    auto* const writer = qzQuery<QzCreateArchive>(file);
    writer->save(context.get());
    EXPECT_EQ(readFile(folder.path("x.tgz")), gzipMember("first|second|END"));
}

TEST_F(NestedCreateArchiveTest, QueriesGoInwardAndTheCommentOutward) {
    QzPtr<QzCreateArchiveFile> const file = filled("q.tgz");
    NestedCreateArchive* const pair = nestedOf(file.get());
    CreateArchive* const inner = pair->getInner();
    CreateArchive* const outer = pair->getOuter();

    pair->setComment(L"outer comment");
    EXPECT_EQ(textOf(outer->getComment()), L"outer comment");
    EXPECT_EQ(textOf(pair->getComment()), L"outer comment");
    EXPECT_EQ(textOf(inner->getComment()), L"");

    // The inner archive holds the two files, while the outer one sees only the single item that
    // contains them.
    EXPECT_EQ(pair->itemCount(0x90, true), 2u);
    EXPECT_EQ(outer->itemCount(0x90, true), 1u);
    EXPECT_NE(pair->findItem(L"b.txt", 0x90), nullptr);
    EXPECT_EQ(pair->getItem(0, 0x90), inner->getItem(0, 0x90));
    EXPECT_EQ(pair->getSession(), inner->getSession());
    EXPECT_EQ(pair->getArchiveOptions(), inner->getArchiveOptions());
    EXPECT_EQ(pair->getItemOptions(), inner->getItemOptions());
    EXPECT_EQ(pair->getSegmentCount(), inner->getSegmentCount());
    QzStat through;
    QzStat direct;
    EXPECT_EQ(pair->getStat(&through), inner->getStat(&direct));
    // The inner writer writes into an item stream that cannot seek.
    EXPECT_EQ(pair->getArchiveFlags(), inner->getArchiveFlags());
    EXPECT_TRUE(pair->getArchiveFlags() & QzWriterFlag::Sequential);
    // Taken before the change, to show that new flags reach the inner writer alone.
    unsigned int const outerFlags = outer->getArchiveFlags();
    pair->setArchiveFlags(QzWriterFlag::NoReopen | 1);
    EXPECT_TRUE(inner->getArchiveFlags() & QzWriterFlag::NoReopen);
    EXPECT_EQ(outer->getArchiveFlags(), outerFlags);

    // A pair needs both layers; a null on either side is refused with 104.
    EXPECT_EQ(codeOf([&] { NestedCreateArchive::create(Qz_ARCHIVE_TAR_GZIP, outer, nullptr); }),
              104u);
    EXPECT_EQ(codeOf([&] { NestedCreateArchive::create(Qz_ARCHIVE_TAR_GZIP, nullptr, inner); }),
              104u);
}

TEST_F(NestedCreateArchiveTest, AbortReachesBothLayersAndRemovesTheOutput) {
    QzPtr<QzCreateArchiveFile> const file = filled("gone.tgz");
    // The output exists as soon as the archive is created, so its absence after the abort is the
    // work of the abort.
    ASSERT_TRUE(exists(folder.path("gone.tgz")));
    g_log.clear();
    EXPECT_EQ(file->abort(context.get()), 0u);
    std::vector<std::string> const aborted = {"inner abort", "outer abort"};
    EXPECT_EQ(g_log, aborted);
    EXPECT_FALSE(exists(folder.path("gone.tgz")));
}

TEST_F(NestedCreateArchiveTest, OuterLayerIsGivenUpWhenTheInnerAbortFails) {
    QzPtr<QzCreateArchiveFile> const file = filled("gone.tgz");
    g_log.clear();
    // Set after the items are in. The inner layer now throws without deleting anything, yet the
    // outer abort must still run and remove the file, and the caller must still receive the inner
    // error.
    LayerWriter::innerAbortFails = QzErr::ShortWrite;
    EXPECT_EQ(codeOf([&] { file->abort(context.get()); }), QzErr::ShortWrite);
    std::vector<std::string> const aborted = {"inner abort", "outer abort"};
    EXPECT_EQ(g_log, aborted);
    EXPECT_FALSE(exists(folder.path("gone.tgz")));
}

TEST_F(NestedCreateArchiveTest, OutputThatCannotBeReopenedGivesNoReader) {
    std::string const fifo = folder.path("pipe");
    // Made beforehand, so the archive is written into a pipe, which cannot be read again from its
    // start. Saving must still finish both layers in order and then answer no reader instead of an
    // error.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    QzPtr<QzCreateArchiveFile> const file = filled("pipe");
    ASSERT_TRUE(file);
    g_log.clear();
    EXPECT_FALSE(file->saveFile(context.get(), 0));
    std::vector<std::string> const saved = {"inner save", "outer end", "outer save"};
    EXPECT_EQ(g_log, saved);
    EXPECT_EQ(ReadBack::lastType, Qz_ARCHIVE_UNKNOWN);
}

TEST_F(NestedCreateArchiveTest, OpenPgpOuterArchiveIsHandedBackAsItself) {
    LayerWriter::outerSaveAnswers = Qz_ARCHIVE_PGP;
    QzPtr<QzCreateArchiveFile> const file = filled("m.tar.pgp", Qz_ARCHIVE_TAR_PGP);
    ASSERT_TRUE(file);
    // Called on the pair itself to get at the very reader it returns, which must be the outer
    // layer's object and not a new one.
    QzPtr<QzExtractArchive> const reader = nestedOf(file.get())->save(context.get());
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader.get(), LayerWriter::lastAnswer);
    EXPECT_EQ(reader->getArchiveType(), Qz_ARCHIVE_PGP);
    // Not reopened through the tar row.
    EXPECT_EQ(ReadBack::lastType, Qz_ARCHIVE_PGP);
}

TEST_F(NestedCreateArchiveTest, StreamOutputIsFinishedButNotReopened) {
    QzPtr<ByteStream> const out = ByteStream::create();
    // With no file name to derive it from, the inner archive is entered as data.tar.
    QzPtr<QzCreateArchive> const writer = qzCreateArchiveStream(
        session.get(), context.get(), out.get(), Qz_ARCHIVE_TAR_BZIP2, nullptr);
    ASSERT_TRUE(writer);
    QzStat item = fileStatus(L"only.txt");
    QzPtr<ByteStream> source = ByteStream::create("payload");
    writer->addItem(context.get(), item, nullptr, source.get(), nullptr);
    EXPECT_FALSE(writer->save(context.get()));
    // A gzip member even though the type is bzip2, because LayerWriter frames its item the same
    // way for each outer format.
    EXPECT_EQ(out->bytes(), gzipMember("payload|END"));
    EXPECT_TRUE(out->wasClosed());
    std::vector<std::string> const steps = {
        "outer init without context",
        "outer begin data.tar",
        "inner init with context",
        "inner add only.txt",
        "inner save",
        "outer end",
        "outer save",
    };
    EXPECT_EQ(g_log, steps);
}

}  // namespace

namespace {

// Files added from disk through the file-adding wrapper land in the inner
// archive, like any other item.
TEST_F(NestedCreateArchiveTest, DiskFilesAddedThroughTheWrapperReachTheInnerArchive) {
    testsupport::writeFile(folder.path("notes.txt"), "from disk");
    QzStat const status = fileStatus(widen(folder.path("d.tgz")).c_str());
    QzPtr<QzCreateArchiveFile> const file =
        qzCreateArchiveFileEx(session.get(), context.get(), widen(folder.path("d.tgz")).c_str(),
                              Qz_ARCHIVE_TAR_GZIP, &status, nullptr, 1);
    ASSERT_TRUE(file);
    QzArchiveItem* const added =
        file->addFile(context.get(), widen(folder.path("notes.txt")).c_str(), nullptr, nullptr,
                      nullptr, nullptr, 0);
    ASSERT_NE(added, nullptr);
    NestedCreateArchive* const pair = nestedOf(file.get());
    // The item handed back by addFile is the inner archive's own entry, listed under the bare file
    // name without its folder.
    EXPECT_EQ(pair->getInner()->findItem(L"notes.txt", 0x90), added);
    EXPECT_EQ(pair->getOuter()->findItem(L"notes.txt", 0x90), nullptr);
    ASSERT_TRUE(file->saveFile(context.get(), 0));
    EXPECT_EQ(ReadBack::content, "from disk|END");
}

}  // namespace
