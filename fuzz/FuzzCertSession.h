#pragma once
// The one session of a certificate fuzz target, made on first use: its
// certificate database files lie where nothing is ever written.
#include <cstdlib>

#include "crypto/Session.h"
#include "foundation/object/QzString.h"

inline Session* fuzzCertSession() {
    static QzPtr<Session, Session> const session = [] {
        setenv("MY_CERTIFICATES", "/nonexistent/velborc-fuzz/my.db", 1);
        setenv("ADDRESS_BOOK_CERTIFICATES", "/nonexistent/velborc-fuzz/book.db", 1);
        setenv("CA_CERTIFICATES", "/nonexistent/velborc-fuzz/ca.db", 1);
        setenv("ROOT_CERTIFICATES", "/nonexistent/velborc-fuzz/root.db", 1);
        qzInitLocale(false);
        return Session::create(nullptr);
    }();
    return session.get();
}
