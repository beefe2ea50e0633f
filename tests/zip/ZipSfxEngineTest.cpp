// The engines of the stub library: the engine record read from an item's
// comment, the platform from its name, the unscrambling and stamping of a
// stub, and the stub written from an item of a library archive laid out
// here, refused when it is damaged or was scrambled wrongly.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "archive/ArchiveContext.h"
#include "archive/model/ArchiveRootFolder.h"
#include "archive/options/ArchiveOptions.h"
#include "crypto/CrcTable.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/object/QzErrors.h"
#include "tests/support/ByteStream.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/SfxStubScramble.h"
#include "tests/support/TestEnvironment.h"
#include "tests/zip/ZipTestArchive.h"
#include "zip/ZipCreateArchive.h"
#include "zip/ZipSfxEngine.h"
#include "zip/ZipSfxOptions.h"

namespace {

using testsupport::ByteStream;
using testsupport::codeOf;
using testsupport::scrambledStub;

uint32_t crcOf(std::string const& data) {
    return ~qzcrc32(data.data(), static_cast<uint32_t>(data.size()), 0xFFFFFFFFu);
}

// An ELF header of 64 bytes and a body of n - 64 pattern bytes.
std::string elfStub(size_t n) {
    std::string stub(
        "\x7f"
        "ELF\x02\x01\x01",
        7);
    stub.resize(64, '\0');
    stub[18] = 62;  // x86-64
    while (stub.size() < n)
        stub.push_back(static_cast<char>(stub.size() * 7 + 1));
    stub.resize(n);
    return stub;
}

std::string withMarker(std::string stub, size_t offset) {
    stub.replace(offset, 4, "PK00");
    return stub;
}

class ZipSfxEngineTest : public testing::Test {
  protected:
    void SetUp() override {
        session = testsupport::programSession();
        context = ArchiveContext::create(session.get());
    }

    // A library of one stored item; its comment is set on the item as
    // loaded.
    QzPtr<ZipSfxEngine> engineOf(std::string const& name, std::string const& stored,
                                 wchar_t const* comment, uint32_t crc) {
        ziptest::Layout const layout = ziptest::build({{name, stored, {}, crc}});
        opened = ziptest::open(session.get(), layout.bytes, context.get());
        EXPECT_EQ(opened.result, 0u);
        QzArchiveItem* item = opened.reader->findItem(qzfs::wide(name).c_str(), QzItemKind::Files);
        EXPECT_NE(item, nullptr);
        if (!item) return {};
        if (comment) qzQuery<QzArchiveItemUpdate>(item)->setComment(comment);
        return ZipSfxEngine::create(context.get(), opened.reader.get(), item);
    }
    QzPtr<ZipSfxEngine> engineOf(std::string const& name, std::string const& stored,
                                 wchar_t const* comment = L"Stub|1|1|1|x86|") {
        return engineOf(name, stored, comment, crcOf(stored));
    }

    QzPtr<QzSession> session;
    QzPtr<ArchiveContext> context;
    ziptest::Opened opened;
};

TEST_F(ZipSfxEngineTest, TheEngineRecordIsReadFromTheComment) {
    struct Row {
        wchar_t const* comment;
        char const* name;
        std::wstring description;
        uint32_t id, version, flags;
        std::wstring platform;
        uint32_t code;
    };
    Row const rows[] = {
        {L"Console|1A|3|1|x86|", "TEST", L"Console", 0x1A, 3, 1, L"x86", 0},
        {L"Console|1A|3|1|x86", "TEST", L"Console", 0x1A, 3, 1, L"", 0},
        {L"Console|1A|3|0|x86|", "TEST", L"Console", 0x1A, 3, 0, L"", 0},
        {L"Console|1A|3|1|x86|more|fields|", "TEST", L"Console", 0x1A, 3, 1, L"x86", 0},
        {L"D| 1f| 7|zz|", "TEST", L"D", 0x1F, 7, 0, L"", 0},
        {L"Only|", "TEST", L"Only", 0, 0, 0, L"", 0},
        {nullptr, "TEST", L"", 0, 0, 0, L"", 0},
        {L"Console|1A|3|1|x86|", "LNX2X_X86_CONSOLE", L"Console", 0x80001A, 3, 1, L"x86", 0x80},
        {L"G|5|1|0|", "WIN32_X86_GUI", L"G", 0x10005, 1, 0xfff3, L"", 0x1},
        {L"G|10005|1|0|", "WIN32_X86_GUI", L"G", 0x10005, 1, 0, L"", 0x1},
        {L"C|2|1|16|", "WIN32_X86_CON", L"C", 0x10002, 1, 0x1233 | 16, L"", 0x1},
        {L"A|1|1|0|", "AIX5X", L"A", 0x100001, 1, 0, L"", 0x10},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        QzPtr<ZipSfxEngine> engine = engineOf(row.name, elfStub(100), row.comment);
        ASSERT_TRUE(engine);
        EXPECT_EQ(std::wstring(engine->getDescription()), row.description);
        EXPECT_EQ(engine->getID(), row.id);
        EXPECT_EQ(engine->getVersion(), row.version);
        EXPECT_EQ(engine->getFlags(), row.flags);
        EXPECT_EQ(std::wstring(engine->getPlatform()), row.platform);
        EXPECT_EQ(engine->getPlatformCode(), row.code);
        EXPECT_EQ(std::wstring(engine->getName()), qzfs::wide(row.name).c_str());
        EXPECT_EQ(engine->getSize(), 100u);
    }
}

TEST_F(ZipSfxEngineTest, PlatformFromTheBeginningOfTheName) {
    struct Row {
        wchar_t const* name;
        uint32_t code;
    };
    Row const rows[] = {
        {L"AIX5X", 0x10},
        {L"AIX4X_MOTIF", 0x10},
        {L"DOSJR", 0x8},
        {L"HPUX11", 0x40},
        {L"LNX2X_AXP", 0x100},
        {L"LNX2X_X86_GTK", 0x80},
        {L"SOL2X_SPC", 0x1000},
        {L"WIN64_X64", 0x2},
        {L"WIN3", 0},
        {L"XENIX", 0},
        {L"A", 0},
        {L"LNX2X", 0},
        {L"lnx2x_x86", 0},
        {L"", 0},
    };
    for (Row const& row : rows)
        EXPECT_EQ(ZipSfxEngine::platformOfName(row.name), row.code)
            << std::wstring(row.name).size();
}

TEST_F(ZipSfxEngineTest, UnscramblingCoversTheFirst65535Bytes) {
    std::string const plain = elfStub(70000);
    std::string bytes = scrambledStub(plain);
    // The counter starts at 255: the first byte is XORed with 255.
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), static_cast<unsigned char>(plain[0]) ^ 255);
    EXPECT_EQ(bytes.substr(65535), plain.substr(65535));
    ZipSfxEngine::unscramble(reinterpret_cast<unsigned char*>(bytes.data()),
                             static_cast<uint32_t>(bytes.size()));
    EXPECT_EQ(bytes, plain);

    // 300 bytes: the counter starts at 44; byte 44 takes 0, byte 45 255.
    std::string small(300, '\0');
    ZipSfxEngine::unscramble(reinterpret_cast<unsigned char*>(small.data()), 300);
    EXPECT_EQ(static_cast<unsigned char>(small[0]), 44);
    EXPECT_EQ(static_cast<unsigned char>(small[44]), 0);
    EXPECT_EQ(static_cast<unsigned char>(small[45]), 255);
    EXPECT_EQ(static_cast<unsigned char>(small[299]), static_cast<unsigned char>(44 - 299));
}

TEST_F(ZipSfxEngineTest, TheMarkerIsStampedByExecutableKind) {
    auto head = [](std::string first) {
        first.resize(64, '\x11');
        return first;
    };
    struct Row {
        char const* what;
        std::string stub;
        wchar_t const* name;
        int offset;  // -1: unchanged
    };
    Row const rows[] = {
        {"DOS", head("MZ"), L"WIN32_X86_GUI", 32},
        {"DOS of a DOSJR engine", head("MZ"), L"DOSJR_16", -1},
        {"ELF",
         head("\x7f"
              "ELF"),
         L"LNX2X_X86", 8},
        {"SOM", head("\x02\x10\x01\x08"), L"HPUX", 8},
        {"SOM shared", head("\x02\x0b\x01\x08"), L"HPUX", 8},
        {"Alpha COFF", head("\x83\x01"), L"DEC", 8},
        {"XCOFF", head("\x01\xdf"), L"AIX5X", 4},
        {"a script", head("#!/bin/sh"), L"TEST", -1},
        {"DOS too short for the marker", std::string("MZ") + std::string(33, 'x'), L"WIN32", -1},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.what);
        std::string stub = row.stub;
        ZipSfxEngine::stamp(reinterpret_cast<unsigned char*>(stub.data()),
                            static_cast<uint32_t>(stub.size()), row.name);
        EXPECT_EQ(stub, row.offset < 0 ? row.stub
                                       : withMarker(row.stub, static_cast<size_t>(row.offset)));
    }
}

TEST_F(ZipSfxEngineTest, SaveWritesTheUnscrambledStampedStub) {
    for (size_t size : {300, 70000}) {
        SCOPED_TRACE(size);
        std::string const plain = elfStub(size);
        QzPtr<ZipSfxEngine> engine = engineOf("LNX2X_X86_STUB", scrambledStub(plain));
        ASSERT_TRUE(engine);
        QzPtr<ByteStream> out = ByteStream::create();
        engine->save(out.get());
        EXPECT_EQ(out->bytes(), withMarker(plain, 8));
        // Each save extracts the item again.
        engine->save(out.get());
        EXPECT_EQ(out->bytes().size(), 2 * size);
    }
}

// Nothing reaches the output of a stub that does not check.
TEST_F(ZipSfxEngineTest, DamagedOrWronglyScrambledStubsAreRefused) {
    std::string const plain = elfStub(5000);
    std::string const good = scrambledStub(plain);
    std::string damaged = good;
    damaged[1000] = static_cast<char>(damaged[1000] ^ 0x40);
    struct Row {
        char const* what;
        std::string stored;
        uint32_t crc;
        uint32_t code;
    };
    Row const rows[] = {
        {"a damaged byte", damaged, crcOf(good), QzErr::CheckValue},
        {"scrambled with the counter one off", scrambledStub(plain, 1),
         crcOf(scrambledStub(plain, 1)), QzErr::WrongKind},
        {"not scrambled at all", plain, crcOf(plain), QzErr::WrongKind},
        {"empty", "", 0, QzErr::InvalidArgument},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.what);
        QzPtr<ZipSfxEngine> engine = engineOf("LNX2X_X86_STUB", row.stored, L"S|1|1|0|", row.crc);
        ASSERT_TRUE(engine);
        QzPtr<ByteStream> out = ByteStream::create();
        EXPECT_EQ(codeOf([&] { engine->save(out.get()); }), row.code);
        EXPECT_EQ(out->bytes(), "");
    }
}

TEST_F(ZipSfxEngineTest, InterfacesAndArguments) {
    QzPtr<ZipSfxEngine> engine = engineOf("LNX2X_X86_STUB", scrambledStub(elfStub(300)));
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->getInterface(QzIid::SfxEngine), static_cast<QzZipSfxEngine*>(engine.get()));
    EXPECT_EQ(qzQuery<QzZipSfxEngine>(engine), static_cast<QzZipSfxEngine*>(engine.get()));
    EXPECT_EQ(qzQuery<ZipSfxEngine>(engine), engine.get());
    // Any other number is the item's.
    QzArchiveItem* item = opened.reader->findItem(L"LNX2X_X86_STUB", QzItemKind::Files);
    EXPECT_EQ(engine->getInterface(QzIid::ArchiveItem), item->getInterface(QzIid::ArchiveItem));
    EXPECT_NE(engine->getInterface(QzIid::ArchiveItem), nullptr);

    EXPECT_EQ(codeOf([&] { engine->save(nullptr); }), QzErr::MissingObject);
    EXPECT_EQ(codeOf([&] { ZipSfxEngine::create(nullptr, opened.reader.get(), item); }),
              QzErr::InvalidArgument);
    EXPECT_EQ(codeOf([&] { ZipSfxEngine::create(context.get(), nullptr, item); }),
              QzErr::InvalidArgument);
    EXPECT_EQ(codeOf([&] { ZipSfxEngine::create(context.get(), opened.reader.get(), nullptr); }),
              QzErr::InvalidArgument);
}

// The writer puts the stub in front, then the options block fitted to the
// engine, and counts both as the self-extractor.
TEST_F(ZipSfxEngineTest, TheWriterPutsTheStubAndItsFittedBlockInFront) {
    std::string const plain = elfStub(301);
    // Titles and destinations, nothing else.
    QzPtr<ZipSfxEngine> engine =
        engineOf("LNX2X_X86_STUB", scrambledStub(plain), L"S|1|1|385|x86|");
    ASSERT_TRUE(engine);
    QzPtr<ZipSfxOptions> block = ZipSfxOptions::create();
    block->setTitle(L"Title");
    block->setDestination(L"/opt/x");
    block->setRunAfter(L"run.sh");
    block->setFlags(0x200 | 0x40 | 0x1);
    QzPtr<ArchiveOptions> options = ArchiveOptions::create(Qz_ARCHIVE_ZIP);
    options->setSfxEngine(engine.get(), block.get());
    QzPtr<ByteStream> out = ByteStream::create();
    QzPtr<ZipCreateArchive> writer = ZipCreateArchive::create();
    writer->initialize(session.get(), context.get(), out.get(), options.get(), 1);

    std::string const written = out->bytes();
    ASSERT_GT(written.size(), plain.size());
    EXPECT_EQ(written.substr(0, plain.size()), withMarker(plain, 8));
    // 301 bytes of stub: eleven alignment bytes, then the block at 312.
    EXPECT_EQ(written.substr(301, 11), std::string(11, '\0'));
    EXPECT_EQ(written.substr(312, 4), "PK\x09\x0a");
    EXPECT_EQ(written.size(), 312u + block->getSize());
    auto* tree = qzQuery<ArchiveRootFolder>(writer);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->getSfxSize(), written.size());

    QzPtr<ZipSfxOptions> back = ZipSfxOptions::create();
    QzPtr<ByteStream> in = ByteStream::create(written);
    ASSERT_TRUE(back->load(in.get()));
    EXPECT_EQ(std::wstring(back->getTitle()), L"Title");
    EXPECT_EQ(std::wstring(back->getDestination()), L"/opt/x");
    EXPECT_EQ(std::wstring(back->getRunAfter() ? back->getRunAfter() : L""), L"");
    // The engine takes no UTF-8 texts and no run-after command.
    EXPECT_EQ(back->getFlags(), 0);
}

}  // namespace
