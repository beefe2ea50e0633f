#pragma once
// Shared by the entry-data tests: a writer in each output mode, entries
// added by each data writer, and the archive's entries read back from the
// bytes written, by the local-header reader and the inflater.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "archive/ArchiveContext.h"
#include "archive/model/QzArchiveIids.h"
#include "archive/options/ArchiveOptions.h"
#include "archive/options/ItemOptions.h"
#include "codec/DeflateExtractStream.h"
#include "foundation/QzSession.h"
#include "foundation/fs/FileStream.h"
#include "tests/support/ByteStream.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestText.h"
#include "zip/ZipArchiveItem.h"
#include "zip/ZipCreateArchive.h"

namespace entrydata {

enum class Mode { Direct, TempBuffer, Streamed };
// How the data reaches the writer: a seekable source (writeStatic or
// writeStaticTemp with the Store fall-back), a source that cannot seek,
// pushed by the caller (writeDynamicStart / writeDynamicEnd).
enum class Feed { Seekable, Unseekable, Pushed };

inline char const* nameOf(Mode m) {
    return m == Mode::Direct ? "direct" : m == Mode::TempBuffer ? "temp buffer" : "streamed";
}
inline char const* nameOf(Feed f) {
    return f == Feed::Seekable ? "seekable" : f == Feed::Unseekable ? "unseekable" : "pushed";
}

inline std::string textData(size_t n) {
    std::string s;
    while (s.size() < n)
        s += "line of compressible text, the same again and again\n";
    s.resize(n);
    return s;
}
inline std::string randomData(size_t n) {
    std::mt19937 gen(7);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(gen());
    return s;
}

// zlib as the independent oracle of the CRC-32.
inline uint32_t crc32Of(std::string const& b) {
    return static_cast<uint32_t>(
        ::crc32(0, reinterpret_cast<unsigned char const*>(b.data()), static_cast<uInt>(b.size())));
}

inline uint32_t le32(std::string const& b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
}
inline uint64_t le64(std::string const& b, size_t at) {
    return uint64_t{le32(b, at)} | uint64_t{le32(b, at + 4)} << 32;
}

// One writer over an output of the mode.
class Archive {
  public:
    Archive(QzSession* session, ArchiveContext* context, Mode mode, std::string const& path)
        : mode(mode), path(path) {
        options = ArchiveOptions::create(Qz_ARCHIVE_ZIP);
        if (mode == Mode::Streamed) options->setFlags(options->getFlags() | 0x80);
        if (mode == Mode::Direct) {
            output = FileStream::create(testsupport::widen(path).c_str(), Qz_FILE_READ_WRITE, 1,
                                        Qz_FILE_CREATE_ALWAYS, nullptr, nullptr, 0);
        } else {
            bytes = testsupport::ByteStream::create({}, false);
            output = QzPtr<QzStream>(bytes.get());
        }
        writer = ZipCreateArchive::create();
        writer->initialize(session, context, output.get(), options.get(), 1);
        this->context = context;
    }

    ZipArchiveItem* add(wchar_t const* name, std::string const& data, Feed feed,
                        QzItemOptions* item) {
        QzStat status(name, QzStatMask::Name | QzStatMask::Size | QzStatMask::Attributes);
        status.setAttributes(0x81A40000u);
        status.setSize(data.size());
        QzArchiveItem* added = nullptr;
        if (feed == Feed::Pushed) {
            QzPtr<QzStream> in;
            added = writer->addItemBegin(context, status, nullptr, in, item);
            EXPECT_TRUE(in);
            // In pieces, as a caller pushes.
            for (size_t at = 0; at < data.size(); at += 1000) {
                uint32_t const n = static_cast<uint32_t>(std::min<size_t>(1000, data.size() - at));
                EXPECT_EQ(in->write(data.data() + at, n), n);
            }
            writer->addItemEnd(context, true);
        } else {
            QzPtr<testsupport::ByteStream> source =
                testsupport::ByteStream::create(data, feed == Feed::Seekable);
            added = writer->addItem(context, status, nullptr, source.get(), item);
        }
        return qzQuery<ZipArchiveItem>(added);
    }

    std::string written() {
        if (bytes) return bytes->bytes();
        output->flush();
        return testsupport::readFile(path);
    }

    // Appends a central directory of the entries and the end record, as the
    // finishing step will; for the peers.
    void finishByHand(std::vector<ZipArchiveItem*> const& entries) {
        std::string dir;
        for (ZipArchiveItem* e : entries) {
            ZipArchiveItem::HeaderInfo info;
            uint32_t const n = e->getCentralHeaderSize(info, 1, 0, QZ_CP_UTF8);
            std::string header(n, '\0');
            e->writeCentralHeader(reinterpret_cast<unsigned char*>(header.data()), info);
            dir += header;
        }
        uint64_t const at = output->tell();
        std::string end("PK\x05\x06", 4);
        auto put16 = [&](uint32_t v) { end.append({char(v), char(v >> 8)}); };
        auto put32 = [&](uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
        put16(0), put16(0), put16(uint32_t(entries.size())), put16(uint32_t(entries.size()));
        put32(uint32_t(dir.size())), put32(uint32_t(at)), put16(0);
        dir += end;
        output->write(dir.data(), uint32_t(dir.size()));
        output->flush();
    }

    Mode mode;
    std::string path;
    QzPtr<ArchiveOptions> options;
    QzPtr<testsupport::ByteStream> bytes;
    QzPtr<QzStream> output;
    QzPtr<ZipCreateArchive> writer;
    ArchiveContext* context = nullptr;
};

// The content of the entry as it stands in the archive bytes: the local
// header read by our reader at the entry's offset, the data after it
// decoded. Checks the header against the entry and, for a streamed entry,
// the descriptor behind the data.
inline std::string readBack(std::string const& archive, ZipArchiveItem& entry, bool streamed) {
    QzPtr<testsupport::ByteStream> in = testsupport::ByteStream::create(archive);
    in->seek(static_cast<int64_t>(entry.getStreamOffset(0)), Qz_SEEK_BEGIN, 0);
    QzPtr<ZipArchiveItem> local = ZipArchiveItem::create();
    local->readLocalHeader(in.get(), 0, QZ_CP_UTF8);
    uint64_t const dataAt = in->tell();
    QzString name;
    local->getFullName(name, nullptr, true);
    QzString expected;
    entry.getFullName(expected, nullptr, true);
    EXPECT_EQ(std::wstring(name.c_str()), std::wstring(expected.c_str()));
    EXPECT_EQ(local->getStoredMethod(), entry.getStoredMethod());
    EXPECT_EQ(local->getVersionToExtract(), entry.getVersionToExtract());
    if (streamed) {
        EXPECT_TRUE(local->getGeneralFlags() & ZipGpFlag::DataDescriptor);
        EXPECT_EQ(local->getCheckSum(), 0u);
        // Stored data carries its length ahead; compressed data may not.
        if (entry.getStoredMethod() == 0) {
            EXPECT_EQ(local->getSize(), entry.getSize());
            EXPECT_EQ(local->getCompressSize(), entry.getCompressSize());
        }
        size_t const d = dataAt + entry.getCompressSize();
        EXPECT_EQ(le32(archive, d), 0x08074b50u);
        EXPECT_EQ(le32(archive, d + 4), entry.getCheckSum());
        EXPECT_EQ(le64(archive, d + 8), entry.getCompressSize());
        EXPECT_EQ(le64(archive, d + 16), entry.getSize());
    } else {
        EXPECT_FALSE(local->getGeneralFlags() & ZipGpFlag::DataDescriptor);
        EXPECT_EQ(local->getCheckSum(), entry.getCheckSum());
        EXPECT_EQ(local->getSize(), entry.getSize());
        EXPECT_EQ(local->getCompressSize(), entry.getCompressSize());
    }
    std::string data = archive.substr(dataAt, entry.getCompressSize());
    if (entry.getStoredMethod() == 0) return data;
    EXPECT_EQ(entry.getStoredMethod(), 8u);
    QzPtr<testsupport::ByteStream> packed = testsupport::ByteStream::create(data);
    QzPtr<DeflateExtractStream> inflate =
        DeflateExtractStream::create(packed.get(), Qz_COMPRESS_DEFLATE, true);
    std::string out;
    char buffer[4096];
    while (uint32_t n = inflate->read(buffer, sizeof buffer))
        out.append(buffer, n);
    return out;
}

}  // namespace entrydata
