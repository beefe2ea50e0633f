// The entry data window: where descriptor and pattern modes see the end
// (a table of data and what follows it), the look-ahead handed back to a
// seekable stream and to a real pipe through a push-back stream, the same
// result however the reads are cut, refusals, and stored entries whose end
// must be confirmed by the descriptor's CRC and sizes, with 8-byte
// descriptors known from the local header's ZIP64 block.
#include "zip/ZipDataSubStream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "crypto/CrcTable.h"
#include "foundation/fs/FileStream.h"
#include "foundation/object/QzErrors.h"
#include "foundation/streams/MemoryStream.h"
#include "foundation/streams/PushBackStream.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/FileBytes.h"
#include "zip/ZipArchiveItem.h"

namespace {

using testsupport::codeOf;
using testsupport::NoThrow;

std::string le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>(v >> (8 * i));
    return s;
}
std::string le64(uint64_t v) {
    return le32(static_cast<uint32_t>(v)) + le32(static_cast<uint32_t>(v >> 32));
}
std::string le16(uint16_t v) {
    return le32(v).substr(0, 2);
}
uint32_t crcOf(std::string const& data) {
    return ~qzcrc32(data.data(), static_cast<uint32_t>(data.size()), 0xFFFFFFFFu);
}

std::string const kSig = le32(0x08074b50);
std::string const kLocal = le32(0x04034b50);
std::string const kCentral = le32(0x02014b50);

std::string descriptor32(std::string const& data, bool signature) {
    uint32_t const n = static_cast<uint32_t>(data.size());
    return (signature ? kSig : "") + le32(crcOf(data)) + le32(n) + le32(n);
}
std::string descriptor64(std::string const& data, bool signature) {
    return (signature ? kSig : "") + le32(crcOf(data)) + le64(data.size()) + le64(data.size());
}

// A stream over a copy of the bytes.
struct Source {
    explicit Source(std::string const& bytes) : data(bytes.begin(), bytes.end()) {
        if (data.empty()) data.push_back(0);  // a memory stream needs a block
        stream = MemoryStream::create(data.data(),
                                      static_cast<uint32_t>(bytes.size() ? bytes.size() : 1));
        if (bytes.empty()) stream->seek(1, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    }
    std::vector<unsigned char> data;
    QzPtr<QzStream> stream;
};

// Everything the sub-stream delivers, read in pieces of step bytes.
std::string drain(QzStream* s, uint32_t step) {
    std::string out;
    std::vector<char> buf(step);
    for (uint32_t n; (n = s->read(buf.data(), step)) != 0;)
        out.append(buf.data(), n);
    return out;
}

std::string rest(QzStream* s) {
    return drain(s, 4096);
}

// Each case: the bytes of the stream, the mode, and where the data must end.
struct EndCase {
    char const* what;
    std::string bytes;
    bool zip64;
    size_t dataLength;  // bytes delivered
    bool found;         // the end was recognised (else the stream ran dry)
};

std::string const kData = testsupport::pattern(1000, 7);
std::string const kFollow = kLocal + std::string(40, 'n');

// In 4-byte mode, data whose bytes k + 4 to k + 7 hold k ends after k bytes.
std::string const kLookAlike =
    "abcdefgh"
    "ijkl" +
    le32(8) + "mnopqrstuvwxyz0123456789";

std::vector<EndCase> const kEndCases = {
    {"empty data, descriptor without signature", descriptor32("", false) + kFollow, false, 0, true},
    {"data, descriptor without signature", kData + descriptor32(kData, false) + kFollow, false,
     kData.size(), true},
    {"data, signed descriptor", kData + descriptor32(kData, true) + kFollow, false, kData.size(),
     true},
    {"the 4-byte test takes a look-alike", kLookAlike, false, 8, true},
    {"8-byte sizes, signed descriptor", kData + descriptor64(kData, true) + kFollow, true,
     kData.size(), true},
    {"8-byte sizes, descriptor without signature", kData + descriptor64(kData, false) + kFollow,
     true, kData.size(), true},
    {"8-byte sizes, zero descriptor before a local header", kData + std::string(20, '\0') + kFollow,
     true, kData.size(), true},
    {"8-byte sizes, zero descriptor before a central header",
     kData + std::string(20, '\0') + kCentral, true, kData.size(), true},
    // The last full window was tested; the 23 bytes behind its first byte
    // never were.
    {"no descriptor: short by the window", kData, false,
     kData.size() - (ZipDataSubStream::kWindow - 1), false},
};

TEST(ZipDataSubStream, DescriptorModeEndsWhereTheCompressedSizeIsTheCount) {
    for (auto const& c : kEndCases) {
        for (uint32_t step : {1u, 5u, 24u, 333u, 70000u}) {
            SCOPED_TRACE(std::string(c.what) + ", reads of " + std::to_string(step));
            Source source(c.bytes);
            QzPtr<ZipDataSubStream> sub = ZipDataSubStream::create(source.stream.get(), c.zip64);
            std::string const got = drain(sub.get(), step);
            EXPECT_EQ(got, c.bytes.substr(0, c.dataLength));
            EXPECT_EQ(sub->getDelivered(), c.dataLength);
            EXPECT_EQ(sub->isEndFound(), c.found);
            char byte;
            EXPECT_EQ(sub->read(&byte, 1), 0u) << "the end stays";
            // The underlying stream stands at the descriptor.
            if (c.found) {
                EXPECT_EQ(rest(source.stream.get()), c.bytes.substr(c.dataLength));
            }
        }
    }
}

TEST(ZipDataSubStream, PatternModeEndsAtTheTrailer) {
    unsigned char const trailer[4] = {0x50, 0x4B, 0x01, 0x03};
    std::string const after = "PK\x01\x03" + std::string(30, 'h');
    // A partial trailer inside the data does not end it.
    std::string const data = kData + "PK\x01" + kData;
    Source source(data + after);
    QzPtr<ZipDataSubStream> sub = ZipDataSubStream::create(source.stream.get(), trailer, 4);
    EXPECT_EQ(drain(sub.get(), 100), data);
    EXPECT_TRUE(sub->isEndFound());
    EXPECT_EQ(rest(source.stream.get()), after);
}

TEST(ZipDataSubStream, RefusesBadArgumentsAndWritesNothing) {
    Source source(kData);
    unsigned char pattern[25] = {1};
    for (uint32_t length : {0u, 25u})
        EXPECT_EQ(codeOf([&] { ZipDataSubStream::create(source.stream.get(), pattern, length); },
                         NoThrow::Fails),
                  QzErr::InvalidArgument)
            << length;
    EXPECT_EQ(
        codeOf([&] { ZipDataSubStream::create(source.stream.get(), nullptr, 4); }, NoThrow::Fails),
        QzErr::InvalidArgument);
    EXPECT_EQ(codeOf([&] { ZipDataSubStream::create(nullptr, pattern, 4); }, NoThrow::Fails),
              QzErr::InvalidArgument);
    EXPECT_EQ(codeOf([&] { ZipDataSubStream::create(nullptr, false); }, NoThrow::Fails),
              QzErr::InvalidArgument);
    EXPECT_TRUE(ZipDataSubStream::create(source.stream.get(), pattern, 24));

    QzPtr<ZipDataSubStream> sub = ZipDataSubStream::create(source.stream.get(), false);
    EXPECT_EQ(sub->write("abc", 3), 0u);
    EXPECT_FALSE(sub->clone());
    EXPECT_EQ(codeOf([&] { sub->read(nullptr, 4); }, NoThrow::Fails), QzErr::InvalidArgument);
    sub->close();
    char byte;
    EXPECT_EQ(codeOf([&] { sub->read(&byte, 1); }, NoThrow::Fails), QzErr::MissingObject);
}

// A real pipe as a stream that cannot seek, fed with the bytes by a thread
// of its own, which closes the write end after them.
class Pipe {
  public:
    explicit Pipe(std::string const& bytes) {
        // A writer left behind by a failed check must not end the program.
        std::signal(SIGPIPE, SIG_IGN);
        int fds[2];
        if (pipe(fds) != 0) return;
        writer = std::thread([fd = fds[1], bytes] {
            size_t done = 0;
            while (done < bytes.size()) {
                ssize_t const n = ::write(fd, bytes.data() + done, bytes.size() - done);
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            ::close(fd);
        });
        stream = qzCreateFileStreamFromDescriptor(fds[0], 0, 0, 0, "rb");
    }
    ~Pipe() {
        stream = QzPtr<QzStream>();  // the read end goes first: a blocked writer then fails
        if (writer.joinable()) writer.join();
    }
    QzPtr<QzStream> stream;

  private:
    std::thread writer;
};

TEST(ZipDataSubStream, APipeGetsTheLookAheadBackThroughItsPushBackStream) {
    std::string const next = kLocal + "rest of the archive";
    std::string const all = kData + descriptor32(kData, false) + next;
    Pipe pipe(all);
    ASSERT_TRUE(pipe.stream);
    QzPtr<PushBackStream> reader = PushBackStream::create(pipe.stream.get(), 64);
    reader->stopRecording();
    QzPtr<ZipDataSubStream> sub = ZipDataSubStream::create(reader.get(), false);
    EXPECT_EQ(drain(sub.get(), 100), kData);
    EXPECT_TRUE(sub->isEndFound());
    EXPECT_EQ(rest(reader.get()), all.substr(kData.size()));
}

TEST(ZipDataSubStream, APipeWithoutPushBackIsNeverSoughtBackwards) {
    std::string const all = kData + descriptor32(kData, false) + kFollow;
    Pipe pipe(all);
    ASSERT_TRUE(pipe.stream);
    QzPtr<ZipDataSubStream> sub = ZipDataSubStream::create(pipe.stream.get(), false);
    std::vector<char> buf(4096);
    EXPECT_EQ(
        codeOf([&] { sub->read(buf.data(), static_cast<uint32_t>(buf.size())); }, NoThrow::Fails),
        QzErr::SeekNotPossible);
}

// A local header with the given fields and extra data.
std::string localHeader(uint16_t flags, uint16_t method, uint32_t compressed,
                        std::string const& extra) {
    std::string const name = "entry.bin";
    return kLocal + le16(45) + le16(flags) + le16(method) + le16(0) + le16(0x21) + le32(0) +
           le32(compressed) + le32(0) + le16(static_cast<uint16_t>(name.size())) +
           le16(static_cast<uint16_t>(extra.size())) + name + extra;
}

// The entry of the header, and the stream standing at its data.
struct Entry {
    Entry(std::string const& header, std::string const& body) : source(header + body) {
        item = ZipArchiveItem::create();
        item->readLocalHeader(source.stream.get(), 0, 0);
    }
    Source source;
    QzPtr<ZipArchiveItem> item;
};

std::string const kZip64Block = le16(1) + le16(16) + le64(0) + le64(0);

// Stored data holding a descriptor look-alike for its first 8 bytes, and a
// descriptor of the right sizes but a wrong CRC further on.
std::string storedData() {
    std::string data =
        "abcdefgh"
        "ijkl" +
        le32(8) + testsupport::pattern(3000, 3);
    std::string const partial = data.substr(0, 2000);
    return data.substr(0, 2000) + le32(crcOf(partial) ^ 1) + le32(2000) + le32(2000) +
           data.substr(2000);
}

TEST(ZipDataSubStream, AStoredEntryEndsOnlyWhereCrcAndBothSizesAgree) {
    std::string const data = storedData();
    {
        // Going by the compressed size alone, this data would end early.
        Source source(data + descriptor32(data, false));
        QzPtr<ZipDataSubStream> plain = ZipDataSubStream::create(source.stream.get(), false);
        ASSERT_EQ(drain(plain.get(), 100).size(), 8u);
    }
    struct {
        char const* what;
        std::string extra;
        bool zip64;
    } const rows[] = {{"4-byte descriptor", "", false},
                      {"ZIP64 block in the header", kZip64Block, true}};
    for (auto const& row : rows) {
        for (bool signature : {false, true}) {
            SCOPED_TRACE(std::string(row.what) + (signature ? ", signed" : ""));
            std::string const desc =
                row.zip64 ? descriptor64(data, signature) : descriptor32(data, signature);
            Entry entry(localHeader(0x0008, 0, 0, row.extra), data + desc + kFollow);
            ASSERT_EQ(entry.item->hadZip64Field(), row.zip64);
            QzPtr<ZipDataSubStream> sub =
                ZipDataSubStream::create(entry.source.stream.get(), *entry.item);
            EXPECT_EQ(drain(sub.get(), 777), data);
            EXPECT_TRUE(sub->isEndFound());
            EXPECT_EQ(rest(entry.source.stream.get()), desc + kFollow);
        }
    }
}

TEST(ZipDataSubStream, ASaturatedCompressedSizeMeansEightByteSizes) {
    Entry entry(localHeader(0x0008, 0, 0xFFFFFFFFu, ""),
                kData + descriptor64(kData, true) + kFollow);
    ASSERT_FALSE(entry.item->hadZip64Field());
    QzPtr<ZipDataSubStream> sub = ZipDataSubStream::create(entry.source.stream.get(), *entry.item);
    EXPECT_EQ(drain(sub.get(), 4096), kData);
    EXPECT_TRUE(sub->isEndFound());
}

TEST(ZipDataSubStream, CompressedOrEncryptedEntriesEndAtTheCompressedSize) {
    // Their descriptor's CRC is of other bytes than those delivered.
    std::string const desc =
        le32(0x12345678) + le32(static_cast<uint32_t>(kData.size())) + le32(99999);
    for (auto [flags, method] : {std::pair<uint16_t, uint16_t>{0x0008, 8}, {0x0009, 0}}) {
        SCOPED_TRACE(method);
        Entry entry(localHeader(flags, method, 0, ""), kData + desc + kFollow);
        QzPtr<ZipDataSubStream> sub =
            ZipDataSubStream::create(entry.source.stream.get(), *entry.item);
        EXPECT_EQ(drain(sub.get(), 4096), kData);
        EXPECT_TRUE(sub->isEndFound());
    }
}

TEST(ZipDataSubStream, AStoredEntryFromAPipeSpanningManyReads) {
    std::string const data = testsupport::pattern(200000, 11);
    std::string const header = localHeader(0x0008, 0, 0, kZip64Block);
    std::string const after = descriptor64(data, true) + kFollow;
    Pipe pipe(header + data + after);
    ASSERT_TRUE(pipe.stream);
    QzPtr<PushBackStream> reader = PushBackStream::create(pipe.stream.get(), 0);
    QzPtr<ZipArchiveItem> item = ZipArchiveItem::create();
    item->readLocalHeader(reader.get(), 0, 0);
    QzPtr<ZipDataSubStream> sub = ZipDataSubStream::create(reader.get(), *item);
    EXPECT_EQ(drain(sub.get(), 65536), data);
    EXPECT_TRUE(sub->isEndFound());
    // The caller reads the descriptor next, from where the window stopped.
    EXPECT_EQ(item->readDataDescriptor(reader.get(), true, nullptr), 24u);
    EXPECT_EQ(item->getCheckSum(), crcOf(data));
    EXPECT_EQ(item->getCompressSize(), data.size());
    EXPECT_EQ(rest(reader.get()), kFollow);
}

}  // namespace
