// The evidence record of an archive's central signature against the
// loopback TSA (`openssl ts -reply`): a first time stamp and a renewal are
// obtained, verify here and with `openssl ts -verify`, and are reported
// stamp by stamp; a TSA that is down or rogue obtains nothing and leaves
// what was held; the TSA URL's password never reaches a listener, and its
// credentials never follow a redirect to another server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "archive/ArchiveContext.h"
#include "archive/options/ArchiveOptions.h"
#include "certs/ArchiveEvidence.h"
#include "certs/ZipTimestamp.h"
#include "foundation/QzHash.h"
#include "tests/certs/LoopbackResponder.h"
#include "tests/support/CertFixtures.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/NullArchiveRoot.h"
#include "tests/support/PythonServer.h"
#include "tests/support/ScopedSettings.h"
#include "tests/support/TestExtractArchive.h"

namespace {

using testsupport::CertSession;
using testsupport::RecordingListener;
using testsupport::ScopedEnv;

// A port of 127.0.0.1 that nothing listens on: bound, read, closed.
int unusedPort() {
    int const fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

TEST(ArchiveEvidenceURL, ThePasswordIsMaskedUpToTheLastAt) {
    struct Row {
        wchar_t const* url;
        wchar_t const* shown;
    } const rows[] = {
        {L"http://user:secret@tsa.example/ts", L"http://user:****@tsa.example/ts"},
        {L"http://user:p@ss:w@rd@tsa.example:8080/ts", L"http://user:****@tsa.example:8080/ts"},
        {L"http://user:pa/ss@tsa.example/ts", L"http://user:****@tsa.example/ts"},
        {L"http://user@tsa.example/ts", L"http://user@tsa.example/ts"},
        {L"http://tsa.example:8080/ts", L"http://tsa.example:8080/ts"},
        {L"user:secret@tsa.example/ts", L"user:****@tsa.example/ts"},
        // An "@" in the path behind a port masks more than needed, never less.
        {L"http://tsa.example:8080/a@b", L"http://tsa.example:****@b"},
        {L"", L""},
    };
    for (Row const& r : rows) {
        QzString const shown = ArchiveEvidence::displayURL(r.url);
        EXPECT_EQ(std::wstring(shown.c_str() ? shown.c_str() : L""), r.shown) << r.url;
    }
    EXPECT_TRUE(ArchiveEvidence::displayURL(nullptr).isEmpty());
}

class ArchiveEvidencePeer : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(responder.start());
        if (IsSkipped()) return;
        certs.trustTestRoot();
        context = ArchiveContext::create(certs.session.get());
        listener = RecordingListener::create();
        context->addProgressListener(listener.get());
        record.hashAlgorithm = QzTimestampHash::SHA256;
        record.signature.assign("central signature bytes", 23);
    }
    std::wstring url(std::string const& path, std::string const& credentials = "") const {
        return testsupport::wideOf("http://" + credentials +
                                   "127.0.0.1:" + std::to_string(responder.port()) + path);
    }
    // Whether openssl verifies the token over the digest of the record's
    // signature bytes.
    bool opensslVerifies(QzBuffer const& token) {
        QzHashPtr sha256 = qzCreateHash(certs.session.get(), QzTimestampHash::SHA256);
        sha256->calculate(record.signature.getData(), record.signature.getSize());
        QzBuffer digest;
        sha256->getHashValue(digest);
        return responder.opensslVerifies(token, digest);
    }
    // The record holds the time stamps it made, so the concrete class.
    static QzBuffer firstToken(ArchiveEvidence const& evidence) {
        QzPtr<QzZipTimestamp> const first = evidence.evidenceRecord->getTimestamp(0);
        return first ? static_cast<ZipTimestamp*>(first.get())->getToken() : QzBuffer();
    }
    std::vector<Qz_PROGRESS> phases(char kind) const {
        std::vector<Qz_PROGRESS> out;
        for (auto const& n : listener->notices)
            if (n.kind == kind) out.push_back(n.phase);
        return out;
    }
    std::string authorizationSeen() const {
        std::ifstream in(responder.path("last-authorization"));
        std::string text;
        std::getline(in, text);
        return text;
    }

    CertSession certs;
    ScopedEnv proxy{"HTTP_PROXY", nullptr};
    ScopedEnv lowerProxy{"http_proxy", nullptr};
    certtest::LoopbackResponder responder;
    QzPtr<ArchiveContext> context;
    QzPtr<RecordingListener> listener;
    QzPtr<testsupport::NullArchiveRoot> rootObject{new testsupport::NullArchiveRoot()};
    QzArchiveRootFolder& root = *rootObject;
    CAVMethod record;
};

TEST_F(ArchiveEvidencePeer, AFirstStampAndARenewalVerifyAndAreReported) {
    ArchiveEvidence evidence(certs.session.get());
    EXPECT_EQ(
        evidence.requestTimeStamp(context.get(), &root, record, url("/tsa/main").c_str(), false),
        0u)
        << responder.log();
    ASSERT_TRUE(evidence.evidenceRecord);
    ASSERT_EQ(evidence.evidenceRecord->getTimestampCount(), 1u);
    ASSERT_NE(evidence.evidenceData.getSize(), 0u);
    EXPECT_TRUE(opensslVerifies(firstToken(evidence)));
    EXPECT_EQ(listener->results(Qz_PROGRESS_TS_REQUEST), std::vector<uint64_t>{0});

    // Read back from its DER as a reader would.
    ArchiveEvidence read(certs.session.get());
    read.evidenceData = evidence.evidenceData;
    uint32_t flags = QzEvidenceFlag::HashUsable;
    EXPECT_EQ(read.verifyEvidenceRecord(context.get(), record, nullptr, flags), 0u);
    EXPECT_LE(std::abs(read.timestampDate.getStdTime() - QzDate::currentTime().getStdTime()), 300);
    EXPECT_EQ(read.evidenceRecord->getStatus(), 0u);

    // Renewed: two stamps, the record still verifies.
    QzPtr<ArchiveOptions> options = ArchiveOptions::create(Qz_ARCHIVE_ZIP);
    options->setTimestampURL(url("/tsa/main").c_str());
    uint32_t authMethod = 0x4;
    EXPECT_EQ(read.renewTimestamp(context.get(), &root, record, options.get(), authMethod, flags),
              0u);
    EXPECT_EQ(authMethod, 0xCu);
    EXPECT_EQ(read.evidenceStatus, 0u);
    ASSERT_EQ(read.evidenceRecord->getTimestampCount(), 2u);

    listener->notices.clear();
    read.reportEvidenceRecord(context.get(), &root, nullptr, read.evidenceStatus);
    std::vector<Qz_PROGRESS> const begun = {Qz_PROGRESS_TS_EVIDENCE,   Qz_PROGRESS_TS_CHECK,
                                            Qz_PROGRESS_TS_SIGN_CHECK, Qz_PROGRESS_TS_CERT_CHECK,
                                            Qz_PROGRESS_TS_CHECK,      Qz_PROGRESS_TS_SIGN_CHECK,
                                            Qz_PROGRESS_TS_CERT_CHECK};
    EXPECT_EQ(phases('b'), begun);
    EXPECT_EQ(listener->results(Qz_PROGRESS_TS_CHECK), (std::vector<uint64_t>{0, 0}));
    EXPECT_EQ(listener->results(Qz_PROGRESS_TS_CERT_CHECK), (std::vector<uint64_t>{0, 0}));
    EXPECT_EQ(listener->results(Qz_PROGRESS_TS_EVIDENCE), std::vector<uint64_t>{0});
}

TEST_F(ArchiveEvidencePeer, NothingObtainedLeavesWhatWasHeld) {
    ArchiveEvidence evidence(certs.session.get());
    ASSERT_EQ(evidence.requestTimeStamp(nullptr, &root, record, url("/tsa/main").c_str(), false),
              0u);
    QzBuffer const before = evidence.evidenceData;
    int const downPort = unusedPort();
    ASSERT_GT(downPort, 0);
    std::wstring const down =
        testsupport::wideOf("http://127.0.0.1:" + std::to_string(downPort) + "/tsa/main");
    struct Row {
        char const* what;
        std::wstring url;
    } const rows[] = {
        {"TSA down", down},
        {"rogue TSA", url("/tsa/rogue")},
        {"answer to another imprint", url("/tsa/main/otherimprint")},
    };
    for (Row const& r : rows) {
        SCOPED_TRACE(r.what);
        listener->notices.clear();
        EXPECT_EQ(evidence.requestTimeStamp(context.get(), &root, record, r.url.c_str(), true), 5u);
        EXPECT_EQ(listener->results(Qz_PROGRESS_TS_REQUEST), std::vector<uint64_t>{5});
        EXPECT_EQ(std::string(reinterpret_cast<char const*>(evidence.evidenceData.getData()),
                              evidence.evidenceData.getSize()),
                  std::string(reinterpret_cast<char const*>(before.getData()), before.getSize()));
        EXPECT_EQ(evidence.evidenceRecord->getTimestampCount(), 1u);
    }
    // A new record that fails holds nothing.
    EXPECT_EQ(evidence.requestTimeStamp(nullptr, &root, record, url("/tsa/rogue").c_str(), false),
              5u);
    EXPECT_FALSE(evidence.evidenceRecord);

    ArchiveEvidence empty(certs.session.get());
    EXPECT_EQ(testsupport::codeOf([&] {
                  empty.requestTimeStamp(nullptr, &root, record, url("/tsa/main").c_str(), true);
              }),
              105u);
    CAVMethod unsigned_;
    EXPECT_EQ(testsupport::codeOf([&] {
                  empty.requestTimeStamp(nullptr, &root, unsigned_, url("/tsa/main").c_str(),
                                         false);
              }),
              104u);
}

TEST_F(ArchiveEvidencePeer, VerificationStatusesInTheirOrder) {
    ArchiveEvidence evidence(certs.session.get());
    ASSERT_EQ(evidence.requestTimeStamp(nullptr, &root, record, url("/tsa/main").c_str(), false),
              0u);
    QzDate const longAfter(static_cast<unsigned long long>(4102444800));  // 2100
    CAVMethod other = record;
    other.signature.assign("another signature", 17);
    CAVMethod md2 = record;
    md2.hashAlgorithm = 0x8001;
    struct Row {
        char const* what;
        CAVMethod const* record;
        QzDate const* date;
        uint32_t flags;
        uint32_t expected;
    } const rows[] = {
        {"good", &record, nullptr, QzEvidenceFlag::HashUsable, 0},
        {"an entry without its file signature", &record, nullptr,
         QzEvidenceFlag::FileSignatureMissing, 1120},
        {"after the TSA certificate", &record, &longAfter, 0, 1119},
        {"another signature", &other, nullptr, 0, 5},
        {"a hash nobody offers", &md2, nullptr, QzEvidenceFlag::HashUsable, 509},
    };
    for (Row const& r : rows) {
        SCOPED_TRACE(r.what);
        uint32_t flags = r.flags;
        EXPECT_EQ(evidence.verifyEvidenceRecord(nullptr, *r.record, r.date, flags), r.expected);
        if (r.expected == 509) {
            EXPECT_EQ(flags & QzEvidenceFlag::HashUsable, 0u);
        }
    }
    // Damaged data: not verified, and no record is held.
    ArchiveEvidence damaged(certs.session.get());
    damaged.evidenceData = evidence.evidenceData;
    damaged.evidenceData.getData()[damaged.evidenceData.getSize() / 2] ^= 0x40;
    uint32_t flags = 0;
    EXPECT_EQ(damaged.verifyEvidenceRecord(nullptr, record, nullptr, flags), 5u);
}

TEST_F(ArchiveEvidencePeer, CredentialsReachTheTSAButNeverAnotherServer) {
    ArchiveEvidence evidence(certs.session.get());
    std::wstring const direct = url("/tsa/main", "stamper:s3cret@");
    ASSERT_EQ(evidence.requestTimeStamp(context.get(), &root, record, direct.c_str(), false), 0u);
    EXPECT_EQ(authorizationSeen(), "Basic c3RhbXBlcjpzM2NyZXQ=");
    for (auto const& n : listener->notices)
        EXPECT_EQ(n.text.find(L"s3cret"), std::wstring::npos) << n.phase;

    // Through a redirect to the TSA on another port: the stamp comes, the
    // credentials stay behind.
    testsupport::PythonServer redirector("http_server.py", {});
    ASSERT_TRUE(redirector.ready());
    std::wstring const redirected = testsupport::wideOf(
        "http://stamper:s3cret@127.0.0.1:" + std::to_string(redirector.port) +
        "/redirect?code=307&to=http://127.0.0.1:" + std::to_string(responder.port()) + "/tsa/main");
    EXPECT_EQ(evidence.requestTimeStamp(nullptr, &root, record, redirected.c_str(), false), 0u)
        << redirector.log();
    EXPECT_EQ(authorizationSeen(), "none");
}

}  // namespace
