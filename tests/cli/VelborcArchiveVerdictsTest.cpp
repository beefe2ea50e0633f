// The verdicts a ZIP archive holds on itself as a whole, as -extract and
// -test tell them: the legacy authenticity stamp's (in archives python3's
// zipfile makes), shown as the directory loads, then the central
// signature's (of velborc's -sign, over a certificate database that trusts
// the fixtures' root), after the entries. Each is shown once per run,
// whether the archive is read from a file, in a chosen order or from
// standard input; a listing keeps its own; an archive with neither shows
// neither. A delayed-update archive gives its source's.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "archive/ArchiveContext.h"
#include "archive/extract/ExtractFile.h"
#include "archive/options/QzItemOptions.h"
#include "archive/update/QzDelayArchive.h"
#include "library/QzRegisterFormats.h"
#include "tests/cli/StampedArchive.h"
#include "tests/cli/VelborcHarness.h"
#include "tests/support/CertFixtures.h"
#include "tests/support/ProgressListenerDouble.h"
#include "tests/support/RunCommand.h"

namespace {

using testsupport::CertSession;
using velborc::Case;
using velborc::File;
using velborc::Outcome;
using velborc::Sandbox;

constexpr char kStamp[] = "Legacy authenticity stamp: present, not verifiable";
constexpr char kCentral[] = "Central Directory is signed by: Sam Signer";

// What the archive of a row holds besides its entries.
enum class Holds { Nothing, Stamp, Signature, StampAndSignature };

struct VerdictRow {
    char const* name;
    Holds holds;
    std::vector<std::string> args;  // "a.zip" is the archive; "-" reads it from standard input
    unsigned stamps = 0;            // times the stamp's verdict is shown
    unsigned signatures = 0;        // times the central signature's verdict is shown
};

void PrintTo(VerdictRow const& row, std::ostream* out) {
    *out << row.name;
}

size_t countOf(std::string const& text, std::string const& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// a.zip as the row asks: a stamped archive of python3's, one of
// velborc's with last.txt, or velborc's signature added to the stamped
// one (an update keeps the stamp field).
void makeArchive(Sandbox& box, Holds holds) {
    bool const stamped = holds == Holds::Stamp || holds == Holds::StampAndSignature;
    if (stamped) {
        testsupport::RunResult const made = velborc::makeStampedArchive(box.path("a.zip").string());
        ASSERT_EQ(made.status, 0) << made.out;
        if (holds == Holds::Stamp) return;
    }
    std::vector<std::string> args = {"-add"};
    std::vector<File> files = {{.path = "last.txt", .content = "the last entry\n"}};
    if (holds != Holds::Nothing) {
        args.insert(args.end(), {"-sign", "-keypassphrase=p12-secret", "-certificate=#signer.p12"});
        files.push_back({.path = "signer.p12",
                         .content = testsupport::readFile(testsupport::fixture("signer.p12"))});
    }
    args.insert(args.end(), {"a.zip", "last.txt"});
    Outcome const made = box.run(Case{.args = args, .files = files});
    // Adding to a stamped archive warns of its stamp.
    ASSERT_LT(made.exitCode, 2) << made.output;
}

class Verdicts : public testing::Test {
  protected:
    void SetUp() override {
        QZ_REQUIRE_CERT_FIXTURES();
        QZ_REQUIRE_PEER("python3");
        certs.trustTestRoot();
    }
    CertSession certs;
    Sandbox box;
};

class ArchiveVerdicts : public Verdicts, public testing::WithParamInterface<VerdictRow> {};

TEST_P(ArchiveVerdicts, AreEachToldOnce) {
    VerdictRow const& row = GetParam();
    makeArchive(box, row.holds);
    if (HasFatalFailure()) return;
    Case run{.args = row.args};
    for (std::string const& arg : row.args)
        if (arg == "-") run.input = box.read("a.zip");
    Outcome const out = box.run(run);
    EXPECT_LT(out.exitCode, 2) << out.output;
    EXPECT_EQ(countOf(out.output, kStamp), row.stamps) << out.output;
    EXPECT_EQ(countOf(out.output, kCentral), row.signatures) << out.output;
    // The central verdict follows every entry, and the stamp's comes first.
    size_t const central = out.output.find(kCentral);
    if (central != std::string::npos) {
        EXPECT_GT(central, out.output.rfind("last.txt")) << out.output;
        if (row.stamps) {
            EXPECT_LT(out.output.find(kStamp), central) << out.output;
        }
    }
    EXPECT_FALSE(out.holds("Signature is invalid")) << out.output;
}

VerdictRow const kVerdictRows[] = {
    {.name = "SignedExtract",
     .holds = Holds::Signature,
     .args = {"-extract", "a.zip", "out/"},
     .signatures = 1},
    {.name = "SignedExtractInNameOrder",
     .holds = Holds::Signature,
     .args = {"-extract", "-sort=name", "a.zip", "out/"},
     .signatures = 1},
    {.name = "SignedExtractFromStandardInput",
     .holds = Holds::Signature,
     .args = {"-extract", "-", "out/"},
     .signatures = 1},
    {.name = "SignedTest", .holds = Holds::Signature, .args = {"-test", "a.zip"}, .signatures = 1},
    {.name = "SignedView", .holds = Holds::Signature, .args = {"-view", "a.zip"}},
    {.name = "StampedExtract",
     .holds = Holds::Stamp,
     .args = {"-extract", "a.zip", "out/"},
     .stamps = 1},
    {.name = "StampedExtractInNameOrder",
     .holds = Holds::Stamp,
     .args = {"-extract", "-sort=name", "a.zip", "out/"},
     .stamps = 1},
    {.name = "StampedExtractFromStandardInput",
     .holds = Holds::Stamp,
     .args = {"-extract", "-", "out/"},
     .stamps = 1},
    {.name = "StampedTest", .holds = Holds::Stamp, .args = {"-test", "a.zip"}, .stamps = 1},
    {.name = "StampedView", .holds = Holds::Stamp, .args = {"-view", "a.zip"}, .stamps = 1},
    {.name = "StampedAndSignedExtract",
     .holds = Holds::StampAndSignature,
     .args = {"-extract", "a.zip", "out/"},
     .stamps = 1,
     .signatures = 1},
    {.name = "StampedAndSignedTest",
     .holds = Holds::StampAndSignature,
     .args = {"-test", "a.zip"},
     .stamps = 1,
     .signatures = 1},
    {.name = "UnsignedExtract", .holds = Holds::Nothing, .args = {"-extract", "a.zip", "out/"}},
    {.name = "UnsignedTest", .holds = Holds::Nothing, .args = {"-test", "a.zip"}},
};

INSTANTIATE_TEST_SUITE_P(Rows, ArchiveVerdicts, testing::ValuesIn(kVerdictRows),
                         [](testing::TestParamInfo<VerdictRow> const& info) {
                             return std::string(info.param.name);
                         });

// What a delayed-update archive reports after a set is tested from it:
// the archive-wide stamp results and central signature checks (those
// without an entry), counted.
class VerdictCounter final : public testsupport::ProgressListenerDouble {
  public:
    unsigned int onProgressBegin(QzArchiveRootFolder*, QzArchiveItem* item, Qz_PROGRESS phase,
                                 wchar_t const*, unsigned long long) override {
        if (!item && phase == Qz_PROGRESS_CAV_CHECK) ++signatures;
        return 0;
    }
    unsigned int onProgressEnd(QzArchiveRootFolder*, QzArchiveItem* item, Qz_PROGRESS phase,
                               wchar_t const*, unsigned int) override {
        if (!item && phase == Qz_PROGRESS_AV_CHECK) ++stamps;
        return 0;
    }
    unsigned stamps = 0;
    unsigned signatures = 0;
};

// Over a ZIP archive the delayed archive answers for its source's reader
// and gets its reports; a new archive has no source and none to give.
TEST_F(Verdicts, OfADelayedArchiveAreThoseOfItsSource) {
    qzRegisterFormats();
    makeArchive(box, Holds::StampAndSignature);
    if (HasFatalFailure()) return;
    box.write({.path = "new.txt", .content = "pending\n"});
    std::wstring const source = testsupport::wideOf(box.path("a.zip").string());
    std::wstring const added = testsupport::wideOf(box.path("new.txt").string());
    std::wstring const target = testsupport::wideOf(box.path("out").string());
    struct Row {
        char const* name;
        wchar_t const* source;
        unsigned verdicts;  // of the stamp, and of the signature
    } const rows[] = {
        {.name = "over a signed and stamped archive", .source = source.c_str(), .verdicts = 1},
        {.name = "new", .source = nullptr, .verdicts = 0},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        QzPtr<ArchiveContext> context = ArchiveContext::create(certs.session.get());
        QzPtr<QzDelayArchive> archive = qzOpenDelayFile(certs.session.get(), context.get(),
                                                        row.source, Qz_ARCHIVE_ZIP, nullptr);
        ASSERT_TRUE(archive);
        QzPtr<QzItemOptions> options = qzCreateItemOptions(Qz_ARCHIVE_ZIP);
        ASSERT_NE(archive->addFile(context.get(), added.c_str(), nullptr, L"new.txt", options.get(),
                                   nullptr, 0),
                  nullptr);
        QzPtr<VerdictCounter> counter(new VerdictCounter);
        context->addProgressListener(counter.get());
        unsigned int const tested = archive->extractFileSet(
            context.get(), nullptr, target.c_str(), nullptr, options.get(), nullptr,
            QzExtractFileFlag::StoredPath | QzExtractFileFlag::Recurse | QzExtractFileFlag::Test,
            QzItemKind::All, QzItemFlag::StateDeleted, 0xFFFFFFFFu);
        EXPECT_GT(tested, 0u);
        EXPECT_EQ(counter->stamps, row.verdicts);
        EXPECT_EQ(counter->signatures, row.verdicts);
    }
}

}  // namespace
