#pragma once
// Small ARJ, LHA and BinHex files built byte by byte for the readers'
// tests (checksums computed here, independently of the readers), and a
// reader opened over bytes with what its extraction reports.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "archive/extract/ExtractArchive.h"
#include "archive/extract/ExtractArchiveItemStream.h"
#include "crypto/CrcTable.h"
#include "foundation/QzArchiveContext.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzException.h"
#include "tests/codec/CodecTestSupport.h"
#include "tests/support/ByteStream.h"
#include "tests/support/TestExtractArchive.h"
#include "tests/support/TestText.h"

namespace oldfmt {

using Bytes = std::string;

inline void le16(Bytes& b, uint32_t v) {
    b += static_cast<char>(v & 0xFF);
    b += static_cast<char>((v >> 8) & 0xFF);
}
inline void le32(Bytes& b, uint32_t v) {
    le16(b, v & 0xFFFF);
    le16(b, v >> 16);
}
// Text, records and noise of the codec tests' mix.
inline std::string mixedText(size_t size, uint64_t seed) {
    codectest::Bytes const data = codectest::makeMix(size, seed);
    return std::string(data.begin(), data.end());
}

inline uint32_t crc32Of(Bytes const& b) {
    return qzcrc32(b.data(), static_cast<uint32_t>(b.size()), 0xFFFFFFFFu) ^ 0xFFFFFFFFu;
}
// CRC-16/ARC, as LHA keeps it.
inline uint16_t crc16Of(Bytes const& b) {
    uint16_t crc = 0;
    for (unsigned char c : b) {
        crc ^= c;
        for (int i = 0; i < 8; ++i)
            crc = static_cast<uint16_t>((crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1);
    }
    return crc;
}

// ---- ARJ ------------------------------------------------------------------

struct ArjEntry {
    std::string name{};
    Bytes data{};  // stored bytes (method 0) or compressed ones
    uint8_t method = 0;
    uint8_t host = 2;  // UNIX
    uint8_t flags = 0;
    uint8_t fileType = 0;
    uint16_t mode = 0x1000 | 0644;  // ARJ's regular kind and the permissions
    uint32_t time = 1000000000;
    int64_t originalSize = -1;  // -1: the size of data
    int64_t crc = -1;           // -1: the CRC-32 of data
    std::vector<Bytes> extended{};
};

// One header: id, size, basic header, its CRC, the extended headers, 0.
inline Bytes arjHeader(ArjEntry const& e) {
    Bytes basic;
    basic += static_cast<char>(30);
    basic += static_cast<char>(11);
    basic += static_cast<char>(1);
    basic += static_cast<char>(e.host);
    basic += static_cast<char>(e.flags);
    basic += static_cast<char>(e.method);
    basic += static_cast<char>(e.fileType);
    basic += '\0';
    le32(basic, e.time);
    le32(basic, static_cast<uint32_t>(e.data.size()));
    le32(basic, e.originalSize < 0 ? static_cast<uint32_t>(e.data.size())
                                   : static_cast<uint32_t>(e.originalSize));
    le32(basic, e.crc < 0 ? crc32Of(e.data) : static_cast<uint32_t>(e.crc));
    le16(basic, 0);
    le16(basic, e.mode);
    le16(basic, 0);
    basic += e.name;
    basic += '\0';
    basic += '\0';  // no comment
    Bytes h = "\x60\xEA";
    le16(h, static_cast<uint32_t>(basic.size()));
    h += basic;
    le32(h, crc32Of(basic));
    for (Bytes const& ext : e.extended) {
        le16(h, static_cast<uint32_t>(ext.size()));
        h += ext;
        le32(h, crc32Of(ext));
    }
    le16(h, 0);
    return h;
}

// A main header (flags: 0x04 when a volume follows), the entries with
// their data, and the end marker.
inline Bytes arjArchive(std::vector<ArjEntry> const& entries, uint8_t mainFlags = 0,
                        bool endMarker = true) {
    ArjEntry main;
    main.name = "test.arj";
    main.fileType = 2;
    main.flags = mainFlags;
    main.mode = 0;
    Bytes out = arjHeader(main);
    for (ArjEntry const& e : entries)
        out += arjHeader(e) + e.data;
    if (endMarker) out += Bytes("\x60\xEA\0\0", 4);
    return out;
}

// ---- LHA ------------------------------------------------------------------

struct LhaEntry {
    int level = 2;
    std::string method = "-lh0-";
    std::string name;  // levels 0 and 1: the base name
    Bytes data;
    int64_t originalSize = -1;
    uint32_t time = 0x4A6C3A00;  // level 2: UNIX time; else MS-DOS time and date
    uint8_t attributes = 0x20;
    char os = 'U';
    Bytes level0Extension;        // level 0: after the CRC
    std::vector<Bytes> extended;  // levels 1 and 2: type byte and data each
    int64_t dataCrc = -1;
    bool withHeaderCrc = true;  // level 2: an extended header 0x00 with the header's CRC
};

inline Bytes lhaHeader(LhaEntry const& e) {
    uint32_t const size = e.originalSize < 0 ? static_cast<uint32_t>(e.data.size())
                                             : static_cast<uint32_t>(e.originalSize);
    uint16_t const crc = e.dataCrc < 0 ? crc16Of(e.data) : static_cast<uint16_t>(e.dataCrc);
    std::vector<Bytes> extended = e.extended;
    if (e.level == 2 && e.withHeaderCrc) extended.insert(extended.begin(), Bytes("\0\0\0", 3));
    // Each header's size field stands at the end of the one before it.
    std::vector<uint32_t> lengths;
    for (Bytes const& ext : extended)
        lengths.push_back(static_cast<uint32_t>(ext.size() + 2));
    Bytes linked;
    for (size_t i = 0; i < extended.size(); ++i) {
        linked += extended[i];
        le16(linked, i + 1 < extended.size() ? lengths[i + 1] : 0);
    }
    uint32_t const firstSize = extended.empty() ? 0 : lengths[0];
    uint32_t chainBytes = 0;
    for (uint32_t l : lengths)
        chainBytes += l;

    Bytes h(2, '\0');
    h += e.method;
    le32(h, static_cast<uint32_t>(e.data.size()) + (e.level == 1 ? chainBytes : 0));
    le32(h, size);
    le32(h, e.time);
    h += static_cast<char>(e.level == 0 ? e.attributes : 0x20);
    h += static_cast<char>(e.level);
    if (e.level <= 1) {
        h += static_cast<char>(e.name.size());
        h += e.name;
        le16(h, crc);
        if (e.level == 0) {
            h += e.level0Extension;
        } else {
            h += e.os;
            le16(h, firstSize);
        }
        h[0] = static_cast<char>(h.size() - 2);
        unsigned sum = 0;
        for (size_t i = 2; i < h.size(); ++i)
            sum += static_cast<unsigned char>(h[i]);
        h[1] = static_cast<char>(sum & 0xFF);
        return h + linked + e.data;
    }
    le16(h, crc);
    h += e.os;
    le16(h, firstSize);
    Bytes whole = h + linked;
    whole[0] = static_cast<char>(whole.size() & 0xFF);
    whole[1] = static_cast<char>(whole.size() >> 8);
    if (e.withHeaderCrc) {
        uint16_t const headerCrc = crc16Of(whole);
        whole[26 + 1] = static_cast<char>(headerCrc & 0xFF);
        whole[26 + 2] = static_cast<char>(headerCrc >> 8);
    }
    return whole + e.data;
}

inline Bytes lhaArchive(std::vector<LhaEntry> const& entries, bool endByte = true) {
    Bytes out;
    for (LhaEntry const& e : entries)
        out += lhaHeader(e);
    if (endByte) out += '\0';
    return out;
}

// An extended header: type and data.
inline Bytes ext(uint8_t type, Bytes const& data) {
    return Bytes(1, static_cast<char>(type)) + data;
}

// ---- BinHex -----------------------------------------------------------------

inline uint16_t xmodem(Bytes const& b) {
    uint16_t crc = 0;
    for (unsigned char c : b) {
        crc ^= static_cast<uint16_t>(c << 8);
        for (int i = 0; i < 8; ++i)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

inline void be16(Bytes& b, uint32_t v) {
    b += static_cast<char>((v >> 8) & 0xFF);
    b += static_cast<char>(v & 0xFF);
}
inline void be32(Bytes& b, uint32_t v) {
    be16(b, v >> 16);
    be16(b, v & 0xFFFF);
}

// The expanded bytes of a BinHex file: header, data fork, resource fork,
// each with its CRC (dataCrcDelta and headerCrcDelta spoil them).
inline Bytes binhexBody(std::string const& name, Bytes const& data, Bytes const& resource,
                        uint16_t headerCrcDelta = 0, uint16_t dataCrcDelta = 0) {
    Bytes header(1, static_cast<char>(name.size()));
    header += name;
    header += '\0';
    header += "TEXTttxt";
    be16(header, 0);
    be32(header, static_cast<uint32_t>(data.size()));
    be32(header, static_cast<uint32_t>(resource.size()));
    Bytes out = header;
    be16(out, xmodem(header) ^ headerCrcDelta);
    out += data;
    be16(out, xmodem(data) ^ dataCrcDelta);
    out += resource;
    be16(out, xmodem(resource));
    return out;
}

// Run-length coding: runs of 4 or more, and every 0x90 as 0x90 0x00.
inline Bytes runLengthCode(Bytes const& in) {
    Bytes out;
    for (size_t i = 0; i < in.size();) {
        char const c = in[i];
        size_t n = 1;
        while (i + n < in.size() && in[i + n] == c && n < 255)
            ++n;
        out += c;
        if (static_cast<unsigned char>(c) == 0x90) out += '\0';
        if (n >= 4) {
            out += '\x90';
            out += static_cast<char>(n);
        } else {
            for (size_t k = 1; k < n; ++k) {
                out += c;
                if (static_cast<unsigned char>(c) == 0x90) out += '\0';
            }
        }
        i += n;
    }
    return out;
}

// The six-bit characters in lines of 64, between ":" and ":".
inline std::string binhexText(Bytes const& coded) {
    static char const kAlphabet[] =
        "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
    std::string chars;
    for (size_t i = 0; i < coded.size(); i += 3) {
        uint32_t group = 0;
        for (size_t k = 0; k < 3; ++k)
            group =
                group << 8 | (i + k < coded.size() ? static_cast<unsigned char>(coded[i + k]) : 0);
        size_t const count = coded.size() - i >= 3 ? 4 : coded.size() - i + 1;
        for (size_t k = 0; k < count; ++k)
            chars += kAlphabet[(group >> (18 - 6 * k)) & 0x3F];
    }
    std::string text = ":";
    size_t column = 1;
    for (char c : chars) {
        text += c;
        if (++column == 64) {
            text += '\n';
            column = 0;
        }
    }
    return text + ":\n";
}

inline std::string const kBinHexBanner = "(This file must be converted with BinHex 4.0)";

// ---- a reader over bytes ----------------------------------------------------

// A reader opened over bytes through initialize, initializeStream and
// loadDirectory, with a context whose listener records the notices.
class OpenedReader {
  public:
    OpenedReader(QzPtr<ExtractArchive> made, QzPtr<QzStream> input)
        : reader(std::move(made)), stream(std::move(input)) {
        session = qzCreateSession(nullptr);
        context = qzCreateArchiveContext(session.get());
        listener = testsupport::RecordingListener::create();
        context->addProgressListener(listener.get());
        reader->initialize(session.get(), nullptr, nullptr, nullptr, nullptr);
        reader->initializeStream(stream.get());
    }

    static OpenedReader over(QzPtr<ExtractArchive> made, Bytes const& bytes) {
        return OpenedReader(std::move(made),
                            QzPtr<QzStream>(testsupport::ByteStream::create(bytes).get()));
    }

    // loadDirectory's answer, or the code it threw (as 1000000 + code).
    uint32_t load() {
        try {
            return reader->loadDirectory(context.get()) ? 0 : 1;
        } catch (QzException const& e) {
            return 1000000 + e.code;
        }
    }

    struct Extracted {
        uint32_t code = 0;     // a QzException's code, else 0
        uint32_t check = ~0u;  // the result of phase 18, ~0 when none came
        std::string bytes;
    };
    Extracted extract(QzArchiveItem* item, unsigned int flags = 0x0C) {
        Extracted out;
        listener->notices.clear();
        QzPtr<testsupport::ByteStream> target = testsupport::ByteStream::create();
        try {
            QzPtr<QzStream> const source =
                reader->extractStream(context.get(), item, flags | QzExtractFlag::Checked);
            if (source) source->copyTo(target.get(), ~uint64_t{0}, nullptr, nullptr);
        } catch (QzException const& e) {
            out.code = e.code;
        }
        for (auto const& n : listener->notices)
            if (n.kind == 'e' && n.phase == Qz_PROGRESS_CHECKSUM) out.check = n.value;
        out.bytes = target->bytes();
        return out;
    }

    // The entry of a compressing method (id 255) gives plain back, its check
    // passed.
    void expectDecoded(wchar_t const* name, std::string const& plain) {
        SCOPED_TRACE(testsupport::narrow(name));
        QzArchiveItem* const item = find(name);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->getCompressMethodID(), 255);
        Extracted const out = extract(item);
        EXPECT_EQ(out.code, 0u);
        EXPECT_EQ(out.check, 0u);
        EXPECT_TRUE(out.bytes == plain);
    }

    // Every entry's full name, in the tree's order (sorted by name).
    std::vector<std::wstring> names() {
        std::vector<std::wstring> out;
        QzPtr<QzIterator> items = reader->itemIterator(QzItemKind::All, true, Qz_ITEM_SORT_NONE, 0);
        while (QzArchiveItem* item = items->next()) {
            QzString full;
            item->getFullName(full, nullptr, true);
            out.emplace_back(full.c_str() ? full.c_str() : L"");
        }
        return out;
    }
    QzArchiveItem* find(wchar_t const* path) { return reader->findItem(path, QzItemKind::All); }

    QzPtr<ExtractArchive> reader;
    QzPtr<QzStream> stream;
    QzSessionPtr session;
    QzPtr<QzArchiveContext> context;
    QzPtr<testsupport::RecordingListener> listener;
};

}  // namespace oldfmt
