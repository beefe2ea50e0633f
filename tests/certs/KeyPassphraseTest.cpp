// The passphrase callback that OpenSSL's readers call: what it writes into
// buffers of every size, the request it sends, and that it never lets an
// exception or a missing listener through.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "certs/ZRAPIPW.h"
#include "crypto/Session.h"
#include "tests/support/PasswordListenerDouble.h"
#include "tests/support/TestEnvironment.h"

namespace {

using testsupport::PasswordListenerDouble;

// Calls ZRAPIPW::getPWFunc directly, the way OpenSSL would, with the record handed over as the
// untyped last argument. The record carries the session, a name and request bits, and the callback
// reaches the listener through that session. The tests therefore change the outcome by swapping or
// removing the session's listener between calls on the same record. They judge the returned
// length, the bytes in the buffer and what the listener noted down.
class Throwing final : public QzImplements<QzPasswordListener> {
  public:
    void* getInterface(unsigned int) override { return nullptr; }
    unsigned int onNeedPassword(QzArchiveRootFolder*, QzStat const&, unsigned int, unsigned int,
                                unsigned int, QzBuffer&, QzPtr<QzCertificateStore>*) override {
        throw std::runtime_error("listener failed");
    }
};

class KeyPassphrase : public testing::Test {
  protected:
    void SetUp() override {
        session = Session::create(nullptr);
        listener = new PasswordListenerDouble({"secret"}, true);
        session->setKeyPasswordListener(listener.get());
    }
    int call(ZRAPIPW& record, int size, int writing) {
        // The fill makes untouched bytes visible and leaves no NUL behind, so a string comparison
        // passes only if the callback ended the text itself.
        std::memset(buffer, 'X', sizeof buffer);
        return ZRAPIPW::getPWFunc(buffer, size, writing, &record);
    }
    QzPtr<Session, Session> session;
    QzPtr<PasswordListenerDouble> listener;
    char buffer[32];
};

TEST_F(KeyPassphrase, TheAnswerIsCutToTheBufferAndEnded) {
    ZRAPIPW record(session.get(), QzString(L"key.pem"), 0x100);
    // The result counts the passphrase without its NUL: room for 32 gives 6, room for 4 gives
    // "sec" and 3, room for 1 holds just the NUL and gives 0.
    EXPECT_EQ(call(record, 32, 0), 6);
    EXPECT_STREQ(buffer, "secret");
    EXPECT_EQ(call(record, 4, 0), 3);
    EXPECT_STREQ(buffer, "sec");
    EXPECT_EQ(call(record, 1, 0), 0);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(call(record, 0, 0), 0);
    EXPECT_EQ(buffer[0], 'X') << "nothing written into no room";
    // The record's 0x100 is kept and the direction is added in the low bits: 1 for reading, 2 for
    // writing.
    EXPECT_EQ(listener->requests.back(), 0x101u) << "reading asks for an existing passphrase";
    call(record, 32, 1);
    EXPECT_EQ(listener->requests.back(), 0x102u) << "writing asks for a new one";
    EXPECT_EQ(listener->names.back(), L"key.pem");
}

TEST_F(KeyPassphrase, ANulInsideEndsThePassphrase) {
    // The length 5 is given because a plain literal would already end at the NUL; the callback
    // then has to stop after "ab".
    listener->passphrases = {std::string("ab\0cd", 5)};
    ZRAPIPW record(session.get(), QzString(L"k"), 0);
    EXPECT_EQ(call(record, 32, 0), 2);
}

TEST_F(KeyPassphrase, NoListenerADeclineOrAnExceptionGiveNothing) {
    ZRAPIPW record(session.get(), QzString(L"k"), 0);
    listener->passphrases = {};
    EXPECT_EQ(call(record, 32, 0), 0);
    // The callback is entered from OpenSSL's C code, through which no C++ exception may pass, so a
    // throwing listener has to come out as length 0.
    QzPtr<Throwing> throwing(new Throwing);
    session->setKeyPasswordListener(throwing.get());
    EXPECT_EQ(call(record, 32, 0), 0);
    session->setKeyPasswordListener(nullptr);
    EXPECT_EQ(call(record, 32, 0), 0);
    // A record without a session, a null buffer and a null record each have to give 0 too.
    ZRAPIPW orphan(nullptr, QzString(L"k"), 0);
    EXPECT_EQ(call(orphan, 32, 0), 0);
    EXPECT_EQ(ZRAPIPW::getPWFunc(nullptr, 32, 0, &record), 0);
    EXPECT_EQ(ZRAPIPW::getPWFunc(buffer, 32, 0, nullptr), 0);
}

// Unlike the callback, this function reports a missing session or listener by throwing. The
// listener that SetUp() installed is taken away first to reach the second case.
TEST_F(KeyPassphrase, TheDatabaseKeyNeedsASessionAndAListener) {
    EXPECT_THROW(qzGetPrivateKeyFromUNIXDB(nullptr, nullptr), QzException);
    session->setKeyPasswordListener(nullptr);
    EXPECT_THROW(qzGetPrivateKeyFromUNIXDB(session.get(), nullptr), QzException);
}

}  // namespace
