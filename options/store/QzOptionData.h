#pragma once
// Settings addressed by option-data id: the accessors the option stores
// share. Every accessor answers a status word; an object that handles no id
// answers every call with NotHandled, so a store overrides what it keeps.
#include <cstdint>

#include "foundation/object/QzObjBase.h"
#include "options/store/OptionDataIds.h"

namespace QzOptionStatus {
constexpr unsigned int On = 0x1;        // on, or set
constexpr unsigned int Default = 0x10;  // the value is the default
constexpr unsigned int NotHandled = 0x1000;
}  // namespace QzOptionStatus

// The kind of object an option-data id carries; None: the id carries no
// object.
enum class QzOptionObject : unsigned char {
    None,
    CompressProfile,  // QzCompressProfile
    ItemFilter,       // QzItemFilter
    Certificate,      // QzCertificate
    Passphrase,       // QzBuffer of passphrase bytes
    CertConfig,       // CertConfigData
    Session,          // QzSession
};

class QzOptionData : public QzObject {
  public:
    // value is written only through a non-null pointer.
    virtual unsigned int getInt32(unsigned int, uint32_t*) { return QzOptionStatus::NotHandled; }
    virtual unsigned int setInt32(unsigned int, uint32_t) { return QzOptionStatus::NotHandled; }
    virtual unsigned int getInt64(unsigned int, uint64_t*) { return QzOptionStatus::NotHandled; }
    virtual unsigned int setInt64(unsigned int, uint64_t) { return QzOptionStatus::NotHandled; }
    // The text is borrowed, null when empty.
    virtual unsigned int getString(unsigned int, wchar_t const**) {
        return QzOptionStatus::NotHandled;
    }
    virtual unsigned int setString(unsigned int, wchar_t const*) {
        return QzOptionStatus::NotHandled;
    }
    virtual QzOptionObject objectKind(unsigned int) { return QzOptionObject::None; }
    // Status 0x10 restores the default, 0x1 sets a set-mark; flags 0x1
    // clears it.
    virtual unsigned int setStatus(unsigned int, unsigned int, unsigned int) {
        return QzOptionStatus::NotHandled;
    }

  protected:
    ~QzOptionData() = default;

    // The raw form of the typed accessors of options/store/OptionObjects.h,
    // which check the id's kind first: the object is of objectKind(id)'s
    // type; borrowed, no reference.
    virtual unsigned int getObject(unsigned int, void**) { return QzOptionStatus::NotHandled; }
    virtual unsigned int setObject(unsigned int, void*) { return QzOptionStatus::NotHandled; }

  private:
    friend class QzOptionObjects;
};
