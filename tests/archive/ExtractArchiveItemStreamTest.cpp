/*
 * Tests the stream handed out for an archive item, which stands in front of an inner data stream
 * and carries the item, the flags, an optional progress stream and two more streams it merely
 * keeps alive. Interface questions are followed from the stream itself to the progress stream, the
 * inner stream and at last the item. Data operations are checked through a byte stream whose
 * content can be read directly, and once more without an inner stream, where they must throw. The
 * remaining tests pin down lifetimes: closing reaches the inner stream but lets go of no
 * reference, and the item outlives the tree it came from.
 */
#include "archive/extract/ExtractArchiveItemStream.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "archive/model/BaseArchiveItem.h"
#include "archive/model/QzArchiveIids.h"
#include "foundation/object/QzErrors.h"
#include "foundation/streams/FilteredStream.h"
#include "foundation/streams/ProgressStream.h"
#include "tests/support/ArchiveDoubles.h"
#include "tests/support/ByteStream.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/StreamBytes.h"

namespace {

using testsupport::ByteStream;
using testsupport::codeOf;

// The count an object has now, held by whoever holds it.
int32_t countOf(QzObject* object) {
    int32_t const count = object->addRef();
    object->release();
    return count - 1;
}

// An inner stream that answers interface 3 itself, as a decoder of an item
// stream chain might.
class AnsweringStream final : public FilteredStream {
  public:
    static QzPtr<AnsweringStream> create(QzStream* inner) {
        return QzPtr<AnsweringStream>(new AnsweringStream(inner));
    }
    void* getInterface(unsigned int id) override {
        // The marker is no archive item. Its address merely shows that this stream answered the
        // question and not the item behind it.
        if (id == QzIid::ArchiveItem) return &marker;
        return FilteredStream::getInterface(id);
    }
    uint32_t read(void* buffer, uint32_t count) override {
        return requireInner()->read(buffer, count);
    }
    uint32_t write(void const* data, uint32_t count) override {
        return requireInner()->write(data, count);
    }
    QzPtr<QzStream> clone() override { return {}; }

    // Public so that the test can compare its address; the value is not used.
    int marker = 0;

  private:
    explicit AnsweringStream(QzStream* inner) : FilteredStream(inner) {}
    ~AnsweringStream() override = default;
};

TEST(ExtractArchiveItemStreamTest, AnswersItselfTheProgressStreamThenTheInnerStreamThenTheItem) {
    QzPtr<ByteStream> data = ByteStream::create("payload");
    QzPtr<BaseArchiveItem> item = BaseArchiveItem::create();
    // Made without an inner stream, because just its address is needed for the comparison.
    QzPtr<ProgressStream> progress = ProgressStream::create(nullptr, nullptr);

    QzPtr<ExtractArchiveItemStream> stream = ExtractArchiveItemStream::create(
        data.get(), item.get(), 0, nullptr, nullptr, progress.get());
    QzStream* asStream = stream.get();
    EXPECT_EQ(stream->getInterface(QzIid::Stream), asStream);
    EXPECT_EQ(stream->getInterface(QzIid::ExtractArchiveItemStreamClass), asStream);
    EXPECT_EQ(stream->getInterface(QzIid::ProgressStreamClass), progress.get());
    // Not the inner stream's own answer: that is a ByteStream.
    EXPECT_EQ(stream->getInterface(QzIid::ArchiveItem), static_cast<QzArchiveItem*>(item.get()));
    EXPECT_EQ(stream->getInterface(QzIid::BaseArchiveItemClass), item.get());
    // Nobody knows this number, so the question passes through all stages and ends with null.
    EXPECT_EQ(stream->getInterface(12345), nullptr);

    // Without a progress stream 152 is null, not an answer of the inner stream.
    QzPtr<ExtractArchiveItemStream> plain =
        ExtractArchiveItemStream::create(data.get(), item.get(), 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(plain->getInterface(QzIid::ProgressStreamClass), nullptr);

    // An inner stream that answers 3 comes before the item.
    QzPtr<AnsweringStream> answering = AnsweringStream::create(data.get());
    QzPtr<ExtractArchiveItemStream> decoded =
        ExtractArchiveItemStream::create(answering.get(), item.get(), 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(decoded->getInterface(QzIid::ArchiveItem), &answering->marker);

    // Neither inner stream nor item: nothing but its own numbers.
    QzPtr<ExtractArchiveItemStream> bare =
        ExtractArchiveItemStream::create(nullptr, nullptr, 0, nullptr, nullptr, nullptr);
    // Shows that the missing inner stream and item are skipped without an error, while data
    // operations on such a stream throw.
    EXPECT_EQ(bare->getInterface(QzIid::ArchiveItem), nullptr);
    EXPECT_EQ(bare->getInterface(QzIid::ExtractArchiveItemStreamClass),
              static_cast<QzStream*>(bare.get()));
}

TEST(ExtractArchiveItemStreamTest, KeepsItemAndFlagsAndNeverClones) {
    QzPtr<ByteStream> data = ByteStream::create("abc");
    QzPtr<BaseArchiveItem> item = BaseArchiveItem::create();
    QzPtr<ExtractArchiveItemStream> stream =
        ExtractArchiveItemStream::create(data.get(), item.get(), 0x31C, nullptr, nullptr, nullptr);
    EXPECT_EQ(stream->getItem(), static_cast<QzArchiveItem*>(item.get()));
    EXPECT_EQ(stream->getFlags(), 0x31Cu);
    EXPECT_EQ(stream->getProgressStream(), nullptr);
    // The inner stream could be cloned; the item stream still cannot.
    ASSERT_TRUE(data->clone());
    // The refusal is an empty pointer, not an exception, so a caller has to test the result.
    EXPECT_FALSE(stream->clone());
}

// The steps build on each other: position and content left by one are the start of the next, so
// they cannot be reordered without new expected values.
TEST(ExtractArchiveItemStreamTest, ForwardsEveryDataOperationToTheInnerStream) {
    QzPtr<ByteStream> data = ByteStream::create("0123456789");
    QzPtr<ExtractArchiveItemStream> stream =
        ExtractArchiveItemStream::create(data.get(), nullptr, 0, nullptr, nullptr, nullptr);

    char buffer[4] = {};
    ASSERT_EQ(stream->read(buffer, 4), 4u);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    EXPECT_EQ(stream->tell(), 4u);
    EXPECT_EQ(stream->seek(8, Qz_SEEK_BEGIN, 0), 8u);
    // Reading on from position 8 of ten bytes leaves the last two.
    EXPECT_EQ(testsupport::readRest(stream.get()), "89");
    EXPECT_EQ(stream->getSegment(), 0u);
    EXPECT_EQ(stream->getSegmentCount(), 1u);

    QzStat status;
    EXPECT_EQ(stream->getStat(&status), data->getStat(nullptr));
    EXPECT_EQ(status.getSize(), 10u);

    // Back to the start, where AB replaces 01 and gives AB23456789; cutting that to five bytes
    // leaves the AB234 checked below.
    stream->seek(0, Qz_SEEK_BEGIN, 0);
    EXPECT_EQ(stream->write("AB", 2), 2u);
    stream->flush();
    EXPECT_TRUE(stream->setSize(5));
    EXPECT_EQ(data->bytes(), "AB234");
    // False must come through as it is and not be turned into an error.
    EXPECT_FALSE(stream->reserve(10, 0));  // the inner stream's answer

    // A copy without target is the inner stream's own: it reads and skips.
    stream->seek(1, Qz_SEEK_BEGIN, 0);
    uint64_t read = 0;
    // Starts at a value no copy here produces, so the 0 expected afterwards must have been written
    // by copyTo.
    uint64_t written = 99;
    stream->copyTo(nullptr, ~uint64_t{0}, &read, &written);
    // Five bytes less the one skipped by the seek. The limit with all bits set stands for
    // everything up to the end.
    EXPECT_EQ(read, 4u);
    EXPECT_EQ(written, 0u);

    QzPtr<ByteStream> target = ByteStream::create();
    // The copy before left the stream at its end, so without this seek nothing would be copied.
    stream->seek(0, Qz_SEEK_BEGIN, 0);
    // Either counter may be null; here the read count is left out.
    stream->copyTo(target.get(), ~uint64_t{0}, nullptr, &written);
    EXPECT_EQ(written, 5u);
    EXPECT_EQ(target->bytes(), "AB234");
}

TEST(ExtractArchiveItemStreamTest, WithoutInnerStreamDataOperationsThrow102AndCloseDoesNothing) {
    QzPtr<ExtractArchiveItemStream> stream =
        ExtractArchiveItemStream::create(nullptr, nullptr, 0, nullptr, nullptr, nullptr);
    char buffer[8];
    QzStat status;
    // These are the operations that cannot work without data. isOpen, close and clone are checked
    // apart below, since they have an answer even with no inner stream.
    std::vector<std::function<void()>> const operations = {
        [&] { stream->read(buffer, sizeof buffer); },
        [&] { stream->write(buffer, sizeof buffer); },
        [&] { stream->flush(); },
        [&] { stream->seek(0, Qz_SEEK_BEGIN, 0); },
        [&] { stream->tell(); },
        [&] { stream->getSegment(); },
        [&] { stream->getSegmentCount(); },
        [&] { stream->setSize(0); },
        [&] { stream->getStat(&status); },
        [&] { stream->reserve(1, 0); },
        [&] { stream->copyTo(nullptr, 1, nullptr, nullptr); },
    };
    for (size_t i = 0; i < operations.size(); ++i)
        EXPECT_EQ(codeOf(operations[i]), QzErr::MissingObject) << "operation " << i;
    EXPECT_FALSE(stream->isOpen());
    // codeOf gives 0 when nothing was thrown, so closing a stream that has no inner stream counts
    // as done.
    EXPECT_EQ(codeOf([&] { stream->close(); }), 0u);
    EXPECT_FALSE(stream->clone());
}

TEST(ExtractArchiveItemStreamTest, CloseClosesTheInnerStreamAndKeepsEveryReference) {
    QzPtr<ByteStream> data = ByteStream::create("xyz");
    QzPtr<ByteStream> kept = ByteStream::create();
    QzPtr<BaseArchiveItem> item = BaseArchiveItem::create();
    QzPtr<ExtractArchiveItemStream> stream =
        ExtractArchiveItemStream::create(data.get(), item.get(), 0, kept.get(), nullptr, nullptr);
    ASSERT_TRUE(stream->isOpen());
    // Taken after the stream was created, so its own reference is included. If close dropped it,
    // the later count would be one lower.
    int32_t const dataCount = countOf(data.get());
    int32_t const keptCount = countOf(kept.get());

    stream->close();
    EXPECT_TRUE(data->wasClosed());
    EXPECT_FALSE(stream->isOpen());
    // Reads go on to the closed inner stream, which refuses them itself.
    char buffer[2];
    // The code tells two states apart: NotOpen comes from the closed inner stream, whereas a
    // dropped inner stream would give MissingObject.
    EXPECT_EQ(codeOf([&] { stream->read(buffer, 2); }), QzErr::NotOpen);
    EXPECT_EQ(countOf(data.get()), dataCount);
    EXPECT_EQ(countOf(kept.get()), keptCount);
    EXPECT_EQ(stream->getItem(), static_cast<QzArchiveItem*>(item.get()));
}

TEST(ExtractArchiveItemStreamTest, HoldsCountedReferencesToItsItemAndStreamsUntilReleased) {
    QzPtr<ByteStream> inner = ByteStream::create("data");
    QzPtr<ByteStream> first = ByteStream::create();
    QzPtr<ByteStream> second = ByteStream::create();
    QzPtr<ProgressStream> progress = ProgressStream::create(nullptr, nullptr);
    QzPtr<BaseArchiveItem> item = BaseArchiveItem::create();
    // Borrowed pointers that add nothing to the counts measured below. The cast names the base by
    // which the progress stream is turned into a QzObject.
    std::vector<QzObject*> const held = {inner.get(), first.get(), second.get(),
                                         static_cast<QzStream*>(progress.get()), item.get()};
    // Counts are compared with this starting point and not with fixed numbers, so the test does
    // not depend on who else holds an object.
    std::vector<int32_t> before;
    for (QzObject* object : held)
        before.push_back(countOf(object));

    QzPtr<ExtractArchiveItemStream> stream = ExtractArchiveItemStream::create(
        inner.get(), item.get(), 0, first.get(), second.get(), progress.get());
    // Exactly one more for each of the five: a borrowed pointer would leave the count alone, a
    // doubled reference would add two.
    for (size_t i = 0; i < held.size(); ++i)
        EXPECT_EQ(countOf(held[i]), before[i] + 1) << "object " << i;

    // Drops the last reference to the stream, which must then give back all it took.
    stream = nullptr;
    for (size_t i = 0; i < held.size(); ++i)
        EXPECT_EQ(countOf(held[i]), before[i]) << "object " << i;
}

TEST(ExtractArchiveItemStreamTest, ItemStaysValidAfterItsArchiveTreeLetsItGo) {
    QzPtr<testsupport::TreeArchive> archive = testsupport::TreeArchive::create(1);
    QzPtr<ExtractArchiveItemStream> stream;
    {
        // The item pointer ends with this block, so that afterwards just the tree and the stream
        // hold the item.
        QzPtr<BaseArchiveItem> item = BaseArchiveItem::create();
        item->setName(L"dir/file.txt");
        ASSERT_NE(archive->root().addItem(item.get(), 0), nullptr);
        stream =
            ExtractArchiveItemStream::create(nullptr, item.get(), 0, nullptr, nullptr, nullptr);
    }
    // The tree drops its entries; the stream's item must survive it.
    archive->root().removeAll();
    archive = nullptr;
    ASSERT_NE(stream->getItem(), nullptr);
    // The entry was added as dir/file.txt, and the item keeps the last part of the path as its
    // name.
    EXPECT_EQ(std::wstring(stream->getItem()->getName()), L"file.txt");
    // The folder dir is gone with the tree, so the surviving item must have no parent instead of a
    // pointer to a destroyed one.
    EXPECT_EQ(stream->getItem()->getParentFolder(), nullptr);
}

}  // namespace
