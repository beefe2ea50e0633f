// Extraction of ZIP entries: the decoder chosen by method and held to the
// entry's size, the data stream of one entry, the archive stream placed at
// an entry's records, the copy into a stream, and the walk over an archive
// read in order from a pipe, over whole, damaged and cut archives.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "archive/ArchiveContext.h"
#include "codec/CompressStream.h"
#include "crypto/CrcTable.h"
#include "foundation/QzSession.h"
#include "foundation/streams/SubStream.h"
#include "tests/support/ByteStream.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/FileBytes.h"
#include "tests/support/StreamBytes.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestExtractArchive.h"
#include "tests/zip/ZipTestArchive.h"
#include "zip/ZipArchiveItem.h"
#include "zip/ZipExtractArchive.h"

namespace {

using testsupport::ByteStream;
using testsupport::codeOf;
using testsupport::readRest;
using ziptest::putLE;

// A stream that takes any amount.
QzPtr<QzStream> sink() {
    return QzPtr<QzStream>(ByteStream::create().get());
}

uint32_t crcOf(std::string const& data) {
    return qzcrc32(data.data(), static_cast<uint32_t>(data.size()), 0xFFFFFFFFu) ^ 0xFFFFFFFFu;
}

// One entry as the archive builder below writes it.
struct Spec {
    Spec(std::string n, std::string p) : name(std::move(n)), plain(std::move(p)) {}
    std::string name;
    std::string plain;   // the data as extracted
    std::string stored;  // as stored; the plain data when empty and method 0
    uint16_t method = 0;
    uint16_t flags = 0;  // general purpose; 8 writes a signed descriptor
    uint16_t version = 20;
    std::string extra;  // of both headers
    uint32_t crc() const { return crcOf(plain); }
    std::string const& data() const { return stored.empty() && method == 0 ? plain : stored; }
};

struct Built {
    std::string bytes;
    std::vector<size_t> local, central;
    size_t directory = 0, end = 0;
};

Built build(std::vector<Spec> const& specs, std::string const& comment = {}) {
    Built z;
    for (Spec const& s : specs) {
        z.local.push_back(z.bytes.size());
        bool const described = s.flags & 8;
        std::string& b = z.bytes;
        putLE(b, 0x04034b50, 4);
        putLE(b, s.version, 2);
        putLE(b, s.flags, 2);
        putLE(b, s.method, 2);
        putLE(b, 0x6000, 2);
        putLE(b, 0x5a21, 2);
        putLE(b, described ? 0 : s.crc(), 4);
        putLE(b, described ? 0 : s.data().size(), 4);
        putLE(b, described ? 0 : s.plain.size(), 4);
        putLE(b, s.name.size(), 2);
        putLE(b, s.extra.size(), 2);
        b += s.name + s.extra + s.data();
        if (described) {
            putLE(b, 0x08074b50, 4);
            putLE(b, s.crc(), 4);
            putLE(b, s.data().size(), 4);
            putLE(b, s.plain.size(), 4);
        }
    }
    z.directory = z.bytes.size();
    for (size_t i = 0; i < specs.size(); ++i) {
        Spec const& s = specs[i];
        z.central.push_back(z.bytes.size());
        std::string& h = z.bytes;
        putLE(h, 0x02014b50, 4);
        putLE(h, 0x031e, 2);
        putLE(h, s.version, 2);
        putLE(h, s.flags, 2);
        putLE(h, s.method, 2);
        putLE(h, 0x6000, 2);
        putLE(h, 0x5a21, 2);
        putLE(h, s.crc(), 4);
        putLE(h, s.data().size(), 4);
        putLE(h, s.plain.size(), 4);
        putLE(h, s.name.size(), 2);
        putLE(h, s.extra.size(), 2);
        putLE(h, 0, 6);  // comment, disk, internal attributes
        putLE(h, 0x81a40000, 4);
        putLE(h, z.local[i], 4);
        h += s.name + s.extra;
    }
    z.end = z.bytes.size();
    z.bytes += ziptest::endRecord(specs.size(), z.end - z.directory, z.directory, comment);
    return z;
}

// The data compressed by our own compressor of method.
std::string compressed(Qz_COMPRESS_METHOD method, std::string const& plain) {
    QzPtr<QzStream> out = sink();
    QzPtr<QzCompressStream> c = CompressStream::create(
        out.get(), true, QzCodecSetup{.id = method, .level = 5, .bufferSize = 0x8000});
    EXPECT_EQ(c->write(plain.data(), static_cast<uint32_t>(plain.size())), plain.size());
    c->close();
    return testsupport::readAll(out.get());
}

// The results of the ends reported, by phase.
std::vector<uint64_t> resultsOf(testsupport::RecordingListener const& l, Qz_PROGRESS phase) {
    std::vector<uint64_t> r;
    for (auto const& n : l.notices)
        if (n.kind == 'e' && n.phase == phase) r.push_back(n.value);
    return r;
}

class ZipExtractTest : public testing::Test {
  protected:
    void SetUp() override {
        session = testsupport::programSession();
        context = ArchiveContext::create(session.get());
        listener = testsupport::RecordingListener::create();
        context->addProgressListener(listener.get());
    }

    // A reader over bytes; seekable false reads them as a pipe.
    QzPtr<ZipExtractArchive> reader(std::string const& bytes, bool seekable = true) {
        ziptest::Opened o = ziptest::open(session.get(), bytes, nullptr, seekable);
        EXPECT_EQ(o.result, 0u);
        return o.reader;
    }

    ZipArchiveItem* entry(ZipExtractArchive* r, wchar_t const* name) {
        QzArchiveItem* item = r->findItem(name, QzItemKind::All);
        return qzQuery<ZipArchiveItem>(item);
    }

    // What extractToStream writes of the entry.
    std::string extracted(ZipExtractArchive* r, wchar_t const* name, unsigned int flags = 0xC) {
        QzPtr<QzStream> out = sink();
        r->extractToStream(context.get(), entry(r, name), out.get(), flags);
        return testsupport::readAll(out.get());
    }

    QzPtr<QzSession> session;
    QzPtr<ArchiveContext> context;
    QzPtr<testsupport::RecordingListener> listener;
};

// ---- decoders ------------------------------------------------------------

TEST_F(ZipExtractTest, DecoderByMethod) {
    QzPtr<ZipExtractArchive> r = reader(build({{"a", "alpha"}}).bytes);
    ZipArchiveItem* item = entry(r.get(), L"a");
    ASSERT_NE(item, nullptr);
    QzPtr<QzStream> data = sink();
    // Stored data is its own decoder.
    EXPECT_EQ(r->getDecompressStream(context.get(), data.get(), item, 4).get(), data.get());
    for (unsigned method : {2u, 3u, 4u, 5u, 7u, 11u, 13u, 15u, 17u, 96u, 99u, 200u}) {
        item->setStoredMethod(method);
        EXPECT_EQ(codeOf([&] { r->getDecompressStream(context.get(), data.get(), item, 4); }),
                  1106u)
            << method;
    }
    EXPECT_EQ(codeOf([&] { r->getDecompressStream(context.get(), nullptr, item, 4); }), 104u);
    EXPECT_EQ(codeOf([&] { r->getDecompressStream(context.get(), data.get(), nullptr, 4); }), 104u);
}

// A decoder never delivers more than the entry's size, however much its data
// expands to: either it stops there or it reports the data as wrong.
TEST_F(ZipExtractTest, EveryDecoderStopsAtTheEntrySize) {
    std::string const plain = testsupport::pattern(60000, 5);
    for (Qz_COMPRESS_METHOD method : {Qz_COMPRESS_DEFLATE, Qz_COMPRESS_DEFLATE64, Qz_COMPRESS_BZIP2,
                                      Qz_COMPRESS_LZMA, Qz_COMPRESS_PPMD}) {
        Spec s{"x", plain};
        s.method = static_cast<uint16_t>(method);
        s.stored = compressed(method, plain);
        QzPtr<ZipExtractArchive> r = reader(build({s}).bytes);
        ZipArchiveItem* item = entry(r.get(), L"x");
        ASSERT_NE(item, nullptr);
        // The whole entry comes back as it went in.
        EXPECT_EQ(extracted(r.get(), L"x", 4), plain) << method;

        item->setSize(1000);
        QzPtr<QzStream> out = sink();
        uint32_t const code = codeOf([&] {
            QzPtr<QzStream> entryData = r->extractStream(context.get(), item, 4);
            entryData->copyTo(out.get(), 1000, nullptr, nullptr);
        });
        std::string const got = testsupport::readAll(out.get());
        EXPECT_LE(got.size(), 1000u) << method;
        if (code == 0) {
            EXPECT_EQ(got, plain.substr(0, 1000)) << method;
        }
    }
}

// ---- one entry's data ------------------------------------------------------

TEST_F(ZipExtractTest, StreamsOfAnEntry) {
    Built z = build({{"a.txt", "alpha"}, {"dir/b.txt", std::string(3000, 'b')}});
    QzPtr<ZipExtractArchive> r = reader(z.bytes);
    ZipArchiveItem* b = entry(r.get(), L"dir/b.txt");
    ASSERT_NE(b, nullptr);
    // Decoded, decrypted only and raw: the same bytes for a stored entry.
    for (unsigned flags : {1u, 2u, 4u, 0xCu})
        EXPECT_EQ(extracted(r.get(), L"dir/b.txt", flags), std::string(3000, 'b')) << flags;
    EXPECT_EQ(extracted(r.get(), L"a.txt"), "alpha");
    // None of the three: an item stream without data.
    QzPtr<QzStream> none = r->extractStream(context.get(), b, 0);
    ASSERT_TRUE(none);
    EXPECT_EQ(codeOf([&] { readRest(none.get()); }), 102u);

    // Without an item only the stored bytes, that is the archive stream.
    EXPECT_TRUE(r->extractStream(context.get(), nullptr, 1));
    EXPECT_EQ(codeOf([&] { r->extractStream(context.get(), nullptr, 4); }), 104u);
    // A folder has no data.
    QzArchiveItem* dir = r->findItem(L"dir", QzItemKind::All);
    ASSERT_NE(dir, nullptr);
    EXPECT_FALSE(r->extractStream(context.get(), dir, 4));
}

TEST_F(ZipExtractTest, NewerVersionsGiveNoDataAndEncryptedEntriesNeedAPassphrase) {
    Spec newer{"new", "data"};
    newer.version = 66;
    Spec secret{"secret", "data"};
    secret.flags = 1;
    QzPtr<ZipExtractArchive> r = reader(build({newer, secret}).bytes);
    EXPECT_FALSE(r->extractStream(context.get(), entry(r.get(), L"new"), 4));
    EXPECT_EQ(resultsOf(*listener, Qz_PROGRESS_VERSION_CHECK), std::vector<uint64_t>{66});
    // The stored bytes are still there.
    EXPECT_EQ(extracted(r.get(), L"new", 1), "data");
    // An encrypted entry with nobody to ask for its passphrase: 8; its
    // stored bytes are still there.
    EXPECT_EQ(codeOf([&] { r->extractStream(context.get(), entry(r.get(), L"secret"), 4); }), 8u);
    EXPECT_EQ(extracted(r.get(), L"secret", 1), "data");
}

// A name is decoded up to its first NUL, so the driver would write
// "evil" for "evil\0.txt": such an entry is refused, its raw bytes are not.
TEST_F(ZipExtractTest, NamesWhoseBytesHoldANulAreRefused) {
    std::string unicode = std::string("\x01", 1);
    putLE(unicode, crcOf("plain.txt"), 4);
    unicode += std::string("uni\0code", 8);
    Spec inName{std::string("evil\0.txt", 9), "x"};
    Spec inPath{"plain.txt", "y"};
    inPath.extra = ziptest::extraBlock(0x7075, unicode);
    QzPtr<ZipExtractArchive> r = reader(build({inName, inPath, {"good", "z"}}).bytes);
    // What the driver would see: the names up to their NULs.
    for (wchar_t const* name : {L"evil", L"uni"}) {
        QzArchiveItem* item = r->findItem(name, QzItemKind::Files);
        ASSERT_NE(item, nullptr) << name;
        EXPECT_EQ(codeOf([&] { r->extractStream(context.get(), item, 4); }), 1010u) << name;
        EXPECT_TRUE(r->extractStream(context.get(), item, 1)) << name;
    }
    EXPECT_EQ(extracted(r.get(), L"good"), "z");
}

TEST_F(ZipExtractTest, ArchiveStreamAtTheRecordsOfAnEntry) {
    Built z = build({{"a.txt", "alpha"}, {"b.txt", "bravo"}}, "note");
    QzPtr<ZipExtractArchive> r = reader(z.bytes);
    ZipArchiveItem* b = entry(r.get(), L"b.txt");
    auto signatureAt = [&](QzArchiveItem* item, unsigned kind) {
        QzPtr<QzStream> s = r->getArchiveStream(context.get(), item, kind);
        if (!s) return uint32_t{0};
        unsigned char bytes[4] = {};
        EXPECT_EQ(s->read(bytes, 4), 4u);
        return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
               uint32_t{bytes[3]} << 24;
    };
    EXPECT_EQ(signatureAt(b, ZipRecordKind::LocalHeader), 0x04034b50u);
    QzPtr<QzStream> local = r->getArchiveStream(context.get(), b, ZipRecordKind::LocalHeader);
    EXPECT_EQ(local->tell(), z.local[1]);
    EXPECT_EQ(signatureAt(b, kZipArchiveStreamDirectory), 0x02014b50u);
    EXPECT_EQ(signatureAt(nullptr, kZipArchiveStreamDirectory), 0x02014b50u);
    EXPECT_EQ(signatureAt(nullptr, ZipRecordKind::EndRecords), 0x06054b50u);
    // No signature record: its place is the end records.
    EXPECT_EQ(signatureAt(nullptr, ZipRecordKind::SignatureRecord), 0x06054b50u);
    EXPECT_FALSE(r->getArchiveStream(context.get(), b, 0x4000));
}

TEST_F(ZipExtractTest, CopyIntoAStream) {
    QzPtr<ZipExtractArchive> r = reader(build({{"a.txt", std::string(700000, 'a')}}).bytes);
    ZipArchiveItem* a = entry(r.get(), L"a.txt");
    // No target and no verifying copy: nothing is read.
    EXPECT_EQ(r->extractToStream(context.get(), a, nullptr, 4), 0u);
    EXPECT_TRUE(listener->notices.empty());
    EXPECT_EQ(codeOf([&] { r->extractToStream(context.get(), nullptr, nullptr, 4); }), 104u);
    // With progress: phase 5 up to the size.
    QzPtr<QzStream> out = sink();
    EXPECT_EQ(r->extractToStream(context.get(), a, out.get(), 0x100C), 700000u);
    uint64_t total = 0;
    for (auto const& n : listener->notices)
        if (n.kind == 'b' && n.phase == Qz_PROGRESS_EXTRACT) total = n.value;
    EXPECT_EQ(total, 700000u);
    EXPECT_EQ(resultsOf(*listener, Qz_PROGRESS_EXTRACT), std::vector<uint64_t>{0});
}

TEST_F(ZipExtractTest, DamagedEntriesEndInTheirCodes) {
    struct Case {
        char const* what;
        std::string (*damage)(Built const&);
        uint32_t code;
    } const cases[] = {
        {"bad local signature",
         [](Built const& z) {
             std::string b = z.bytes;
             b[z.local[1]] = 'X';
             return b;
         },
         1101},
        {"local flags disagree",
         [](Built const& z) {
             std::string b = z.bytes;
             b[z.local[1] + 6] = 1;
             return b;
         },
         1101},
        {"no decoder for method 7",
         [](Built const& z) {
             std::string b = z.bytes;
             b[z.central[1] + 10] = 7;
             b[z.local[1] + 8] = 7;
             return b;
         },
         1106},
        {"local method disagrees",
         [](Built const& z) {
             std::string b = z.bytes;
             b[z.local[1] + 8] ^= 8;
             return b;
         },
         1101},
        {"local CRC disagrees",
         [](Built const& z) {
             std::string b = z.bytes;
             b[z.local[1] + 14] ^= 0x55;
             return b;
         },
         1101},
        {"local compressed size disagrees",
         [](Built const& z) {
             std::string b = z.bytes;
             b[z.local[1] + 18] ^= 0x01;
             return b;
         },
         1101},
        {"deflate data that is none",
         [](Built const& z) {
             std::string b = z.bytes;
             b[z.central[1] + 10] = 8;
             b[z.local[1] + 8] = 8;
             b.replace(z.local[1] + 30 + 5, 4, "\xff\xff\xff\xff");
             return b;
         },
         0},
    };
    Built const z = build({{"a.txt", "alpha"}, {"b.bin", testsupport::pattern(500, 2)}});
    for (Case const& c : cases) {
        QzPtr<ZipExtractArchive> r = reader(c.damage(z));
        QzPtr<QzStream> out = sink();
        uint32_t const code = codeOf(
            [&] { r->extractToStream(context.get(), entry(r.get(), L"b.bin"), out.get(), 0xC); });
        if (c.code)
            EXPECT_EQ(code, c.code) << c.what;
        else
            EXPECT_TRUE(code >= 400 && code < 410) << c.what << ": " << code;
        // The other entry is not touched by the damage.
        EXPECT_EQ(extracted(r.get(), L"a.txt"), "alpha") << c.what;
    }
}

// ---- the walk over a pipe ---------------------------------------------------

// Records the callback's stages and answers as told; stage 1 hands out a
// memory stream per entry.
struct Walk {
    unsigned int answerBegin = 0;
    std::wstring stopAt;  // answer 3 here
    std::wstring abortAt;
    std::vector<std::wstring> begun;
    std::vector<std::pair<std::wstring, std::string>> written;
    std::vector<unsigned int> endValues;
    std::vector<QzPtr<QzStream>> outputs;

    static unsigned int callback(QzArchiveContext*, QzArchiveItem* item, unsigned int stage,
                                 QzPtr<QzStream>& target, unsigned int value, void* data) {
        auto* self = static_cast<Walk*>(data);
        QzString name;
        item->getFullName(name, nullptr, true);
        std::wstring const n(name.c_str());
        switch (stage) {
            case 0:
                self->begun.push_back(n);
                if (n == self->stopAt) return 3;
                if (n == self->abortAt) return 4;
                return self->answerBegin;
            case 1:
                target = sink();
                self->outputs.push_back(target);
                return 0;
            default:
                self->endValues.push_back(value);
                if (target) self->written.push_back({n, testsupport::readAll(target.get())});
                return 0;
        }
    }
};

class ZipWalkTest : public ZipExtractTest {
  protected:
    // Walks bytes as a pipe: the count, or the code thrown (as count + 1e6).
    uint64_t walk(std::string const& bytes, Walk& w, QzPtr<ZipExtractArchive>* kept = nullptr) {
        QzPtr<ZipExtractArchive> r = reader(bytes, false);
        if (kept) *kept = r;
        try {
            return r->extractArchive(context.get(), &Walk::callback, &w, 0xE);
        } catch (QzException const& e) {
            return 1000000 + e.code;
        }
    }
};

TEST_F(ZipWalkTest, EntriesComeFromTheirLocalHeaders) {
    Spec described{"stored.bin", testsupport::pattern(5000, 9)};
    described.flags = 8;
    // Stored data holding what looks like its own descriptor, at a place
    // where only the size agrees.
    std::string lookalike = "head";
    putLE(lookalike, 0x08074b50, 4);
    putLE(lookalike, 0, 4);
    putLE(lookalike, 4, 4);
    putLE(lookalike, 4, 4);
    lookalike += "tail";
    Spec tricky{"tricky", lookalike};
    tricky.flags = 8;
    Spec deflated{"deflated.txt", testsupport::pattern(20000, 1)};
    deflated.method = 8;
    deflated.flags = 8;
    deflated.stored = compressed(Qz_COMPRESS_DEFLATE, deflated.plain);
    Built z = build({{"a.txt", "alpha"}, described, tricky, deflated, {"d/", ""}}, "the comment");
    Walk w;
    QzPtr<ZipExtractArchive> r;
    EXPECT_EQ(walk(z.bytes, w, &r), 5u);
    // The folder's stream stays empty.
    ASSERT_EQ(w.written.size(), 5u);
    EXPECT_EQ(w.written[4].second, "");
    EXPECT_EQ(w.written[0].second, "alpha");
    EXPECT_EQ(w.written[1].second, described.plain);
    EXPECT_EQ(w.written[2].second, lookalike);
    EXPECT_EQ(w.written[3].second, deflated.plain);
    EXPECT_EQ(w.endValues, (std::vector<unsigned int>{0, 0, 0, 0, 0}));
    // Every entry met stays in the tree; the end record gave the comment.
    EXPECT_EQ(r->itemCount(QzItemKind::All, true), 5u);
    EXPECT_EQ(std::wstring(r->getComment()), L"the comment");
}

TEST_F(ZipWalkTest, CallbackAnswers) {
    Spec described{"two", testsupport::pattern(3000, 4)};
    described.flags = 8;
    Built z = build({{"one", "1"}, described, {"three", "3"}, {"four", "4"}});
    {
        // Skipped entries, with a descriptor too, are passed over.
        Walk w;
        w.answerBegin = 1;
        EXPECT_EQ(walk(z.bytes, w), 0u);
        EXPECT_EQ(w.begun.size(), 4u);
        EXPECT_TRUE(w.written.empty());
    }
    {
        Walk w;
        w.stopAt = L"three";
        EXPECT_EQ(walk(z.bytes, w), 2u);
        EXPECT_EQ(w.begun.size(), 3u);
    }
    {
        Walk w;
        w.abortAt = L"two";
        EXPECT_EQ(walk(z.bytes, w), 1000004u);
    }
}

TEST_F(ZipWalkTest, GarbageBetweenEntriesIsPassedOver) {
    Built z = build({{"one", "first"}, {"two", "second"}});
    for (std::string junk : {std::string("x"), std::string("PK"), std::string("zPKz"),
                             std::string("PKPK\x07\x08", 6), std::string(1000, 'P')}) {
        std::string bytes = z.bytes;
        bytes.insert(z.local[1], junk);
        Walk w;
        EXPECT_EQ(walk(bytes, w), 2u) << junk;
        ASSERT_EQ(w.written.size(), 2u) << junk;
        EXPECT_EQ(w.written[1].second, "second") << junk;
    }
}

TEST_F(ZipWalkTest, CutAndDamagedArchivesEndInTheirCodes) {
    Spec described{"two", testsupport::pattern(3000, 4)};
    described.flags = 8;
    Built const z = build({{"one", "first"}, described, {"three", "third"}});
    // Cut at every record boundary and inside each record.
    struct Cut {
        size_t at;
        uint32_t code;
    };
    std::vector<Cut> cuts = {
        {0, 1112},           {z.local[0] + 10, 1101},           {z.local[0] + 30 + 3 + 2, 1112},
        {z.local[1], 1112},  {z.local[1] + 30 + 3 + 100, 1112}, {z.local[2], 1112},
        {z.directory, 1112}, {z.central[1] + 20, 1102},         {z.end, 1112},
        {z.end + 10, 1103}};
    for (Cut const& c : cuts) {
        Walk w;
        EXPECT_EQ(walk(z.bytes.substr(0, c.at), w), 1000000u + c.code) << c.at;
    }
    // Masked local values cannot be walked.
    std::string masked = z.bytes;
    masked[z.local[1] + 7] = 0x20;
    Walk w;
    EXPECT_EQ(walk(masked, w), 1001113u);
    EXPECT_EQ(w.written.size(), 1u);
}

// An entry whose data fails its check ends itself, not the walk: its
// callback is given the failure (so that nothing of it is kept), and the
// entries behind it come as they are, behind a descriptor too.
TEST_F(ZipWalkTest, AnEntryFailingItsCheckEndsItselfNotTheWalk) {
    Spec described{"two", testsupport::pattern(3000, 4)};
    described.method = 8;
    described.flags = 8;
    described.stored = compressed(Qz_COMPRESS_DEFLATE, described.plain);
    Built const z = build({{"one", "first"}, described, {"three", "third"}});
    size_t const descriptor = z.bytes.find(std::string("PK\x07\x08", 4));
    ASSERT_NE(descriptor, std::string::npos);
    struct Case {
        char const* what;
        size_t flipped;  // the byte flipped
        std::vector<unsigned int> endValues;
    } const cases[] = {
        {"a data byte of a sized entry", z.local[0] + 30 + 3 + 2, {1002, 0, 0}},
        {"the CRC in a descriptor", descriptor + 4, {0, 1002, 0}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = z.bytes;
        bytes[c.flipped] ^= 0x01;
        Walk w;
        EXPECT_EQ(walk(bytes, w), 2u);
        EXPECT_EQ(w.endValues, c.endValues);
        ASSERT_EQ(w.written.size(), 3u);
        EXPECT_EQ(w.written[2].second, "third");
    }
}

TEST_F(ZipWalkTest, ALocalNameHoldingANulIsReportedAndSkipped) {
    Built z = build({{std::string("evil\0../x", 9), "bad"}, {"good", "ok"}});
    Walk w;
    EXPECT_EQ(walk(z.bytes, w), 1u);
    ASSERT_EQ(w.written.size(), 1u);
    EXPECT_EQ(w.written[0].first, L"good");
    EXPECT_EQ(resultsOf(*listener, Qz_PROGRESS_INVALID_ITEM_NAME), std::vector<uint64_t>{1010});
}

}  // namespace
