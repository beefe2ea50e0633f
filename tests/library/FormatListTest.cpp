// The registered formats: every descriptor of the list in its row, and what
// adding a format takes: one descriptor, which detection, the extension
// lookup and the reader factory then know without a change in archive/.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "archive/FileFormat.h"
#include "archive/FormatRegistry.h"
#include "archive/extract/QzArchiveOpen.h"
#include "archive/extract/QzExtractArchive.h"
#include "foundation/streams/MemoryStream.h"
#include "library/QzRegisterFormats.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/TarBlocks.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestExtractArchive.h"

namespace {

using testsupport::codeOf;

// Checks the process-wide row list first as it stands, then with two made-up descriptors added to
// it. Nothing here takes a row out again, so rows added by one test stay for those that run later,
// and the checks compare against a count taken at their start or test for presence first. The
// made-up formats share one claim function, which leaves the bid values and the file name to
// decide between them.
TEST(FormatList, EveryExtensionAndEveryNameBidBelongsToOneFormat) {
    std::set<std::wstring> extensions;
    std::set<int32_t> named;
    for (FormatRow const& row : qzFormatRows()) {
        QzFormatDescriptor const& format = *row.format;
        for (wchar_t const* const* own = format.extensions; own && *own; ++own) {
            SCOPED_TRACE(testing::Message() << "type " << format.type);
            EXPECT_TRUE(extensions.insert(*own).second) << "twice: " << *own;
            // Extensions are stored in lower case: a stored "Tar" would lower to "tar" and fail
            // here.
            std::wstring lower(*own);
            for (wchar_t& c : lower)
                c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
            EXPECT_EQ(lower, *own);
            EXPECT_EQ(FileFormat::getFormatByExtend(*own), format.type);
        }
        // The name list ends at Qz_ARCHIVE_UNKNOWN, not at a null entry, and a null list means
        // that the bid depends on no name.
        for (Qz_ARCHIVE_TYPE const* type = format.bid.namedFor; type && *type != Qz_ARCHIVE_UNKNOWN;
             ++type)
            EXPECT_TRUE(named.insert(*type).second) << "named twice: " << *type;
    }
    // With an empty registry the loops above would run zero times and pass.
    EXPECT_FALSE(extensions.empty());
}

// A row covers a range of codes, from type to lastType. A descriptor is refused when its code
// already lies in another row or its range runs backwards, and a refusal must leave the row count
// as it was.
TEST(FormatList, RegisteringAgainAddsNothingAndAnOverlappingRowIsRefused) {
    size_t const count = qzFormatRows().size();
    qzRegisterFormats();
    EXPECT_EQ(qzFormatRows().size(), count);

    // The GNU style is a code of the tar row.
    static QzFormatDescriptor const inTar = {.type = Qz_ARCHIVE_TAR_GNU};
    EXPECT_EQ(codeOf([] { qzAddFormat(inTar); }), QzErr::InvalidArgument);
    // The range ends at 0x7A, one below its start at 0x7B.
    static QzFormatDescriptor const backwards = {.type = static_cast<Qz_ARCHIVE_TYPE>(0x7B),
                                                 .lastType = static_cast<Qz_ARCHIVE_TYPE>(0x7A)};
    EXPECT_EQ(codeOf([] { qzAddFormat(backwards); }), QzErr::InvalidArgument);
    EXPECT_EQ(qzFormatRows().size(), count);
    // The lookup goes by range: a code inside the tar row finds that row, whose own type is
    // Qz_ARCHIVE_TAR.
    EXPECT_EQ(qzFindFormat(Qz_ARCHIVE_TAR_GNU)->format->type, Qz_ARCHIVE_TAR);
}

// Two formats of this test, at codes no format has: "strong" with a four-
// byte signature, "weak" with one checked in 600 bytes, named by ".qzw".
constexpr Qz_ARCHIVE_TYPE kStrong = static_cast<Qz_ARCHIVE_TYPE>(0x7C);
constexpr Qz_ARCHIVE_TYPE kWeak = static_cast<Qz_ARCHIVE_TYPE>(0x7D);
constexpr char kMagic[] = "QZT!";

// Serves both formats, each passing its own code to be returned on a match. The length is tested
// first, so that a header of fewer than four bytes is never compared; the count of 4 leaves out
// the terminating null of kMagic.
Qz_ARCHIVE_TYPE claimMagic(FileFormat& probe, Qz_ARCHIVE_TYPE type) {
    uint32_t const n = probe.readHeader();
    return n >= 4 && std::memcmp(probe.headerBytes(), kMagic, 4) == 0 ? type : Qz_ARCHIVE_UNKNOWN;
}

// The factory that the strong descriptor points to. It sets the type it was asked for on the
// reader, which is what getArchiveType is later checked against.
QzPtr<ExtractArchive> createStrongReader(Qz_ARCHIVE_TYPE type) {
    QzPtr<testsupport::TestExtractArchive> const reader =
        testsupport::TestExtractArchive::create({{L"inside.txt", "data"}});
    reader->type = type;
    return QzPtr<ExtractArchive>(reader.get());
}

constexpr wchar_t const* kStrongExtensions[] = {L"qzt", nullptr};
constexpr wchar_t const* kWeakExtensions[] = {L"qzw", nullptr};
// Ended by Qz_ARCHIVE_UNKNOWN, as the walk over namedFor expects.
constexpr Qz_ARCHIVE_TYPE kWeakNames[] = {kWeak, Qz_ARCHIVE_UNKNOWN};

QzFormatDescriptor const kStrongFormat = {
    .type = kStrong,
    .flags = QzFormatFlag::Reads,
    .extensions = kStrongExtensions,
    .bid = {.value = QzBid::signature(4),
            .claim = [](FileFormat& probe) { return claimMagic(probe, kStrong); }},
    .reader = &createStrongReader,
};

// Has neither the Reads flag nor a reader: it can be detected and found by extension, but not
// opened.
QzFormatDescriptor const kWeakFormat = {
    .type = kWeak,
    .extensions = kWeakExtensions,
    .bid = {.value = QzBid::signature(600),
            .claim = [](FileFormat& probe) { return claimMagic(probe, kWeak); },
            .namedFor = kWeakNames},
};

class NewFormat : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The rows outlive the suite, so a repeated run in one process finds them present; adding
        // them again would be refused as an overlap.
        if (!qzFindFormat(kStrong)) qzAddFormat(kStrongFormat);
        if (!qzFindFormat(kWeak)) qzAddFormat(kWeakFormat);
    }
    // Each call uses a new stream and a new FileFormat, so no position or header bytes carry over
    // from one case to the next.
    static int32_t detect(testsupport::Bytes content, wchar_t const* name = nullptr) {
        QzPtr<QzStream> const stream = qzCreateMemoryStream(content.data(), content.size());
        return FileFormat().getFormat(false, name, QZ_COUNT_ALL, stream.get());
    }
};

TEST_F(NewFormat, ItsExtensionsAndItsReaderAreKnown) {
    // Upper case on purpose: the stored extension is "qzt", and the lookup must ignore case.
    EXPECT_EQ(FileFormat::getFormatByExtend(L"QZT"), kStrong);
    EXPECT_EQ(FileFormat::getFormatByExtension(L"/srv/x.qzw", QZ_COUNT_ALL), kWeak);

    // 64 bytes are too few for a tar header block of 512, and claimMagic accepts them for either
    // code; the strong format is the one expected.
    testsupport::Bytes content(64, 0);
    std::memcpy(content.data(), kMagic, 4);
    QzPtr<QzStream> const stream = qzCreateMemoryStream(content.data(), content.size());
    QzPtr<QzExtractArchive> const reader = qzOpenArchiveStream(
        testsupport::programSession().get(), nullptr, stream.get(), Qz_ARCHIVE_DETECT, nullptr);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->getArchiveType(), kStrong);
    // The one item is the inside.txt that createStrongReader puts in, so the registered factory
    // made this reader.
    EXPECT_EQ(reader->itemCount(0x90, true), 1u);

    // A format without a reader answers as one.
    EXPECT_EQ(codeOf([&] {
                  qzOpenArchiveStream(testsupport::programSession().get(), nullptr, stream.get(),
                                      kWeak, nullptr);
              }),
              1001u);
}

TEST_F(NewFormat, TheHigherBidWinsBytesThatTwoFormatsClaim) {
    // A tar header whose first name starts with the magic: every claim of
    // the three holds.
    testsupport::Bytes tar = testsupport::tarHeader();
    // Changes the name field, so the header's checksum no longer fits and has to be computed again
    // below.
    std::memcpy(tar.data(), kMagic, 4);
    // The tar checksum counts its own eight bytes, 148 to 155, as spaces: 8 * 32 = 256 to start
    // with, and the loop leaves them out.
    unsigned sum = 8 * ' ';
    for (int i = 0; i < 512; ++i)
        if (i < 148 || i >= 156) sum += tar[i];
    // Six octal digits and a null fill bytes 148 to 154, and the space goes into 155. Six digits
    // are enough: 504 bytes of 255 plus 256 make 128776, octal 373410.
    std::snprintf(reinterpret_cast<char*>(tar.data()) + 148, 8, "%06o", sum);
    tar[155] = ' ';

    // The bytes are the same in all cases and only the name varies. "x.qzw" leads to kWeak, which
    // kWeakNames lists, and that lifts the weak bid over the strong one.
    struct Case {
        char const* what;
        wchar_t const* name;
        int32_t type;
    } const cases[] = {
        {"four bytes bid above a tar header", nullptr, kStrong},
        {"a name of another format changes nothing", L"x.tar", kStrong},
        {"a name the weak format's bid is named for puts it first", L"x.qzw", kWeak},
    };
    for (Case const& c : cases)
        EXPECT_EQ(detect(tar, c.name), c.type) << c.what;

    // Without the strong signature, tar's 512 bytes bid above 600.
    testsupport::Bytes weakOnly = testsupport::tarHeader();
    EXPECT_EQ(detect(weakOnly), Qz_ARCHIVE_TAR);
}

}  // namespace
