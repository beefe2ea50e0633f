#pragma once
// What every test program sets up once, before its first test: the locale
// start-up the library's conversions need, and the session of the process
// that the tests share. Including this header registers it; a test that
// needs a session of its own (one it changes, or one made with a locale)
// still makes one.
#include <gtest/gtest.h>

#include <cstdlib>

#include "foundation/QzSession.h"
#include "foundation/object/QzString.h"

namespace testsupport {

class TestEnvironment final : public testing::Environment {
  public:
    void SetUp() override {
        // A death test run afresh (the "threadsafe" style) starts from
        // nothing: it checks what holds before the start-up, or makes its
        // own in the locale it needs.
        if (!GTEST_FLAG_GET(internal_run_death_test).empty()) return;
        if (utf8) setenv("LC_ALL", "C.UTF-8", 1);
        qzInitLocale(false);
        session = qzCreateSession(nullptr);
    }
    void TearDown() override { session = QzSessionPtr(); }

    static TestEnvironment& instance() {
        static TestEnvironment* const registered = [] {
            auto* made = new TestEnvironment;  // gtest owns it from here
            testing::AddGlobalTestEnvironment(made);
            return made;
        }();
        return *registered;
    }

    // For a program whose tests read names the peers wrote in the locale's
    // code set: the start-up takes a UTF-8 locale, as servers run in.
    static bool useUtf8Locale() {
        instance().utf8 = true;
        return true;
    }

    QzSessionPtr session;

  private:
    bool utf8 = false;
};

// Registered at start-up, so that the environment runs in every program
// that includes this header.
inline TestEnvironment& kTestEnvironment = TestEnvironment::instance();

// The process's session, made once per test program.
inline QzSessionPtr programSession() {
    return TestEnvironment::instance().session;
}

}  // namespace testsupport
