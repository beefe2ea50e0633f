// The passphrase cache: the entry form (the key byte falls from the length's
// low byte and wraps), restoring, order, refusals, its place in the archive
// context, and that every block that held a passphrase is wiped.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "archive/ArchiveContext.h"
#include "archive/options/PasswordCache.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzErrors.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/TestEnvironment.h"

namespace {

using testsupport::codeOf;

SimpleSecureBuffer secret(std::string const& text) {
    SimpleSecureBuffer b;
    b.assign(text.data(), static_cast<unsigned int>(text.size()));
    return b;
}

std::string bytesOf(QzBuffer const& b) {
    return std::string(reinterpret_cast<char const*>(b.getData()), b.getSize());
}

// n bytes that differ from their neighbours.
std::string passphraseOf(size_t n, char first = 'a') {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(first + i % 23);
    return s;
}

TEST(PasswordCache, EntryFormXorsWithAFallingWrappingKey) {
    for (size_t n : {1u, 2u, 7u, 255u, 256u, 257u, 600u}) {
        SCOPED_TRACE(n);
        std::string const plain = passphraseOf(n);
        QzPtr<PasswordCache> cache = PasswordCache::create();
        cache->addItem(secret(plain));
        std::string const entry = bytesOf(cache->getItem(0));
        ASSERT_EQ(entry.size(), n);
        for (size_t i = 0; i < n; ++i)
            ASSERT_EQ(static_cast<unsigned char>(entry[i]),
                      static_cast<unsigned char>(plain[i] ^ ((n - i) & 0xFF)))
                << "byte " << i;
    }
    // 256 bytes: the first byte is XORed with 0, the second with 255.
    std::string const zeros(256, '\0');
    QzPtr<PasswordCache> cache = PasswordCache::create();
    cache->addItem(secret(zeros));
    EXPECT_EQ(cache->getItem(0).getData()[0], 0);
    EXPECT_EQ(cache->getItem(0).getData()[1], 255);
    EXPECT_EQ(cache->getItem(0).getData()[255], 1);
}

TEST(PasswordCache, ScramblingTwiceAndRestoringGiveThePassphraseBack) {
    std::string const plain = "correct horse battery staple";
    std::string work = plain;
    PasswordCache::scramble(reinterpret_cast<unsigned char*>(work.data()),
                            static_cast<unsigned int>(work.size()));
    EXPECT_NE(work, plain);
    PasswordCache::scramble(reinterpret_cast<unsigned char*>(work.data()),
                            static_cast<unsigned int>(work.size()));
    EXPECT_EQ(work, plain);

    QzPtr<PasswordCache> cache = PasswordCache::create();
    cache->addItem(secret(plain));
    EXPECT_EQ(bytesOf(cache->getItem(0)).find("horse"), std::string::npos);
    SimpleSecureBuffer restored;
    cache->restore(0, restored);
    EXPECT_EQ(bytesOf(restored), plain);
    EXPECT_TRUE(restored.isSecure());
}

TEST(PasswordCache, EntriesKeepTheOrderOfAcceptanceAndDuplicatesAreTheCallersChoice) {
    QzPtr<PasswordCache> cache = PasswordCache::create();
    EXPECT_EQ(cache->getCount(), 0u);
    std::vector<std::string> const accepted = {"first", "second", "third", "second"};
    for (auto const& p : accepted)
        cache->addItem(secret(p));
    ASSERT_EQ(cache->getCount(), accepted.size());
    for (unsigned int k = 0; k < accepted.size(); ++k) {
        SimpleSecureBuffer out;
        cache->restore(k, out);
        EXPECT_EQ(bytesOf(out), accepted[k]) << k;
    }
}

TEST(PasswordCache, RefusalsLeaveTheCacheAsItWas) {
    QzPtr<PasswordCache> cache = PasswordCache::create();
    cache->addItem(secret("kept"));
    EXPECT_EQ(codeOf([&] { cache->addItem(SimpleSecureBuffer()); }, testsupport::NoThrow::Fails),
              QzErr::InvalidArgument);
    EXPECT_EQ(cache->getCount(), 1u);
    SimpleSecureBuffer out;
    EXPECT_EQ(codeOf([&] { cache->restore(1, out); }, testsupport::NoThrow::Fails),
              QzErr::InvalidArgument);
    EXPECT_EQ(codeOf([&] { cache->getItem(7); }, testsupport::NoThrow::Fails),
              QzErr::InvalidArgument);
}

TEST(PasswordCache, AnswersOnlyItsOwnClassNumber) {
    QzPtr<PasswordCache> cache = PasswordCache::create();
    for (unsigned int id = 0; id < 400; ++id) {
        void* const answer = cache->getInterface(id);
        if (id == PasswordCache::kIid)
            EXPECT_EQ(answer, static_cast<void*>(cache.get()));
        else
            EXPECT_EQ(answer, nullptr) << id;
    }
}

class PasswordCacheContext : public testing::Test {
  protected:
    void SetUp() override {
        session = qzCreateSession(L"en_US.UTF-8");
        context = ArchiveContext::create(session.get());
    }
    QzSessionPtr session;
    QzPtr<ArchiveContext> context;
};

TEST_F(PasswordCacheContext, OneCacheIsSharedUnderItsNameAndAForeignObjectIsReplaced) {
    EXPECT_EQ(codeOf([] { PasswordCache::of(nullptr); }, testsupport::NoThrow::Fails),
              QzErr::InvalidArgument);

    QzPtr<PasswordCache> first = PasswordCache::of(context.get());
    ASSERT_TRUE(first);
    EXPECT_EQ(context->getObject(L"qz_PwdCache").get(), static_cast<QzObject*>(first.get()));
    first->addItem(secret("opened an entry"));
    QzPtr<PasswordCache> again = PasswordCache::of(context.get());
    EXPECT_EQ(again.get(), first.get());
    EXPECT_EQ(again->getCount(), 1u);

    // Another kind of object under the name (another format's cache) gives
    // way to a new, empty cache.
    QzPtr<QzObject> foreign(new QzSmartObject<QzObject>());
    context->setObject(L"qz_PwdCache", foreign.get());
    QzPtr<PasswordCache> fresh = PasswordCache::of(context.get());
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh.get(), first.get());
    EXPECT_EQ(fresh->getCount(), 0u);
    EXPECT_EQ(context->getObject(L"qz_PwdCache").get(), static_cast<QzObject*>(fresh.get()));
}

// Every block a secure buffer gives up, as it is after its wipe.
std::vector<std::string> wipedBlocks;
void observeWipe(void const* block, unsigned int size) {
    wipedBlocks.emplace_back(static_cast<char const*>(block), size);
}

TEST(PasswordCache, EveryBlockThatHeldAPassphraseIsWipedBeforeItIsFreed) {
    std::string const plain = passphraseOf(40, 'K');
    std::string scrambled = plain;
    PasswordCache::scramble(reinterpret_cast<unsigned char*>(scrambled.data()),
                            static_cast<unsigned int>(scrambled.size()));
    wipedBlocks.clear();
    qzSetWipeObserver(&observeWipe);
    {
        QzPtr<PasswordCache> cache = PasswordCache::create();
        // Enough entries that the array moves them while it grows.
        for (int k = 0; k < 9; ++k)
            cache->addItem(secret(plain));
        SimpleSecureBuffer out;
        cache->restore(3, out);
    }
    qzSetWipeObserver(nullptr);

    size_t const blocks = std::count_if(wipedBlocks.begin(), wipedBlocks.end(),
                                        [&](std::string const& b) { return b.size() == 40; });
    // Each entry, each temporary of addItem, each argument, the restored copy.
    EXPECT_GE(blocks, 9u * 3u + 1u);
    for (auto const& b : wipedBlocks) {
        EXPECT_EQ(b.find(plain.substr(0, 8)), std::string::npos);
        EXPECT_EQ(b.find(scrambled.substr(0, 8)), std::string::npos);
    }
}

}  // namespace
