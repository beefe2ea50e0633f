// The crypto provider and its algorithm table: row lookup, enabling,
// iteration against what this OpenSSL can fetch, the legacy ciphers through
// the table's handles, the table's handle lifecycle, random bytes, the free
// questions about the table and the default provider.
#include "crypto/CryptoProvider.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "CryptoTestSupport.h"
#include "crypto/CryptoAlgorithm.h"
#include "crypto/InitOpenSSL.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TestText.h"

namespace {

using namespace cryptotest;
using testsupport::Bytes;
using testsupport::codeOf;
using testsupport::fromHex;
using testsupport::patternBytes;
using testsupport::toHex;

// Each row's OpenSSL algorithm by its own name, the test's oracle of what
// this OpenSSL can serve. A row is served when its mode 0 algorithm fetches.
struct RowName {
    wchar_t const* name;
    uint32_t id;
    uint32_t bits;
    char const* mode0;
    char const* mode1;  // null: the row has no mode 1 cipher
};

constexpr RowName kRows[] = {
    {L"SHA-1", 0x8004, 160, "SHA1", nullptr},
    {L"SHA-256", 0x800C, 256, "SHA2-256", nullptr},
    {L"SHA-384", 0x800D, 384, "SHA2-384", nullptr},
    {L"SHA-512", 0x800E, 512, "SHA2-512", nullptr},
    {L"MD5", 0x8003, 128, "MD5", nullptr},
    {L"AES (256-bit)", 0x6610, 256, "AES-256-CBC", "AES-256-CFB"},
    {L"AES (192-bit)", 0x660F, 192, "AES-192-CBC", "AES-192-CFB"},
    {L"AES (128-bit)", 0x660E, 128, "AES-128-CBC", "AES-128-CFB"},
    {L"3DES (168-bit)", 0x6603, 168, "DES-EDE3-CBC", "DES-EDE3-CFB"},
    {L"3DES (112-bit)", 0x6609, 112, "DES-EDE-CBC", nullptr},
    {L"DES", 0x6601, 56, "DES-CBC", nullptr},
    {L"RC2 (128-bit)", 0x6702, 128, "RC2-CBC", nullptr},
    {L"RC2 (64-bit)", 0x6702, 64, "RC2-64-CBC", nullptr},
    {L"RC2 (40-bit)", 0x6702, 40, "RC2-40-CBC", nullptr},
    {L"RC2 (128-bit)", 0x6602, 128, "RC2-CBC", nullptr},
    {L"RC2 (64-bit)", 0x6602, 64, "RC2-64-CBC", nullptr},
    {L"RC2 (40-bit)", 0x6602, 40, "RC2-40-CBC", nullptr},
    {L"RC4 (128-bit)", 0x6801, 128, "RC4", nullptr},
    {L"RC4 (64-bit)", 0x6801, 64, "RC4", nullptr},
    {L"RC4 (40-bit)", 0x6801, 40, "RC4", nullptr},
    {L"CAST 5 (128-bit)", 0x6706, 128, "CAST5-CBC", "CAST5-CFB"},
    {L"IDEA (128-bit)", 0x6705, 128, "IDEA-CBC", "IDEA-CFB"},
};

bool fetchable(char const* name, bool digest) {
    InitOpenSSL::init();
    bool ok = false;
    if (digest) {
        EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
        ok = md != nullptr;
        EVP_MD_free(md);
    } else {
        EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
        ok = cipher != nullptr;
        EVP_CIPHER_free(cipher);
    }
    ERR_clear_error();
    return ok;
}

bool rowServed(RowName const& row) {
    return fetchable(row.mode0, (row.id & 0xE000) == 0x8000);
}

// The rows of the given table positions that this OpenSSL serves, in order.
Names servedRows(std::vector<int> const& rows) {
    Names names;
    for (int r : rows)
        if (rowServed(kRows[r])) names.push_back(kRows[r].name);
    return names;
}

TEST(CryptoProviderTable, RowsMatchByIdAndKeyLength) {
    struct Case {
        uint32_t id;
        uint32_t bits;
        wchar_t const* name;  // null: 509 expected
        uint32_t length;
        uint32_t version;
    };
    Case const cases[] = {
        {0x660E, 0, L"AES (128-bit)", 128, 51},  // the id alone names AES rows
        {0x660E, 128, L"AES (128-bit)", 128, 51},
        {0x660E, 999, L"AES (128-bit)", 128, 51},
        {0x6610, 0, L"AES (256-bit)", 256, 51},
        {0x8004, 0, L"SHA-1", 160, 40},
        {0x800E, 7, L"SHA-512", 512, 63},
        {0x6702, 64, L"RC2 (64-bit)", 64, 52},  // the one RC2 row of version 52
        {0x6702, 40, L"RC2 (40-bit)", 40, 51},
        {0x6602, 64, L"RC2 (64-bit)", 64, 50},
        {0x6801, 40, L"RC4 (40-bit)", 40, 50},
        {0x6603, 0, L"3DES (168-bit)", 168, 50},
        {0x6609, 56, L"3DES (112-bit)", 112, 50},
        {0x6801, 56, nullptr, 0, 0},
        {0x6702, 0, nullptr, 0, 0},
        {0x1234, 0, nullptr, 0, 0},
        {0, 0, nullptr, 0, 0},
    };
    SessionPtr session = makeSession();
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id << " " << std::dec << c.bits);
        if (!c.name) {
            EXPECT_EQ(509u, codeOf([&] { session->createAlgorithm(c.id, c.bits); }));
            continue;
        }
        QzCryptoAlgPtr alg = session->createAlgorithm(c.id, c.bits);
        ASSERT_TRUE(alg);
        EXPECT_STREQ(c.name, alg->name().c_str());
        EXPECT_EQ(c.id, alg->id());
        EXPECT_EQ(c.length, alg->length());
        EXPECT_EQ(c.version, alg->version());
        EXPECT_EQ(alg.get(), alg->getInterface(12));
        EXPECT_EQ(nullptr, alg->getInterface(13));
        EXPECT_EQ(nullptr, alg->getInterface(22));
    }
}

TEST(CryptoProviderTable, ProviderWithoutEnabledRowsFindsNothing) {
    struct Bare final : QzImplements<CryptoProvider> {};
    QzPtr<Bare, Bare> bare(new Bare());
    EXPECT_EQ(509u, codeOf([&] { bare->createAlgorithm(0x8004, 0); }));
    EXPECT_FALSE(bare->algorithmIterator(0)->next());
    EXPECT_FALSE(bare->algorithmIterator(0xFFFF0000u)->next());

    // A mask keeps only its rows: here AES 128 (row 7).
    unsigned int const mask = 1u << 7;
    bare->initAlgs(&mask, 1);
    EXPECT_TRUE(bare->createAlgorithm(0x660E, 128));
    EXPECT_EQ(509u, codeOf([&] { bare->createAlgorithm(0x6610, 256); }));
    EXPECT_EQ(Names{L"AES (128-bit)"}, namesOf(bare->algorithmIterator(0)));

    // A mask list with count 0 is ignored: every row is enabled.
    bare->initAlgs(&mask, 0);
    EXPECT_TRUE(bare->createAlgorithm(0x6610, 256));
}

TEST(CryptoProviderTable, IteratorKindsSelectClassTypeAndFlags) {
    struct Case {
        uint32_t kind;
        std::vector<int> rows;  // positions in the table before filtering by OpenSSL
    };
    Case const cases[] = {
        {0, {0, 1, 2, 3, 4, 5, 6, 7, 8}},  // five hashes and the default cipher set
        {0x6000, {5, 6, 7, 8}},            // the default ciphers
        {0x6600, {5, 6, 7, 8}},            // block ciphers of the default set
        {0x8000, {0, 1, 2, 3, 4}},         // hashes, whatever the mask
        {0x4008000, {0, 1, 2, 3, 4}},
        {0x6800, {}},                       // no RC4 row is in the default set
        {0x00046800, {17, 18, 19}},         // mask 0x004 with class and type of RC4
        {0x4006000, {5, 6, 7, 8, 20, 21}},  // the OpenPGP ciphers
        {0x00046600, {8, 9, 10, 11, 12, 13, 14, 15, 16}},
        {0x00106000, {5, 6, 7, 8, 9, 10, 20, 21}},  // the ciphers named by their id alone
    };
    SessionPtr session = makeSession();
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.kind);
        EXPECT_EQ(servedRows(c.rows), namesOf(session->algorithmIterator(c.kind)));
    }
}

TEST(CryptoProviderTable, IteratorListsExactlyWhatThisOpenSSLServes) {
    SessionPtr session = makeSession();
    // Mask 0xFFFF: every cipher row shares a bit with it, every hash passes.
    Names all = namesOf(session->algorithmIterator(0xFFFF0000u));
    std::vector<int> every;
    for (int r = 0; r < 22; ++r)
        every.push_back(r);
    EXPECT_EQ(servedRows(every), all);

    // What Debian's OpenSSL 3 is known to hold: AES and SHA-2 always, DES,
    // RC2, RC4 and CAST5 through "legacy", no IDEA.
    EXPECT_TRUE(rowServed(kRows[5]));
    EXPECT_EQ(InitOpenSSL::legacyLoaded(), rowServed(kRows[10]));
    EXPECT_EQ(InitOpenSSL::legacyLoaded(), rowServed(kRows[17]));
#ifdef OPENSSL_NO_IDEA
    EXPECT_FALSE(rowServed(kRows[21]));
    EXPECT_EQ(std::find(all.begin(), all.end(), L"IDEA (128-bit)"), all.end());
#endif

    // Every row carries its handles exactly when OpenSSL can fetch them; the
    // mode 1 cipher exists exactly for the OpenPGP rows.
    for (int r = 0; r < 22; ++r) {
        SCOPED_TRACE(r);
        QzCryptoAlgPtr alg = session->createAlgorithm(kRows[r].id, kRows[r].bits);
        EXPECT_STREQ(kRows[r].name, alg->name().c_str());
        EXPECT_EQ(rowServed(kRows[r]), alg->data() != nullptr);
        EXPECT_EQ(rowServed(kRows[r]), qzIsAlgData(alg.get(), false, 0));
        auto* row = dynamic_cast<CryptoAlgorithm*>(alg.get());
        ASSERT_NE(nullptr, row);
        if (row->isHash()) {
            EXPECT_EQ(alg->data(), row->digest());
            EXPECT_EQ(nullptr, row->cipher(0));
        } else {
            EXPECT_EQ(alg->data(), row->cipher(0));
            bool const mode1 = kRows[r].mode1 && fetchable(kRows[r].mode1, false);
            EXPECT_EQ(mode1, row->cipher(1) != nullptr);
            EXPECT_EQ(kRows[r].mode1 != nullptr, (alg->flags() & 0x400) != 0);
        }
    }
}

TEST(CryptoProviderTable, IteratorResetsAndAnswersItsNumber) {
    SessionPtr session = makeSession();
    QzCryptoAlgIteratorPtr it = session->algorithmIterator(0x8000);
    EXPECT_NE(nullptr, it->getInterface(13));
    EXPECT_EQ(nullptr, it->getInterface(12));
    Names first = namesOf(it);
    EXPECT_FALSE(it->next());  // stays at the end
    it->reset();
    EXPECT_EQ(first, namesOf(it));
}

// Every served cipher row works through EVP_EncryptInit_ex with its handle:
// a round trip in each mode the row has.
TEST(CryptoProviderCiphers, EveryServedCipherRowRoundTrips) {
    SessionPtr session = makeSession();
    Bytes const plain = patternBytes(64, 7);
    for (int r = 5; r < 22; ++r) {
        SCOPED_TRACE(r);
        QzCryptoAlgPtr alg = session->createAlgorithm(kRows[r].id, kRows[r].bits);
        auto* row = dynamic_cast<CryptoAlgorithm*>(alg.get());
        for (int mode = 0; mode < 2; ++mode) {
            EVP_CIPHER const* cipher = row->cipher(mode);
            if (!cipher) continue;
            Bytes key = patternBytes(EVP_CIPHER_get_key_length(cipher), 11);
            Bytes iv = patternBytes(16, 13);
            Bytes sealed(plain.size() + 32), opened(plain.size() + 32);
            int n1 = 0, n2 = 0, m1 = 0, m2 = 0;
            EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
            ASSERT_EQ(1, EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), iv.data()));
            ASSERT_EQ(1, EVP_EncryptUpdate(ctx, sealed.data(), &n1, plain.data(), 64));
            ASSERT_EQ(1, EVP_EncryptFinal_ex(ctx, sealed.data() + n1, &n2));
            ASSERT_EQ(1, EVP_DecryptInit_ex(ctx, cipher, nullptr, key.data(), iv.data()));
            ASSERT_EQ(1, EVP_DecryptUpdate(ctx, opened.data(), &m1, sealed.data(), n1 + n2));
            ASSERT_EQ(1, EVP_DecryptFinal_ex(ctx, opened.data() + m1, &m2));
            EVP_CIPHER_CTX_free(ctx);
            opened.resize(m1 + m2);
            EXPECT_EQ(plain, opened);
            EXPECT_NE(Bytes(sealed.begin(), sealed.begin() + 64), plain);
        }
    }
}

// Known answers of two legacy rows through the handle the table gives:
// single DES (the classic worked example) and RC4 (RFC 6229, 128-bit key).
TEST(CryptoProviderCiphers, LegacyRowsEncryptKnownAnswers) {
    if (!InitOpenSSL::legacyLoaded()) GTEST_SKIP() << "OpenSSL's legacy provider is not loaded";
    SessionPtr session = makeSession();
    struct Case {
        uint32_t id;
        uint32_t bits;
        char const* key;
        char const* plain;
        char const* expected;
    };
    Case const cases[] = {
        {0x6601, 56, "133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
        {0x6801, 128, "0102030405060708090a0b0c0d0e0f10", "00000000000000000000000000000000",
         "9ac7cc9a609d1ef7b2932899cde41b97"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.expected);
        QzCryptoAlgPtr alg = session->createAlgorithm(c.id, c.bits);
        auto const* cipher = static_cast<EVP_CIPHER const*>(alg->data());
        ASSERT_NE(nullptr, cipher);
        Bytes key = fromHex(c.key), plain = fromHex(c.plain), iv(8, 0);
        Bytes out(plain.size() + 16);
        int n = 0;
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        ASSERT_EQ(1, EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), iv.data()));
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        ASSERT_EQ(1, EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(),
                                       static_cast<int>(plain.size())));
        EVP_CIPHER_CTX_free(ctx);
        out.resize(n);
        EXPECT_EQ(c.expected, toHex(out));
    }
}

// Without the legacy provider (its module path emptied before OpenSSL starts)
// its rows are unavailable and iterators skip them; the rest still works.
// Runs in a child process; true when every check holds.
bool checkWithoutLegacyProvider() {
    setenv("OPENSSL_MODULES", "/nonexistent-qz-modules", 1);
    SessionPtr session = makeSession();
    bool ok = !InitOpenSSL::legacyLoaded();
    Names const expected = {
        L"SHA-1",         L"SHA-256",       L"SHA-384",       L"SHA-512",        L"MD5",
        L"AES (256-bit)", L"AES (192-bit)", L"AES (128-bit)", L"3DES (168-bit)", L"3DES (112-bit)"};
    ok = ok && namesOf(session->algorithmIterator(0xFFFF0000u)) == expected;
    ok = ok && !qzIsAlgData(session->createAlgorithm(0x6601, 56).get());
    ok = ok && !qzIsAlgData(session->createAlgorithm(0x6801, 40).get());
    ok = ok && !qzIsAlgData(session->createAlgorithm(0x6706, 0).get());
    ok = ok && qzIsAlgData(session->createAlgorithm(0x6610, 256).get());
    return ok;
}

TEST(CryptoProviderCiphers, RowsOfAMissingLegacyProviderAreUnavailable) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(checkWithoutLegacyProvider() ? 0 : 1), testing::ExitedWithCode(0), "");
}

// A session (every session is a provider) starts none of OpenSSL's
// providers: they are loaded when a row of the table is first asked for,
// "legacy" then for the rows "default" cannot serve. Runs in a child
// process, where no row was asked for yet.
bool checkProvidersLoadedOnFirstUse() {
    SessionPtr session = makeSession();
    bool ok = OSSL_PROVIDER_available(nullptr, "legacy") == 0;
    ok = ok && qzIsAlgData(session->createAlgorithm(0x800C, 0).get());
    ok = ok && (OSSL_PROVIDER_available(nullptr, "legacy") == 1) == InitOpenSSL::legacyLoaded();
    ok = ok &&
         qzIsAlgData(session->createAlgorithm(0x6801, 40).get()) == InitOpenSSL::legacyLoaded();
    return ok;
}

TEST(CryptoProviderLifecycle, ProvidersAreLoadedOnFirstUse) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(checkProvidersLoadedOnFirstUse() ? 0 : 1), testing::ExitedWithCode(0),
                "");
}

// The table's handles follow the provider count; an algorithm object keeps
// its own copy. Runs in a fresh child process, where no other provider lives.
bool checkHandleLifecycle() {
    bool ok = CryptoProvider::rowHandle(1) == nullptr;
    QzCryptoAlgPtr kept;
    {
        SessionPtr first = makeSession();
        ok = ok && CryptoProvider::rowHandle(1) != nullptr;
        kept = first->createAlgorithm(0x800C, 0);
        SessionPtr second = makeSession();
        second = nullptr;  // one provider still lives
        ok = ok && CryptoProvider::rowHandle(1) != nullptr;
    }
    ok = ok && CryptoProvider::rowHandle(1) == nullptr;
    ok = ok && kept->data() == EVP_sha256();
    SessionPtr again = makeSession();
    ok = ok && CryptoProvider::rowHandle(1) == EVP_sha256();
    return ok;
}

TEST(CryptoProviderLifecycle, HandlesFollowTheProviderCount) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(checkHandleLifecycle() ? 0 : 1), testing::ExitedWithCode(0), "");
}

TEST(CryptoProviderRandom, FillsTheBufferFromBothGenerators) {
    SessionPtr session = makeSession();
    using Fill = int (CryptoProvider::*)(void*, unsigned int);
    for (Fill fill :
         {static_cast<Fill>(&CryptoProvider::getRandom), &CryptoProvider::getPrivateRandom}) {
        Bytes a(64, 0), b(64, 0);
        EXPECT_NE(0, (session.get()->*fill)(a.data(), 64));
        EXPECT_NE(0, (session.get()->*fill)(b.data(), 64));
        EXPECT_NE(Bytes(64, 0), a);
        EXPECT_NE(a, b);
        EXPECT_EQ(104u, codeOf([&] { (session.get()->*fill)(a.data(), 0); }));
        EXPECT_EQ(104u, codeOf([&] { (session.get()->*fill)(nullptr, 16); }));
    }
}

// A generator that fails makes getRandom throw 500 instead of handing back
// an unfilled buffer. OpenSSL's test generator without entropy fails every
// request; it has to be chosen before the first random byte is drawn, so the
// check runs in a fresh child process.
bool checkGeneratorFailure() {
    InitOpenSSL::init();
    bool ok = RAND_set_DRBG_type(nullptr, "TEST-RAND", nullptr, nullptr, nullptr) == 1;
    SessionPtr session = makeSession();
    unsigned char buffer[16];
    ok = ok && codeOf([&] { session->getRandom(buffer, sizeof buffer); }) == 500;
    ok = ok && codeOf([&] { session.get()->getPrivateRandom(buffer, sizeof buffer); }) == 500;
    return ok;
}

TEST(CryptoProviderRandom, GeneratorFailureThrows500) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(checkGeneratorFailure() ? 0 : 1), testing::ExitedWithCode(0), "");
}

TEST(CryptoProviderQueries, ValidityOutsideFipsMode) {
    ASSERT_FALSE(qzIsFIPS()) << "this program runs with the FIPS flag off";
    // The id form with an explicit fips argument.
    EXPECT_FALSE(qzIsAlgorithmValid(0x6706u, true));
    EXPECT_TRUE(qzIsAlgorithmValid(0x660Fu, true));
    EXPECT_TRUE(qzIsAlgorithmValid(0x8003u, false));
    EXPECT_FALSE(qzIsAlgorithmValid(0x1234u, false));

    CryptoProvider::QzAlg const* row = &CryptoProvider::g_algs[0];
    EXPECT_TRUE(qzIsAlgorithmValid(0x8003u, &row));
    ASSERT_NE(nullptr, row);
    EXPECT_STREQ(L"MD5", row->name);
    EXPECT_FALSE(qzIsAlgorithmValid(0x1234u, &row));
    EXPECT_EQ(nullptr, row);
    EXPECT_TRUE(qzIsAlgorithmValid(0x6801u));

    SessionPtr session = makeSession();
    QzCryptoAlgPtr md5 = session->createAlgorithm(0x8003, 0);
    QzCryptoAlgPtr sha1 = session->createAlgorithm(0x8004, 0);
    EXPECT_TRUE(qzIsAlgorithmValid(md5.get()));
    EXPECT_FALSE(qzIsAlgorithmValid(md5.get(), true));
    EXPECT_TRUE(qzIsAlgorithmValid(sha1.get(), true));
    EXPECT_FALSE(qzIsAlgorithmValid(static_cast<QzCryptoAlg*>(nullptr)));
    EXPECT_FALSE(qzIsAlgorithmValid(static_cast<QzCryptoAlg*>(nullptr), false));
    EXPECT_FALSE(qzIsAlgData(nullptr));
}

TEST(CryptoProviderQueries, AlgorithmAndMethodNames) {
    struct Case {
        unsigned int method;
        unsigned int bits;
        wchar_t const* name;
    };
    Case const cases[] = {
        {0, 256, L""},
        {1, 0, L"Traditional"},
        {2, 256, L"AE-1 (256-bit)"},
        {3, 128, L"AE-2 (128-bit)"},
        {0x6602, 40, L"RC2 (40-bit)"},
        {0x6702, 64, L"RC2 (64-bit)"},
        {0x6602, 56, L""},
        {0x6610, 0, L"AES (256-bit)"},
        {0x6610, 12345, L"AES (256-bit)"},
        {0x6601, 0, L"DES"},
        {0x9999, 0, L""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.method);
        QzString out(L"left over");
        wchar_t const* text =
            qzGetCryptoMethodName(out, static_cast<Qz_ENCRYPT_METHOD>(c.method), c.bits);
        EXPECT_STREQ(c.name, text);
        EXPECT_STREQ(c.name, static_cast<wchar_t const*>(out));
    }
    EXPECT_STREQ(L"RC4 (64-bit)", qzGetCryptoAlgName(0x6801, 64));
    EXPECT_STREQ(L"CAST 5 (128-bit)", qzGetCryptoAlgName(0x6706, 0));
    EXPECT_EQ(nullptr, qzGetCryptoAlgName(0x6801, 56));
}

TEST(CryptoProviderQueries, ProviderAnswersOnlyItsInterface) {
    CryptoProviderPtr provider = qzGetDefaultProvider();
    EXPECT_EQ(static_cast<QzCryptoProvider*>(provider.get()), provider->getInterface(15));
    EXPECT_EQ(nullptr, provider->getInterface(123));
    EXPECT_EQ(nullptr, provider->getInterface(30));
}

TEST(CryptoProviderDefault, OneProviderWithEveryRowEnabled) {
    CryptoProviderPtr a = qzGetDefaultProvider();
    CryptoProviderPtr b = qzGetDefaultProvider();
    ASSERT_TRUE(a);
    EXPECT_EQ(a.get(), b.get());
    for (unsigned int row = 0; row < CryptoProvider::kAlgCount; ++row)
        EXPECT_TRUE(a->isEnabled(row)) << row;
    EXPECT_TRUE(a->createAlgorithm(0x6801, 40));
}

// Debian's OpenSSL has no FIPS provider: asking for the mode fails and
// changes nothing, neither OpenSSL's properties nor the library's flag.
TEST(CryptoProviderFips, ModeCannotBeEnteredWithoutTheProvider) {
    if (fipsModulePresent()) GTEST_SKIP() << "this OpenSSL has a FIPS module";
    SessionPtr session = makeSession();
    EXPECT_FALSE(qzEnterFIPSMode());
    EXPECT_FALSE(InitOpenSSL::isFIPS());
    EXPECT_FALSE(qzIsFIPS());
    EXPECT_TRUE(qzIsAlgData(session->createAlgorithm(0x8003, 0).get()));
    EXPECT_TRUE(fetchable("MD5", true));
}

}  // namespace
