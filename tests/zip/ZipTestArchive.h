#pragma once
// Small ZIP archives laid out byte by byte for the reader's tests: stored
// entries with their local headers, the central directory and the end
// records, and where each record starts, so that tests can cut, flip or
// move them.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "archive/ArchiveContext.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzString.h"
#include "tests/support/ByteStream.h"
#include "zip/ZipExtractArchive.h"

namespace ziptest {

inline void putLE(std::string& out, uint64_t value, int width) {
    for (int i = 0; i < width; ++i)
        out.push_back(static_cast<char>(value >> (8 * i)));
}

// One extra block of a header.
inline std::string extraBlock(uint16_t id, std::string const& data) {
    std::string block;
    putLE(block, id, 2);
    putLE(block, data.size(), 2);
    return block + data;
}

struct Entry {
    Entry(std::string n, std::string d, std::string extra = {}, uint32_t c = 0x12345678)
        : name(std::move(n)), data(std::move(d)), centralExtra(std::move(extra)), crc(c) {}
    std::string name;
    std::string data;
    std::string centralExtra;  // extra field of the central header only
    std::string localExtra;    // extra field of the local header only
    uint32_t crc = 0x12345678;
    uint16_t generalFlags = 0;
    uint16_t versionNeeded = 10;
    uint16_t madeBy = 0x031e;  // Unix, 3.0
    uint16_t internalAttributes = 0;
    uint32_t externalAttributes = 0x81a40000;  // -rw-r--r--
    std::string comment;                       // of the central header
};

struct Layout {
    std::string bytes;
    std::vector<size_t> local;    // start of each local header
    std::vector<size_t> central;  // start of each central header
    size_t directory = 0;         // start of the central directory
    size_t end = 0;               // start of the end record
};

inline std::string centralHeader(Entry const& e, uint64_t localOffset) {
    std::string h;
    putLE(h, 0x02014b50, 4);
    putLE(h, e.madeBy, 2);
    putLE(h, e.versionNeeded, 2);
    putLE(h, e.generalFlags, 2);
    putLE(h, 0, 2);  // stored
    putLE(h, 0x6000, 2);
    putLE(h, 0x5a21, 2);  // 2025-01-01 12:00
    putLE(h, e.crc, 4);
    putLE(h, e.data.size(), 4);
    putLE(h, e.data.size(), 4);
    putLE(h, e.name.size(), 2);
    putLE(h, e.centralExtra.size(), 2);
    putLE(h, e.comment.size(), 2);
    putLE(h, 0, 2);  // disk
    putLE(h, e.internalAttributes, 2);
    putLE(h, e.externalAttributes, 4);
    putLE(h, localOffset, 4);
    return h + e.name + e.centralExtra + e.comment;
}

inline std::string endRecord(uint64_t count, uint64_t size, uint64_t offset,
                             std::string const& comment = {}) {
    std::string r;
    putLE(r, 0x06054b50, 4);
    putLE(r, 0, 2);
    putLE(r, 0, 2);
    putLE(r, count, 2);
    putLE(r, count, 2);
    putLE(r, size, 4);
    putLE(r, offset, 4);
    putLE(r, comment.size(), 2);
    return r + comment;
}

// Stored entries, their directory and an end record with the comment.
inline Layout build(std::vector<Entry> const& entries, std::string const& comment = {}) {
    Layout z;
    for (Entry const& e : entries) {
        z.local.push_back(z.bytes.size());
        std::string& b = z.bytes;
        putLE(b, 0x04034b50, 4);
        putLE(b, e.versionNeeded, 2);
        putLE(b, e.generalFlags, 2);
        putLE(b, 0, 2);
        putLE(b, 0x6000, 2);
        putLE(b, 0x5a21, 2);
        putLE(b, e.crc, 4);
        putLE(b, e.data.size(), 4);
        putLE(b, e.data.size(), 4);
        putLE(b, e.name.size(), 2);
        putLE(b, e.localExtra.size(), 2);
        b += e.name + e.localExtra + e.data;
    }
    z.directory = z.bytes.size();
    for (size_t i = 0; i < entries.size(); ++i) {
        z.central.push_back(z.bytes.size());
        z.bytes += centralHeader(entries[i], z.local[i]);
    }
    z.end = z.bytes.size();
    z.bytes += endRecord(entries.size(), z.end - z.directory, z.directory, comment);
    return z;
}

// Three small entries.
inline std::vector<Entry> threeEntries() {
    return {{"a.txt", "alpha", {}, 0x11111111},
            {"dir/b.txt", "bravo!", {}, 0x22222222},
            {"c.bin", std::string(300, 'c'), {}, 0x33333333}};
}

// ZIP64 end record and locator in front of the classic record.
inline std::string zip64Tail(uint64_t count, uint64_t size, uint64_t offset, uint64_t at,
                             uint16_t versionNeeded = 45, std::string const& v2 = {}) {
    std::string body;
    putLE(body, 45, 2);
    putLE(body, versionNeeded, 2);
    putLE(body, 0, 4);
    putLE(body, 0, 4);
    putLE(body, count, 8);
    putLE(body, count, 8);
    putLE(body, size, 8);
    putLE(body, offset, 8);
    body += v2;
    std::string r;
    putLE(r, 0x06064b50, 4);
    putLE(r, body.size(), 8);
    r += body;
    putLE(r, 0x07064b50, 4);
    putLE(r, 0, 4);
    putLE(r, at, 8);
    putLE(r, 1, 4);
    return r + endRecord(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
}

// The version 2 fields: method, sizes, encryption, hash.
inline std::string v2Fields(uint16_t method, uint64_t compressed, uint64_t normal,
                            uint16_t algorithm = 0) {
    std::string f;
    putLE(f, method, 2);
    putLE(f, compressed, 8);
    putLE(f, normal, 8);
    putLE(f, algorithm, 2);
    putLE(f, algorithm ? 256 : 0, 2);
    putLE(f, 0, 2);
    putLE(f, 0, 2);  // no hash
    putLE(f, 0, 2);
    return f;
}

// A reader over bytes through the factory's steps (create, initialize,
// initializeStream, loadDirectory unless sequential). result: 0 loaded,
// 1009 no end record (as the factory reports it), else the code thrown.
struct Opened {
    QzPtr<ZipExtractArchive> reader;
    QzPtr<testsupport::ByteStream> stream;
    uint32_t result = 0;
};

inline Opened open(QzSession* session, std::string const& bytes,
                   QzArchiveContext* context = nullptr, bool seekable = true) {
    Opened o;
    o.reader = ZipExtractArchive::create();
    o.stream = testsupport::ByteStream::create(bytes, seekable);
    try {
        o.reader->initialize(session, nullptr, nullptr, nullptr, nullptr);
        o.reader->initializeStream(o.stream.get());
        if (!(o.reader->getArchiveFlags() & QzArchiveFlag::Sequential) &&
            !o.reader->loadDirectory(context))
            o.result = 1009;
    } catch (QzException const& e) {
        o.result = e.code;
    }
    return o;
}

inline std::wstring wide(std::string const& s) {
    return std::wstring(s.begin(), s.end());
}

}  // namespace ziptest
