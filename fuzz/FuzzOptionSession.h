#pragma once
// What the option-document fuzz targets share: one session made on first
// use, and the check that ends the run when a property does not hold.
#include <cstdlib>

#include "foundation/QzSession.h"

inline QzSession* fuzzOptionSession() {
    static QzSessionPtr const made = [] {
        qzInitLocale(false);
        return qzCreateSession(nullptr);
    }();
    return made.get();
}

inline void fuzzRequire(bool ok) {
    if (!ok) std::abort();
}
