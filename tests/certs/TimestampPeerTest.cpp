// RFC 3161 time stamps and evidence records against `openssl ts -reply`
// run by a loopback TSA: a granted token verifies and passes `openssl ts
// -verify`; a rejection, an answer to another nonce or imprint fail the
// request; a rogue self-signed TSA never verifies; MD5 and SHA-1 are not
// asked for. Evidence records decode and
// encode back byte for byte, a record renewed twice still verifies after
// the first TSA's certificate has expired (the TSA runs under faketime),
// and a flipped byte in any of its tokens fails it.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "certs/CertConstants.h"
#include "certs/ZipEvidenceRecord.h"
#include "certs/ZipTimestamp.h"
#include "crypto/CryptoErrors.h"
#include "foundation/object/QzException.h"
#include "tests/certs/LoopbackResponder.h"
#include "tests/support/CertFixtures.h"
#include "tests/support/ScopedSettings.h"

namespace {

using testsupport::Bytes;
using testsupport::CertSession;
using testsupport::ScopedEnv;

// Takes the length from the string, so zero bytes inside the text are kept. The DER samples below
// contain some.
QzBuffer bufferOf(std::string const& text) {
    QzBuffer out;
    out.assign(text.data(), static_cast<unsigned int>(text.size()));
    return out;
}

using certtest::hexOf;

// Sets up what each test here needs: a running responder, a session that trusts the test root, and
// no proxy in between. The tests reach the different TSAs through the path of the URL alone.
class TimestampBase : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(responder.start());
        // A skip raised inside start() returns from start() only and is no failure, so SetUp has
        // to stop by itself before it goes on.
        if (IsSkipped()) return;
        // Makes the chain of the main TSA end in a trusted root. The rogue TSA is not under it,
        // which its test depends on.
        certs.trustTestRoot();
    }
    std::wstring url(std::string const& path) const {
        return testsupport::wideOf("http://127.0.0.1:" + std::to_string(responder.port()) + path);
    }
    // The SHA-256 of text, as openssl computes it.
    QzBuffer sha256(std::string const& text) {
        // The temporary stream is destroyed at the end of this statement, which closes the file,
        // so openssl finds the whole text in it.
        std::ofstream(responder.path("data")) << text;
        std::string const hex = testsupport::runShell("openssl dgst -sha256 -r '" +
                                                      responder.path("data") + "' | cut -d' ' -f1");
        QzBuffer out;
        out.allocate(32, true);
        // Two hex digits make a byte: for i = 1 the characters at 2 and 3 are taken, and "0a"
        // becomes 10. If openssl printed nothing, stoi throws and the test fails instead of going
        // on with a wrong digest.
        for (unsigned int i = 0; i < 32; ++i)
            out.getData()[i] =
                static_cast<unsigned char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
        return out;
    }
    // Whether openssl verifies the stored token over the digest.
    bool opensslVerifies(QzBuffer const& token, QzBuffer const& digest, char const* signer) {
        return responder.opensslVerifies(token, digest, signer);
    }

    CertSession certs;
    // Clients differ in which spelling they read, so both are covered. A proxy would come between
    // the test and the server on 127.0.0.1.
    ScopedEnv proxy{"HTTP_PROXY", nullptr};
    ScopedEnv lowerProxy{"http_proxy", nullptr};
    certtest::LoopbackResponder responder;
};

class Timestamp : public TimestampBase {};

TEST_F(Timestamp, AGrantedTokenVerifiesHereAndWithOpenSSL) {
    QzBuffer const hash = sha256("archive signature");
    ZipTimestampPtr stamp = ZipTimestamp::create(certs.session.get(), QzTimestampHash::SHA256, hash,
                                                 url("/tsa/main").c_str(), nullptr, 0, 120);
    // A stamp made by a request has already been verified when create returns. One decoded from
    // stored bytes, as further down, starts as NotVerified until verify is called.
    EXPECT_EQ(stamp->getStatus(), QzTimestampStatus::Verified) << responder.log();
    EXPECT_EQ(stamp->getVersion(), 1u);
    EXPECT_EQ(std::string(stamp->getPolicy()), "1.2.3.4.1");
    EXPECT_GE(stamp->getNonce().getSize(), 1u);
    // Nine bytes leave room for a 64-bit number with a sign byte in front.
    EXPECT_LE(stamp->getNonce().getSize(), 9u);
    ASSERT_EQ(stamp->getTSANameCount(), 1u);
    QzString name;
    ASSERT_TRUE(stamp->getTSAName(0, name));
    EXPECT_NE(std::wstring(name.c_str()).find(L"Test TSA"), std::wstring::npos);
    // Up to five minutes of difference in either direction is accepted between the time in the
    // token and the local clock.
    EXPECT_LE(std::abs(stamp->getTime().getStdTime() - QzDate::currentTime().getStdTime()), 300);
    EXPECT_TRUE(opensslVerifies(stamp->getToken(), hash, "tsa"));

    // The stored token, decoded again: verified over the same hash only.
    ZipTimestampPtr again = ZipTimestamp::create(certs.session.get(), stamp->getToken().getData(),
                                                 stamp->getToken().getSize());
    EXPECT_EQ(again->getStatus(), QzTimestampStatus::NotVerified);
    EXPECT_TRUE(again->verify(QzTimestampHash::SHA256, hash, QzDate::currentTime()));
    // The status follows the latest call of verify: the same object goes from NotVerified through
    // a success to WrongImprint. With the right hash but a date in 2100 it then becomes
    // OutsideValidity, so an earlier failure does not stick.
    EXPECT_FALSE(again->verify(QzTimestampHash::SHA256, sha256("other"), QzDate::currentTime()));
    EXPECT_EQ(again->getStatus(), QzTimestampStatus::WrongImprint);
    QzDate const longAfter(static_cast<unsigned long long>(4102444800));  // 2100
    EXPECT_FALSE(again->verify(QzTimestampHash::SHA256, hash, longAfter));
    EXPECT_EQ(again->getStatus(), QzTimestampStatus::OutsideValidity);
}

struct RefusalRow {
    char const* name;
    char const* path;
    bool primeFirst = false;  // an earlier request, which the TSA answers instead
};

// GoogleTest finds this overload by its name and prints the row with it; otherwise it would show
// the raw bytes of the struct.
void PrintTo(RefusalRow const& row, std::ostream* out) {
    *out << row.name;
}

// TimestampBase is already a testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class TimestampRefusal : public TimestampBase, public testing::WithParamInterface<RefusalRow> {};

TEST_P(TimestampRefusal, FailsTheRequest) {
    QzBuffer const hash = sha256("archive signature");
    // The earlier request uses the same hash, so the replayed answer has the right imprint and
    // only its nonce gives it away.
    if (GetParam().primeFirst)
        (void)ZipTimestamp::create(certs.session.get(), QzTimestampHash::SHA256, hash,
                                   url("/tsa/main").c_str(), nullptr, 0, 120);
    try {
        (void)ZipTimestamp::create(certs.session.get(), QzTimestampHash::SHA256, hash,
                                   url(GetParam().path).c_str(), nullptr, 0, 120);
        // Reached only if create returned. Throwing is not enough either: the handler wants the
        // one code that the rows share, and an exception of another type fails the test by leaving
        // it.
        ADD_FAILURE() << "no refusal";
    } catch (QzException const& e) {
        EXPECT_EQ(e.code, QzCertErr::TimestampRefused);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, TimestampRefusal,
    testing::Values(RefusalRow{.name = "rejection", .path = "/tsa/picky"},
                    RefusalRow{
                        .name = "wrongnonce", .path = "/tsa/main/replay", .primeFirst = true},
                    RefusalRow{.name = "wrongimprint", .path = "/tsa/main/otherimprint"},
                    RefusalRow{.name = "noserver", .path = "/status"}),
    [](testing::TestParamInfo<RefusalRow> const& info) { return std::string(info.param.name); });

TEST_F(Timestamp, ARogueSelfSignedAuthorityIsNeverTrusted) {
    // Named like the real TSA, granted by openssl, but under no ROOT
    // certificate.
    QzBuffer const hash = sha256("archive signature");
    // Unlike the refusals above, this request does not throw. The TSA granted it and the answer
    // fits, so a stamp comes back, and only its status and verify tell that the signer is not
    // trusted.
    ZipTimestampPtr stamp = ZipTimestamp::create(certs.session.get(), QzTimestampHash::SHA256, hash,
                                                 url("/tsa/rogue").c_str(), nullptr, 0, 120);
    EXPECT_EQ(stamp->getStatus(), QzTimestampStatus::BadSignature);
    EXPECT_FALSE(stamp->verify(QzTimestampHash::SHA256, hash, QzDate::currentTime()));
}

TEST_F(Timestamp, MD5AndSHA1AreNotAskedFor) {
    for (uint32_t weak : {QzTimestampHash::MD5, QzTimestampHash::SHA1}) {
        // The hash has the right length for its algorithm, 16 bytes for MD5 and 20 for SHA-1, so
        // the refusal can only be about the algorithm.
        QzBuffer const hash = bufferOf(std::string(weak == QzTimestampHash::MD5 ? 16 : 20, 'x'));
        try {
            (void)ZipTimestamp::create(certs.session.get(), weak, hash, url("/tsa/main").c_str(),
                                       nullptr, 0, 120);
            ADD_FAILURE() << std::hex << weak;
        } catch (QzException const& e) {
            EXPECT_EQ(e.code, QzCryptoErr::UnknownAlgorithm);
        }
    }
    // A request that reached the responder would show as this file. The check holds only as long
    // as nothing else in the test asks for a stamp.
    EXPECT_FALSE(std::ifstream(responder.path("last-ts-request.der")).good()) << "nothing was sent";
}

// Decoding junk does not throw but gives a stamp without a signer. Verifying that stamp is an
// exception and not a false result, so callers have to be ready for both.
TEST_F(Timestamp, BytesThatAreNoTokenLeaveItEmpty) {
    QzBuffer const junk = bufferOf("not a token at all");
    ZipTimestampPtr stamp =
        ZipTimestamp::create(certs.session.get(), junk.getData(), junk.getSize());
    EXPECT_EQ(stamp->getStatus(), QzTimestampStatus::NotVerified);
    EXPECT_FALSE(stamp->getSigner());
    EXPECT_THROW(stamp->verify(QzTimestampHash::SHA256, junk, QzDate::currentTime()), QzException);
}

class EvidenceRecord : public TimestampBase {};

TEST_F(EvidenceRecord, TheExampleBytesDecodeAndEncodeBackIdentically) {
    // One "token" of 1000 bytes under SHA-256: a record of 1034 bytes.
    std::string bytes = "\x30\x82\x04\x06\x02\x01\x01";
    // The length is given because the piece ends in a zero byte, at which a plain C string would
    // stop. The pieces add up to 7 + 15 + 12 + 4 + 996 = 1034, and the last two are the token of
    // 1000.
    bytes += std::string("\x30\x0D\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00", 15);
    bytes += "\x30\x82\x03\xF0\x30\x82\x03\xEC\x30\x82\x03\xE8";
    bytes += std::string("\x30\x82\x03\xE4", 4) + std::string(996, '\x5A');
    ASSERT_EQ(bytes.size(), 1034u);
    ZipEvidenceRecordPtr record = ZipEvidenceRecord::create(certs.session.get(), bufferOf(bytes));
    EXPECT_EQ(record->getVersion(), 1u);
    EXPECT_EQ(record->getTimestampCount(), 1u);
    QzBuffer const& again = record->encode();
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(again.getData()), again.getSize()), bytes);

    // Truncated anywhere, and with element 6 empty: 104, never a read past
    // the data.
    for (size_t cut : {size_t(1), size_t(6), size_t(20), size_t(30), size_t(1033)}) {
        try {
            (void)ZipEvidenceRecord::create(certs.session.get(), bufferOf(bytes.substr(0, cut)));
            ADD_FAILURE() << cut;
        } catch (QzException const& e) {
            EXPECT_EQ(e.code, QzErr::InvalidArgument) << cut;
        }
    }
}

TEST_F(EvidenceRecord, RenewedTwiceItOutlivesTheFirstAuthority) {
    X509CertOpenSSLPtr old = certs.certificate("tsaold");
    QzDate start, end;
    ASSERT_TRUE(old->getDate(start, QzCertProp::NotBefore));
    ASSERT_TRUE(old->getDate(end, QzCertProp::NotAfter));
    // The times count from the start of the old TSA's certificate and not from today, so the test
    // does not depend on the day it is run.
    long long const t0 = start.getStdTime();
    // Appended to a TSA path, this sets the time of the answer: at(3600) gives /at= and t0 + 3600,
    // one hour into the old certificate's validity.
    auto at = [&](long long seconds) { return "/at=" + std::to_string(t0 + seconds); };

    QzBuffer const hash = sha256("central directory signature");
    // The stamps are made one hour, one day and three days after t0, and the record is verified
    // ten days after it. Only the first comes from the old TSA; the renewals come from the main
    // one.
    ZipEvidenceRecordPtr record =
        ZipEvidenceRecord::create(certs.session.get(), QzTimestampHash::SHA256, hash,
                                  url("/tsa/old" + at(3600)).c_str(), nullptr, 0, 120);
    record->update(QzTimestampHash::SHA256, url("/tsa/main" + at(86400)).c_str(), nullptr, 0, 120);
    record->update(QzTimestampHash::SHA256, url("/tsa/main" + at(3 * 86400)).c_str(), nullptr, 0,
                   120);
    ASSERT_EQ(record->getTimestampCount(), 3u);
    QzDate const afterExpiry(static_cast<unsigned long long>(t0 + 10 * 86400));
    // Without this check the test could pass while proving nothing, if the old certificate were
    // ever made to last longer than ten days.
    ASSERT_GT(afterExpiry, end);
    EXPECT_TRUE(record->verify(QzTimestampHash::SHA256, hash, afterExpiry)) << responder.log();
    EXPECT_FALSE(record->verify(QzTimestampHash::SHA256, sha256("other"), afterExpiry));
    // The mismatch shows at index 0, the oldest stamp, since that is the one made over the
    // caller's hash.
    EXPECT_EQ(record->getTimestamp(0)->getStatus(), QzTimestampStatus::WrongImprint);

    // Stored and read back, the same bytes and the same verdict; each
    // token also passes openssl.
    QzBuffer const encoded = record->encode();
    ZipEvidenceRecordPtr read = ZipEvidenceRecord::create(certs.session.get(), encoded);
    ASSERT_EQ(read->getTimestampCount(), 3u);
    EXPECT_EQ(read->encode().getSize(), encoded.getSize());
    EXPECT_EQ(std::memcmp(read->encode().getData(), encoded.getData(), encoded.getSize()), 0);
    EXPECT_TRUE(read->verify(QzTimestampHash::SHA256, hash, afterExpiry));

    // A flipped byte in any token fails the record (or its decoding).
    size_t offset = encoded.getSize();
    // The walk goes from the last token to the first because the last one ends where the record
    // ends. Testing i before lowering it lets the unsigned index run 2, 1, 0 and stop without
    // wrapping round.
    for (unsigned int i = read->getTimestampCount(); i-- > 0;) {
        auto* stamp = static_cast<ZipTimestamp*>(read->getTimestamp(i).get());
        offset -= stamp->getToken().getSize();
        // One place near the front, one in the middle and one near the end, so that different
        // parts of the token are hit. The token has to be longer than 60 bytes for the first.
        for (size_t into : {size_t(60), size_t(stamp->getToken().getSize() / 2),
                            size_t(stamp->getToken().getSize() - 10)}) {
            QzBuffer damaged = encoded;
            damaged.getData()[offset + into] ^= 0x01;
            // Stays false when create or verify throws, so damage that is noticed while decoding
            // counts the same as a failed verification.
            bool verified = false;
            try {
                ZipEvidenceRecordPtr bad = ZipEvidenceRecord::create(certs.session.get(), damaged);
                verified = bad->verify(QzTimestampHash::SHA256, hash, afterExpiry);
            } catch (QzException const&) {
            }
            EXPECT_FALSE(verified) << "token " << i << " byte " << into;
        }
    }
}

}  // namespace
