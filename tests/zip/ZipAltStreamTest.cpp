// Alternate streams: written by the writer as entries of their own (bit 14,
// marker names), read back into their main entry's chain with names, kinds,
// data and the chain iterator; refusals; a failing stream withdrawn whole;
// the chains rebuilt from directories laid out by hand, hostile ones
// included.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "archive/ArchiveContext.h"
#include "archive/model/AltStream.h"
#include "archive/options/ArchiveOptions.h"
#include "archive/options/ItemOptions.h"
#include "foundation/QzSession.h"
#include "foundation/fs/FileStream.h"
#include "foundation/object/QzIterator.h"
#include "tests/support/ByteStream.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestExtractArchive.h"
#include "tests/support/TestText.h"
#include "tests/zip/ZipEntryDataTest.h"
#include "tests/zip/ZipTestArchive.h"
#include "zip/ZipCreateArchive.h"
#include "zip/ZipErrors.h"
#include "zip/ZipExtractArchive.h"

using testsupport::ByteStream;
using testsupport::codeOf;

namespace {

// Gives null when the item does not answer to the zip interface. Several callers use the result
// unchecked, so they must pass items that come from a zip reader or writer.
ZipArchiveItem* zipOf(QzArchiveItem* item) {
    return qzQuery<ZipArchiveItem>(item);
}

// For a stream this is the main entry's path plus marker and stream name, with "@" doubled, while
// getName gives the bare stream name: "dir/f.txt@@NTFS@STREAM@a@@b" against "a@b".
std::wstring fullNameOf(QzArchiveItem* item) {
    QzString name;
    item->getFullName(name, nullptr, true);
    return name.c_str();
}

// The chain of an entry as "name:kind" in chain order, through its
// collection face.
std::vector<std::wstring> chainOf(QzArchiveItem* entry) {
    std::vector<std::wstring> out;
    // An entry without streams does not offer the collection interface at all, so a null here
    // means an empty chain and not an error.
    auto* streams = qzQuery<QzItemCollection>(entry);
    if (!streams) return out;
    QzPtr<QzIterator> it = streams->itemIterator(QzItemKind::All, false, Qz_ITEM_SORT_NONE, 0);
    while (QzArchiveItem* s = it->next())
        out.push_back(std::wstring(s->getName()) + L":" +
                      std::to_wstring(zipOf(s)->getAltStreamKind()));
    return out;
}

std::string dataOf(QzExtractArchive* reader, QzArchiveItem* item) {
    QzPtr<QzStream> in = reader->extractStream(nullptr, item, ZipExtractFlag::Decode);
    if (!in) return "<none>";
    std::string out;
    char buffer[4096];
    // A read may deliver less than the buffer holds. The loop appends what came and stops at a
    // count of 0, so data longer than 4096 bytes, such as the 5000 bytes of stream b, takes
    // several rounds.
    while (uint32_t n = in->read(buffer, sizeof buffer))
        out.append(buffer, n);
    return out;
}

// Walks the whole tree, folders included, and gives full names in the iterator's order. The kinds
// mask decides whether streams show up beside the files.
std::vector<std::wstring> fileNames(QzExtractArchive* reader, unsigned int kinds) {
    std::vector<std::wstring> out;
    QzPtr<QzIterator> it = reader->itemIterator(kinds, true, Qz_ITEM_SORT_NONE, 0);
    while (QzArchiveItem* item = it->next())
        out.push_back(fullNameOf(item));
    return out;
}

// The shared setup gives each test an open, empty writer over streams.zip. Tests add entries to
// it, save, and hand the bytes from written() to a reader, or compare those bytes before and after
// a call that has to fail.
class ZipAltStreamTest : public testing::Test {
  protected:
    void SetUp() override {
        session = testsupport::programSession();
        // A fatal failure in SetUp keeps the test body from running, so the bodies can use
        // session, context and writer without checking them again.
        ASSERT_TRUE(session);
        context = ArchiveContext::create(session.get());
        archive = newArchive("streams.zip");
        // The pointer is borrowed from archive and holds as long as that object does. A test that
        // replaces archive has to fetch it again.
        writer = archive->writer.get();
    }
    // A writer over a new file of the folder.
    std::unique_ptr<entrydata::Archive> newArchive(char const* name) {
        return std::make_unique<entrydata::Archive>(session.get(), context.get(),
                                                    entrydata::Mode::Direct, folder.path(name));
    }

    QzArchiveItem* addFile(wchar_t const* name, std::string const& data) {
        return archive->add(name, data, entrydata::Feed::Seekable, nullptr);
    }
    // The returned entry is already linked into main's chain. A refusal arrives as an exception
    // and not as null, so tests of failures wrap the call in codeOf. The optional last argument
    // carries item options, such as encryption, for this one stream.
    QzArchiveItem* addStream(QzArchiveItem* main, wchar_t const* name, unsigned int kind,
                             std::string const& data, QzItemOptions* item = nullptr) {
        QzPtr<ByteStream> source = ByteStream::create(data);
        return writer->addItemAltStream(context.get(), main, name, kind, source.get(), item, 0);
    }
    std::string written() { return archive->written(); }
    // The main file dir/f.txt with four streams, added out of order; saved.
    void writeFourStreams() {
        QzArchiveItem* main = addFile(L"dir/f.txt", "main data");
        // A failed ASSERT leaves this helper but not the test that called it. Callers notice
        // through their own checks on what is read back.
        ASSERT_TRUE(main);
        ASSERT_TRUE(addStream(main, L"b", 1, std::string(5000, 'b')));
        ASSERT_TRUE(addStream(main, L"a@b", 1, "stream a@b"));
        // A stream of zero bytes still has to get an entry and a place in the chain. With it the
        // archive holds 2 files and 4 streams.
        ASSERT_TRUE(addStream(main, L"a", 1, ""));
        ASSERT_TRUE(addStream(main, L"rsrc", 3, "fork"));
        addFile(L"g.txt", "other");
        writer->save(context.get());
    }

    // Those streams read back by a reader kept in source; their main file.
    QzArchiveItem* sourceOfFourStreams(ziptest::Opened& source) {
        // The returned item belongs to the reader inside source, so the caller must keep source
        // alive for as long as it uses the item. A null return means the archive could not be
        // opened or dir/f.txt was not found.
        writeFourStreams();
        source = ziptest::open(session.get(), written());
        // ASSERT macros return without a value and cannot be used in a function that returns one.
        // The error is recorded here and the null result lets the caller stop.
        EXPECT_EQ(source.result, 0u);
        return source.result == 0 ? source.reader->findItem(L"dir/f.txt", QzItemKind::All)
                                  : nullptr;
    }

    QzPtr<QzSession> session;
    QzPtr<ArchiveContext> context;
    testsupport::TempFolder folder;
    // Members are destroyed in reverse order of declaration, so the archive goes before the folder
    // its file lies in and before the context and session it was made with. Keep it below them.
    std::unique_ptr<entrydata::Archive> archive;
    ZipCreateArchive* writer = nullptr;
};

TEST_F(ZipAltStreamTest, StreamsAreWrittenAsMarkedEntriesAndReadBackIntoTheChain) {
    writeFourStreams();
    std::string const bytes = written();
    // The headers carry the marker names, "@" of a stream name doubled.
    for (char const* name : {"dir/f.txt@@NTFS@STREAM@a@@b", "dir/f.txt@@NTFS@STREAM@b",
                             "dir/f.txt@@NTFS@STREAM@a", "dir/f.txt@@MAC@RESOURCE-FORK@rsrc"})
        EXPECT_NE(bytes.find(name), std::string::npos) << name;

    ziptest::Opened o = ziptest::open(session.get(), bytes);
    ASSERT_EQ(o.result, 0u);
    // The tree holds the two files only; the streams come with 0x80000.
    EXPECT_EQ(fileNames(o.reader.get(), QzItemKind::Files),
              (std::vector<std::wstring>{L"dir/f.txt", L"g.txt"}));
    // Two files and four streams make six. The same call without the stream kind gave two, so the
    // streams are hidden by the kinds mask and not lost.
    EXPECT_EQ(fileNames(o.reader.get(), QzItemKind::Files | QzItemKind::AltStreams).size(), 6u);

    QzArchiveItem* main = o.reader->findItem(L"dir/f.txt", QzItemKind::All);
    ASSERT_TRUE(main);
    EXPECT_TRUE(main->getFlags() & QzItemFlag::HasAltStreams);
    // The streams were added as b, a@b, a, rsrc and come back in name order. The comparison uses
    // the plain names, in which a is a prefix of a@b and so sorts before it.
    EXPECT_EQ(chainOf(main), (std::vector<std::wstring>{L"a:1", L"a@b:1", L"b:1", L"rsrc:3"}));
    EXPECT_EQ(dataOf(o.reader.get(), main), "main data");
    auto* streams = qzQuery<QzItemCollection>(main);
    ASSERT_TRUE(streams);
    EXPECT_EQ(streams->itemCount(QzItemKind::All, false), 4u);

    struct Want {
        wchar_t const* name;
        wchar_t const* full;
        std::string data;
    };
    Want const wants[] = {
        {L"a", L"dir/f.txt@@NTFS@STREAM@a", ""},
        {L"a@b", L"dir/f.txt@@NTFS@STREAM@a@@b", "stream a@b"},
        {L"b", L"dir/f.txt@@NTFS@STREAM@b", std::string(5000, 'b')},
        {L"rsrc", L"dir/f.txt@@MAC@RESOURCE-FORK@rsrc", "fork"},
    };
    // Every stream is looked up by its short name in the main file's collection and then by its
    // full marker name in the tree. Both ways must lead to the same object, so the last check in
    // the loop compares pointers and not contents.
    for (Want const& w : wants) {
        SCOPED_TRACE(testsupport::narrow(w.name));
        ZipArchiveItem* s = zipOf(streams->findItem(w.name, QzItemKind::All));
        ASSERT_TRUE(s);
        // Two separate flag words are checked: the general flags as stored in the zip header, and
        // the item flags that callers of any format see. Loading must set the second from the
        // first.
        EXPECT_TRUE(s->getGeneralFlags() & ZipGpFlag::AltStream);
        EXPECT_TRUE(s->getFlags() & QzItemFlag::AltStream);
        EXPECT_EQ(fullNameOf(s), w.full);
        EXPECT_EQ(dataOf(o.reader.get(), s), w.data);
        // Its date is the main file's.
        EXPECT_EQ(s->getRawDosDateTime(), zipOf(main)->getRawDosDateTime());
        // The full marker name reaches it through the tree too.
        EXPECT_EQ(o.reader->findItem(w.full, QzItemKind::All | QzItemKind::AltStreams), s);
    }
    // The other file has no chain.
    EXPECT_FALSE(o.reader->findItem(L"g.txt", QzItemKind::All)->getFlags() &
                 QzItemFlag::HasAltStreams);
}

// Each row of the table spoils one argument and leaves the rest usable, so a refusal can be put
// down to that argument. Chain, entry count and file bytes are compared after every row, because a
// check made too late could give the right error and still leave a half-made entry behind.
TEST_F(ZipAltStreamTest, BadArgumentsAreRefusedAndChangeNothing) {
    QzArchiveItem* main = addFile(L"f", "main");
    ASSERT_TRUE(addStream(main, L"a", 1, "first"));
    // This is the entry of stream a. It belongs to the right writer and is a zip item, so what
    // disqualifies it as a main entry is that it is a stream itself.
    QzArchiveItem* stream = zipOf(main)->getNextAltStream();
    // An entry of another writer.
    std::unique_ptr<entrydata::Archive> other = newArchive("other.zip");
    // A valid zip entry, but in another writer's list. The table keeps a raw pointer to it, so
    // other has to live until the loop is done.
    QzArchiveItem* foreign = other->add(L"foreign", "x", entrydata::Feed::Seekable, nullptr);
    QzPtr<testsupport::TestItem> notZip = testsupport::TestItem::create(L"f");
    QzPtr<ByteStream> data = ByteStream::create("x");

    // Taken after the valid stream a was written, so the comparison also shows that the refused
    // calls leave an existing chain and its data alone.
    std::string const before = written();
    uint64_t const count = writer->getEntryCount();
    struct Case {
        char const* what;
        QzArchiveItem* main;
        wchar_t const* name;
        unsigned int kind;
        QzStream* data;
    };
    // Kinds 1 and 3 are the ones accepted elsewhere in these tests, and 0, 2 and 4 are the values
    // around them. The name a..b is refused although its dots do not form a path step, so the rule
    // is stricter than a check for ".." between slashes.
    Case const cases[] = {
        {"no main entry", nullptr, L"s", 1, data.get()},
        {"a main entry of another format", notZip.get(), L"s", 1, data.get()},
        {"a main entry of another writer", foreign, L"s", 1, data.get()},
        {"a stream as main entry", stream, L"s", 1, data.get()},
        {"no name", main, nullptr, 1, data.get()},
        {"an empty name", main, L"", 1, data.get()},
        {"a name with a slash", main, L"x/y", 1, data.get()},
        {"a name climbing up", main, L"..", 1, data.get()},
        {"a name holding two dots", main, L"a..b", 1, data.get()},
        {"a name already in the chain", main, L"a", 1, data.get()},
        {"no data", main, L"s", 1, nullptr},
        {"kind 0", main, L"s", 0, data.get()},
        {"an access list", main, L"s", 2, data.get()},
        {"kind 4", main, L"s", 4, data.get()},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(codeOf([&] {
                      writer->addItemAltStream(context.get(), c.main, c.name, c.kind, c.data,
                                               nullptr, 0);
                  }),
                  QzErr::InvalidArgument);
        EXPECT_EQ(chainOf(main), (std::vector<std::wstring>{L"a:1"}));
        EXPECT_EQ(writer->getEntryCount(), count);
        EXPECT_EQ(written(), before);
    }
    // The copying face checks its main entry and name the same way.
    EXPECT_EQ(codeOf([&] {
                  writer->addExistingItemAltStream(context.get(), nullptr, nullptr, main, L"../x",
                                                   1, nullptr, 0);
              }),
              QzErr::InvalidArgument);
    EXPECT_EQ(chainOf(main), (std::vector<std::wstring>{L"a:1"}));
}

// The writer was never initialized and the loose entry belongs to no writer. The expected code
// shows that the missing output is reported ahead of the check on the main entry, which would give
// InvalidArgument.
TEST_F(ZipAltStreamTest, WithoutOutputItIs1003) {
    QzPtr<ZipCreateArchive> fresh = ZipCreateArchive::create();
    QzPtr<ByteStream> data = ByteStream::create("x");
    QzPtr<ZipArchiveItem> loose = ZipArchiveItem::create();
    EXPECT_EQ(codeOf([&] {
                  fresh->addItemAltStream(nullptr, loose.get(), L"s", 1, data.get(), nullptr, 0);
              }),
              QzZipWriteErr::NoOutput);
}

TEST_F(ZipAltStreamTest, AFailedStreamIsWithdrawnWholeAndLeavesTheChain) {
    QzArchiveItem* main = addFile(L"f", std::string(3000, 'm'));
    ASSERT_TRUE(addStream(main, L"kept", 1, "kept stream"));
    // The bytes are taken after a stream that worked. The cut after the failure must therefore end
    // behind "kept", not behind the main entry.
    std::string const before = written();
    uint64_t const count = writer->getEntryCount();

    // Encryption without a passphrase is refused inside the entry's
    // protocol, after the stream was linked: a non-critical failure, so only the stream is
    // withdrawn.
    QzPtr<ItemOptions> encrypting = ItemOptions::create(Qz_ARCHIVE_ZIP);
    // The method is set but no password is given anywhere, so the error comes up while the entry
    // is being written and not when the arguments are checked.
    encrypting->setEncryptMethod(Qz_ENCRYPT_AE2, 256, 1);
    EXPECT_EQ(codeOf([&] { addStream(main, L"lost", 1, "lost data", encrypting.get()); }),
              QzZipWriteErr::NoPassword);
    EXPECT_EQ(chainOf(main), (std::vector<std::wstring>{L"kept:1"}));
    EXPECT_EQ(writer->getEntryCount(), count);
    // Cut back to where the stream began, not to its entry's default start.
    EXPECT_EQ(written(), before);

    // A main entry whose only stream failed has no streams at all.
    QzArchiveItem* lone = addFile(L"lone", "x");
    EXPECT_EQ(codeOf([&] { addStream(lone, L"s", 1, "y", encrypting.get()); }),
              QzZipWriteErr::NoPassword);
    // Linking the stream had turned the flag and the collection interface on for lone. Both must
    // be taken back when the last stream goes, because chainOf and other callers take the
    // interface as the sign that streams exist.
    EXPECT_FALSE(lone->getFlags() & QzItemFlag::HasAltStreams);
    EXPECT_EQ(lone->getInterface(QzIid::ItemCollection), nullptr);

    // The writer goes on, and the directory lists nothing of the failures.
    ASSERT_TRUE(addStream(main, L"later", 1, "later stream"));
    writer->save(context.get());
    ziptest::Opened o = ziptest::open(session.get(), written());
    ASSERT_EQ(o.result, 0u);
    QzArchiveItem* read = o.reader->findItem(L"f", QzItemKind::All);
    ASSERT_TRUE(read);
    EXPECT_EQ(chainOf(read), (std::vector<std::wstring>{L"kept:1", L"later:1"}));
    // A stream is listed straight after its main file, in name order, so "later" comes before the
    // file lone although it was added after it. Neither "lost" nor "s" may appear.
    EXPECT_EQ(fileNames(o.reader.get(), QzItemKind::Files | QzItemKind::AltStreams),
              (std::vector<std::wstring>{L"f", L"f@@NTFS@STREAM@kept", L"f@@NTFS@STREAM@later",
                                         L"lone"}));
    ZipArchiveItem* later =
        zipOf(qzQuery<QzItemCollection>(read)->findItem(L"later", QzItemKind::All));
    ASSERT_TRUE(later);
    // The entry "later" was written at the place where the failed stream "s" had been cut away.
    // Reading its data back shows that the offset kept for it fits the shortened file.
    EXPECT_EQ(dataOf(o.reader.get(), later), "later stream");
}

// The source is not a zip archive, so there is no stored zip entry to take over. The writer has to
// extract the item through the source's reader and write its data as it would for a new stream.
TEST_F(ZipAltStreamTest, AStreamOfAnotherFormatIsReadAndWrittenAnew) {
    QzPtr<testsupport::TestExtractArchive> source =
        testsupport::TestExtractArchive::create({{L"src", "source stream data"}});
    // The source must be opened before it is searched, as its items come from the opened archive.
    source->open(session.get());
    QzArchiveItem* sourceItem = source->findItem(L"src", QzItemKind::All);
    ASSERT_TRUE(sourceItem);
    QzArchiveItem* main = addFile(L"f", "main");
    QzArchiveItem* copy = writer->addExistingItemAltStream(context.get(), source.get(), sourceItem,
                                                           main, L"s", 1, nullptr, 0);
    ASSERT_TRUE(copy);
    // The name is built from the target's main entry and the name passed in. Nothing of the
    // source's own name, src, is kept.
    EXPECT_EQ(fullNameOf(copy), L"f@@NTFS@STREAM@s");
    writer->save(context.get());
    ziptest::Opened o = ziptest::open(session.get(), written());
    ASSERT_EQ(o.result, 0u);
    QzArchiveItem* read = o.reader->findItem(L"f", QzItemKind::All);
    ASSERT_TRUE(read);
    ASSERT_EQ(chainOf(read), (std::vector<std::wstring>{L"s:1"}));
    // The first link after the main entry is the first stream of the chain, and here the chain has
    // a single one.
    EXPECT_EQ(dataOf(o.reader.get(), zipOf(read)->getNextAltStream()), "source stream data");
}

// A writer whose copies of stored entries fail, as a failing source read
// makes them fail, before any failure protocol of the copy has run.
class FailingCopyWriter final : public ZipCreateArchive {
  public:
    // Hides the create of the base class, which would build a plain ZipCreateArchive without the
    // override below.
    static QzPtr<ZipCreateArchive> create() {
        return QzPtr<ZipCreateArchive>(new FailingCopyWriter);
    }
    // The copy is already linked to its main entry when this is reached, and nothing here cleans
    // up. Taking the link back is left to the code that called it.
    QzArchiveItem* writeCopy(ArchiveContext*, QzExtractArchive*, ZipArchiveItem*, QzItemOptions*,
                             ZipCreateItemData*) override {
        throw QzException(QzZipErr::BadLocalHeader);
    }
};

TEST_F(ZipAltStreamTest, AFailedCopyOfAZipStreamLeavesNothing) {
    ziptest::Opened source;
    QzArchiveItem* sourceMain = sourceOfFourStreams(source);
    ASSERT_TRUE(sourceMain);

    std::string const targetPath = folder.path("target.zip");
    // newArchive builds the ordinary writer, so the output and the failing writer are put together
    // by hand here. The output is a real file because its bytes are compared before and after.
    QzPtr<QzStream> output =
        FileStream::create(testsupport::widen(targetPath).c_str(), Qz_FILE_READ_WRITE, 1,
                           Qz_FILE_CREATE_ALWAYS, nullptr, nullptr, 0);
    QzPtr<ZipCreateArchive> target = FailingCopyWriter::create();
    target->initialize(session.get(), context.get(), output.get(), archive->options.get(), 1);
    QzStat status(L"g", QzStatMask::Name);
    QzArchiveItem* main = target->addItem(context.get(), status, nullptr, nullptr, nullptr);
    // The file is read back through its path while the output is still open. Bytes that wait in
    // the output's buffer would be missing without the flush, so it is done before both reads.
    output->flush();
    std::string const before = testsupport::readFile(targetPath);
    // The call goes through the source's whole chain, and the very first copy throws. The error
    // has to reach the caller unchanged, with the streams undone and the main entry g left as it
    // was.
    EXPECT_EQ(codeOf([&] {
                  qzAltStreamAddExisting(context.get(), target.get(), main, source.reader.get(),
                                         sourceMain, nullptr);
              }),
              QzZipErr::BadLocalHeader);
    EXPECT_TRUE(chainOf(main).empty());
    // What remains is the main entry g. A count of 2 would mean that the failed stream was still
    // listed and would get into the directory on a save.
    EXPECT_EQ(target->getEntryCount(), 1u);
    output->flush();
    EXPECT_EQ(testsupport::readFile(targetPath), before);
}

// Needs the copying of stored entries (writeCopy).
TEST_F(ZipAltStreamTest, AZipStreamIsCopiedWithoutRecompression) {
    ziptest::Opened source;
    QzArchiveItem* sourceMain = sourceOfFourStreams(source);
    ASSERT_TRUE(sourceMain);

    std::unique_ptr<entrydata::Archive> target = newArchive("copy.zip");
    // The main entry has another name than the one in the source, g instead of dir/f.txt. The
    // copied streams therefore need new marker names, which the last check confirms for rsrc.
    QzArchiveItem* main = target->add(L"g", "", entrydata::Feed::Seekable, nullptr);
    // The result is the number of streams copied, and all four are expected, the empty one
    // included.
    EXPECT_EQ(qzAltStreamAddExisting(context.get(), target->writer.get(), main, source.reader.get(),
                                     sourceMain, nullptr),
              4u);
    target->writer->save(context.get());
    ziptest::Opened o = ziptest::open(session.get(), target->written());
    ASSERT_EQ(o.result, 0u);
    QzArchiveItem* read = o.reader->findItem(L"g", QzItemKind::All);
    ASSERT_TRUE(read);
    EXPECT_EQ(chainOf(read), (std::vector<std::wstring>{L"a:1", L"a@b:1", L"b:1", L"rsrc:3"}));
    auto* streams = qzQuery<QzItemCollection>(read);
    EXPECT_EQ(dataOf(o.reader.get(), streams->findItem(L"b", QzItemKind::All)),
              std::string(5000, 'b'));
    EXPECT_EQ(fullNameOf(streams->findItem(L"rsrc", QzItemKind::All)),
              L"g@@MAC@RESOURCE-FORK@rsrc");
}

// Outputs that cannot go back: the stream entries are compressed aside or
// streamed with data descriptors like any other entry.
TEST_F(ZipAltStreamTest, StreamsInEveryOutputMode) {
    for (entrydata::Mode mode : {entrydata::Mode::TempBuffer, entrydata::Mode::Streamed}) {
        SCOPED_TRACE(entrydata::nameOf(mode));
        // Both rounds write to the same path. The archive object is local to the loop, so the
        // first round's writer is gone before the second opens the file.
        entrydata::Archive a(session.get(), context.get(), mode, folder.path("mode.zip"));
        QzArchiveItem* main =
            a.add(L"f", entrydata::textData(20000), entrydata::Feed::Unseekable, nullptr);
        for (wchar_t const* name : {L"text", L"random"}) {
            // The two streams differ in size and content, 30000 bytes of text and 3000 random
            // bytes, so mixing them up would show in the data checks below.
            std::string const data =
                name[0] == L't' ? entrydata::textData(30000) : entrydata::randomData(3000);
            QzPtr<ByteStream> source = ByteStream::create(data, false);
            ASSERT_TRUE(
                a.writer->addItemAltStream(context.get(), main, name, 1, source.get(), nullptr, 0));
        }
        a.writer->save(context.get());
        ziptest::Opened o = ziptest::open(session.get(), a.written());
        ASSERT_EQ(o.result, 0u);
        QzArchiveItem* read = o.reader->findItem(L"f", QzItemKind::All);
        ASSERT_TRUE(read);
        ASSERT_EQ(chainOf(read), (std::vector<std::wstring>{L"random:1", L"text:1"}));
        // The chain is sorted, so random comes first although text was added first. The expected
        // data is generated a second time here, which works because the generators give the same
        // bytes for the same length.
        EXPECT_EQ(dataOf(o.reader.get(), zipOf(read)->getNextAltStream()),
                  entrydata::randomData(3000));
        EXPECT_EQ(dataOf(o.reader.get(), zipOf(read)->getNextAltStream()->getNextAltStream()),
                  entrydata::textData(30000));
    }
}

// Directories laid out by hand: which bit-14 entries join a chain and which
// stay ordinary entries under their full names.
TEST(ZipAltStreamLoadTest, ChainsAreRebuiltOnlyWhereTheyHold) {
    QzPtr<QzSession> session = testsupport::programSession();
    // Makes an entry whose general flags hold bit 14 and nothing else. The plain {name, data}
    // entries in the table leave that bit clear, which is what the "no bit 14" case turns on.
    auto marked = [](std::string name, std::string data = "s") {
        ziptest::Entry e(std::move(name), std::move(data));
        e.generalFlags = ZipGpFlag::AltStream;
        return e;
    };
    struct Case {
        char const* what;
        std::vector<ziptest::Entry> entries;
        wchar_t const* main;
        std::vector<std::wstring> chain;    // of main
        std::vector<std::wstring> visible;  // the tree's files
    };
    // An entry that joins a chain disappears from the visible files, and one that does not stays
    // there under its full name, so chain and visible together account for every entry. In the
    // case "no main file in the folder" the marker names d/x, and the x at the top does not count.
    // In the last case ".." is taken as a plain name inside d: resolving it as a path would lead
    // out of that folder.
    std::vector<Case> const cases = {
        {"any letter case", {{"x", "m"}, marked("x@@ntfs@stream@s")}, L"x", {L"s:1"}, {L"x"}},
        {"a resource fork",
         {{"d/f", "m"}, marked("d/f@@Mac@Resource-Fork@rsrc")},
         L"d/f",
         {L"rsrc:3"},
         {L"d/f"}},
        {"sorted, whatever the directory order",
         {marked("x@@NTFS@STREAM@b"), {"x", "m"}, marked("x@@NTFS@STREAM@a")},
         L"x",
         {L"a:1", L"b:1"},
         {L"x"}},
        {"no main file in the folder",
         {{"x", "m"}, marked("d/x@@NTFS@STREAM@s")},
         L"x",
         {},
         {L"x", L"d/x@@NTFS@STREAM@s"}},
        {"no bit 14",
         {{"x", "m"}, {"x@@NTFS@STREAM@s", "s"}},
         L"x",
         {},
         {L"x", L"x@@NTFS@STREAM@s"}},
        {"two markers for one stream: the first wins",
         {{"x", "m"}, marked("x@@NTFS@STREAM@s", "one"), marked("x@@ntfs@STREAM@s", "two")},
         L"x",
         {L"s:1"},
         {L"x", L"x@@ntfs@STREAM@s"}},
        {"an access list", {{"x", "m"}, marked("x@@NTFS@ACL@")}, L"x", {}, {L"x", L"x@@NTFS@ACL@"}},
        {"a stream name climbing up",
         {{"x", "m"}, marked("x@@NTFS@STREAM@..")},
         L"x",
         {},
         {L"x", L"x@@NTFS@STREAM@.."}},
        {"a main name of dots looks only in its own folder",
         {{"x", "m"}, {"d/y", "m"}, marked("d/..@@NTFS@STREAM@s")},
         L"x",
         {},
         {L"x", L"d/..@@NTFS@STREAM@s", L"d/y"}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        ziptest::Opened o = ziptest::open(session.get(), ziptest::build(c.entries).bytes);
        ASSERT_EQ(o.result, 0u);
        QzArchiveItem* main = o.reader->findItem(c.main, QzItemKind::All);
        ASSERT_TRUE(main);
        EXPECT_EQ(chainOf(main), c.chain);
        // Both lists are sorted before the comparison, since this test is about which files are
        // visible and not about their order.
        std::vector<std::wstring> visible = fileNames(o.reader.get(), QzItemKind::Files);
        std::vector<std::wstring> want = c.visible;
        std::sort(visible.begin(), visible.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(visible, want);
    }
}

// The table above shows s:1 for the chain whichever entry had won, because both markers name the
// same stream. Different data tells them apart: the chain must hold "one".
TEST(ZipAltStreamLoadTest, TheFirstOfTwoMarkersKeepsItsData) {
    QzPtr<QzSession> session = testsupport::programSession();
    ziptest::Entry one("x@@NTFS@STREAM@s", "one");
    ziptest::Entry two("x@@ntfs@stream@s", "two");
    one.generalFlags = two.generalFlags = ZipGpFlag::AltStream;
    ziptest::Opened o = ziptest::open(session.get(), ziptest::build({{"x", "m"}, one, two}).bytes);
    ASSERT_EQ(o.result, 0u);
    ZipArchiveItem* main = zipOf(o.reader->findItem(L"x", QzItemKind::All));
    ASSERT_TRUE(main && main->getNextAltStream());
    EXPECT_EQ(dataOf(o.reader.get(), main->getNextAltStream()), "one");
    // The entry that lost is still reachable through the tree under its own spelling of the
    // marker, and its data can still be read. A duplicate is left out of the chain but not
    // dropped.
    QzArchiveItem* second = o.reader->findItem(L"x@@ntfs@stream@s", QzItemKind::All);
    ASSERT_TRUE(second);
    EXPECT_EQ(dataOf(o.reader.get(), second), "two");
}

}  // namespace
