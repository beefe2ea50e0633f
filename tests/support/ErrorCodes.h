#pragma once
// What a call throws: the code of a QzException, the QzFileException itself,
// and a matcher for EXPECT_THAT.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "foundation/object/QzException.h"

namespace testsupport {

// Whether a call that throws nothing fails the test.
enum class NoThrow { Passes, Fails };

// The code of the QzException the call throws, or 0 when it throws none.
template <class F>
uint32_t codeOf(F&& call, NoThrow none = NoThrow::Passes) {
    try {
        call();
    } catch (QzException const& e) {
        return e.code;
    }
    if (none == NoThrow::Fails) ADD_FAILURE() << "no exception";
    return 0;
}

// The QzFileException f throws, or one with code 0 when it throws none; a
// QzException of another kind fails the test.
inline QzFileException fileErrorOf(std::function<void()> const& f, NoThrow none = NoThrow::Passes) {
    try {
        f();
    } catch (QzFileException const& e) {
        return e;
    } catch (QzException const& e) {
        ADD_FAILURE() << "QzException " << e.code << " instead of a QzFileException";
        return QzFileException(0, nullptr, 0);
    }
    if (none == NoThrow::Fails) ADD_FAILURE() << "nothing thrown";
    return QzFileException(0, nullptr, 0);
}

// Matches a callable that throws a QzException with this code.
inline auto throwsCode(uint32_t code) {
    return testing::Throws<QzException>(testing::Field(&QzException::code, code));
}

}  // namespace testsupport
