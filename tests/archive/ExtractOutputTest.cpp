/*
 * Runs decoded bytes through an ExtractOutput into an in-memory ByteStream and compares what
 * arrives. Bytes enter at top(), pass a line-end conversion when the mode and the data call for
 * one, and end in the target, which the tests read only after close(). Given a context, the output
 * also tells its progress listeners when it begins and ends, counting bytes as they were before
 * the conversion. Target and context are both optional, and what top() returns depends on which of
 * them is there.
 */
#include "archive/extract/ExtractOutput.h"

#include <gtest/gtest.h>

#include <string>

#include "archive/ArchiveContext.h"
#include "tests/support/ByteStream.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestExtractArchive.h"

namespace {

using testsupport::ByteStream;
using testsupport::RecordingListener;
using testsupport::TestItem;

// Text with every kind of line end, and data that is not judged text.
std::string const kText = "one\r\ntwo\rthree\nfour";
// The length is given because the first byte is NUL: built from the literal alone the string would
// be empty.
std::string const kBinary = std::string("\x00\x01\r\n\x02\xFF", 6);

// Sends the data as one write through a fresh output and returns what reached the target, so the
// result may be longer or shorter than the data. The write must report the full input size
// whatever the conversion adds or drops.
std::string written(QzArchiveItem* item, std::string const& data, LineEnds mode) {
    QzPtr<ByteStream> target = ByteStream::create();
    ExtractOutput output(item, target.get(), mode);
    // With nothing to convert and no progress to count, the output adds no stream of its own and
    // hands out the target itself.
    if (mode == LineEnds::Keep) {
        EXPECT_EQ(output.top(), static_cast<QzStream*>(target.get()));
    }
    EXPECT_EQ(output.top()->write(data.data(), static_cast<uint32_t>(data.size())), data.size());
    output.close();
    // The target belongs to the caller, who closes it when it is done.
    EXPECT_FALSE(target->wasClosed());
    return target->bytes();
}

TEST(ExtractOutputTest, ConvertsLineEndsByTheModeAndKeepsDataThatIsNoText) {
    QzPtr<TestItem> plain = TestItem::create(L"a.txt");
    QzPtr<TestItem> text = TestItem::create(L"b.txt");
    text->setFlags(QzItemFlag::Text, 0);
    // The item may be null, as in the "native" row. kBinary passes unchanged through the plain
    // item, but the item flagged as text makes it lose its CR, so 6 bytes become 5.
    struct Case {
        char const* name;
        QzArchiveItem* item;
        std::string data;
        LineEnds mode;
        std::string expected;
    } const cases[] = {
        {.name = "kept",
         .item = plain.get(),
         .data = kText,
         .mode = LineEnds::Keep,
         .expected = kText},
        {.name = "to LF",
         .item = plain.get(),
         .data = kText,
         .mode = LineEnds::Unix,
         .expected = "one\ntwo\nthree\nfour"},
        {.name = "to CRLF",
         .item = plain.get(),
         .data = kText,
         .mode = LineEnds::Dos,
         .expected = "one\r\ntwo\r\nthree\r\nfour"},
        {.name = "native",
         .item = nullptr,
         .data = kText,
         .mode = LineEnds::Native,
         .expected = "one\ntwo\nthree\nfour"},
        {.name = "removed",
         .item = plain.get(),
         .data = kText,
         .mode = LineEnds::Remove,
         .expected = "onetwothreefour"},
        {.name = "binary kept",
         .item = plain.get(),
         .data = kBinary,
         .mode = LineEnds::Unix,
         .expected = kBinary},
        // What the archive marks as text is converted without judging.
        {.name = "marked text",
         .item = text.get(),
         .data = kBinary,
         .mode = LineEnds::Unix,
         .expected = std::string("\x00\x01\n\x02\xFF", 5)},
        {.name = "record style",
         .item = plain.get(),
         .data = kText,
         .mode = LineEnds::EbcdicNl,
         .expected = kText},
    };
    for (Case const& c : cases)
        EXPECT_EQ(written(c.item, c.data, c.mode), c.expected) << c.name;
}

TEST(ExtractOutputTest, StoredStylesMapToModesAndUnknownOnesKeepTheData) {
    for (uint32_t style = Qz_EOL_NONE; style <= Qz_EOL_REMOVE; ++style)
        EXPECT_EQ(qzEolStyleOf(qzLineEndsOf(static_cast<Qz_EOL>(style))), style);
    EXPECT_EQ(qzLineEndsOf(static_cast<Qz_EOL>(11)), LineEnds::Keep);
    // 0x300 has a zero low byte, so it would pass for style 0 if only that byte were looked at.
    EXPECT_EQ(qzLineEndsOf(static_cast<Qz_EOL>(0x300)), LineEnds::Keep);
}

TEST(ExtractOutputTest, ProgressCountsTheDecodedBytesAboveTheConversion) {
    QzPtr<ArchiveContext> context = ArchiveContext::create(testsupport::programSession().get());
    QzPtr<RecordingListener> listener = RecordingListener::create();
    context->addProgressListener(listener.get());
    QzPtr<TestItem> item = TestItem::create(L"a.txt");
    QzPtr<ByteStream> target = ByteStream::create();
    std::string const data = "a\nb\nc\n";
    {
        // Six bytes go in and nine come out, since each LF gains a CR. The total announced to the
        // listener is the six.
        ExtractOutput output(
            item.get(), target.get(), LineEnds::Dos,
            {.context = context.get(), .total = data.size(), .name = L"out/a.txt"});
        EXPECT_TRUE(output.converts());
        output.top()->write(data.data(), static_cast<uint32_t>(data.size()));
        output.close();
        output.close();  // idempotent
    }
    EXPECT_EQ(target->bytes(), "a\r\nb\r\nc\r\n");
    // One begin and one end notice: the second close() must not add another end.
    ASSERT_EQ(listener->notices.size(), 2u);
    EXPECT_EQ(listener->notices[0].kind, 'b');
    EXPECT_EQ(listener->notices[0].phase, Qz_PROGRESS_EXTRACT);
    EXPECT_EQ(listener->notices[0].text, L"out/a.txt");
    EXPECT_EQ(listener->notices[0].value, data.size());
    EXPECT_EQ(listener->notices[1].kind, 'e');
    EXPECT_EQ(listener->results(Qz_PROGRESS_EXTRACT), std::vector<uint64_t>{0});

    // Without a target (a test run) only the count is kept.
    listener->notices.clear();
    ExtractOutput counting(item.get(), nullptr, LineEnds::Dos, {.context = context.get()});
    EXPECT_FALSE(counting.converts());
    ASSERT_NE(counting.top(), nullptr);
    EXPECT_EQ(counting.top()->write("x\n", 2), 2u);
    counting.close();
    EXPECT_EQ(listener->results(Qz_PROGRESS_EXTRACT), std::vector<uint64_t>{0});

    // With neither target nor context there is nowhere to send bytes, so top() is null and a
    // caller has to test it before writing.
    ExtractOutput nothing(item.get(), nullptr, LineEnds::Unix);
    EXPECT_EQ(nothing.top(), nullptr);
}

}  // namespace
