#pragma once
// The one double of the session interface: a session with nothing set and
// nothing on offer, answering only its own interface number, and not the
// library's own. A test that needs more derives from SessionDoubleOf with
// the further interfaces (the crypto provider) and overrides what it uses.
#include <cstdint>

#include "foundation/QzSession.h"

namespace testsupport {

template <class... Extra>
class SessionDoubleOf : public QzImplements<QzSession, Extra...> {
  public:
    void* getInterface(unsigned int id) override {
        return id == QzIid::Session ? static_cast<QzSession*>(this) : nullptr;
    }
    wchar_t const* getLocale() const override { return nullptr; }
    QzCompressMethodIteratorPtr getCompressMethodIterator(unsigned int) override {
        return QzCompressMethodIteratorPtr();
    }
    QzCryptoAlgIteratorPtr getCryptoAlgIterator(unsigned int) override {
        return QzCryptoAlgIteratorPtr();
    }
    wchar_t const* getPath(unsigned int) const override { return nullptr; }
    void setPath(wchar_t const*, unsigned int) override {}
    uint32_t getFlags() const override { return 0; }
    void setFlags(unsigned int, unsigned int) override {}
    void setKeyPasswordListener(QzPasswordListener*) override {}
    QzPtr<QzObject, QzObject> createObject(unsigned int, void*) override {
        return QzPtr<QzObject, QzObject>();
    }
};

using SessionDouble = SessionDoubleOf<>;

}  // namespace testsupport
