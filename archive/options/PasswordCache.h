#pragma once
// PasswordCache: the passphrases that have opened an encrypted entry during
// one archive operation, so that later entries sealed with the same one open
// without asking again. It lives in the archive context under the name
// "qz_PwdCache"; every reader of encrypted entries of that context shares it.
//
// Entries are kept scrambled, never as plain text: entry byte i of an n-byte
// passphrase is p[i] XOR ((n - i) mod 256). The transform has no key; it only
// keeps passphrases from lying in memory readable. Every block that ever held
// an entry or a restored passphrase is a secure buffer, wiped when it is given
// up. Nothing here writes a passphrase anywhere else.
#include <vector>

#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzObjBase.h"

class QzArchiveContext;

class PasswordCache final : public QzImplements<QzObject> {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<PasswordCache> kIid{QzIid::PasswordCacheClass};
    // The name of the cache among the context's named objects.
    static constexpr wchar_t const* objectName = L"qz_PwdCache";

    // A new, empty cache. No memory: 101.
    static QzPtr<PasswordCache> create();
    // The context's cache; when the context holds none (or an object of
    // another kind under the name), a new empty one is stored there first.
    // A null context throws 104.
    static QzPtr<PasswordCache> of(QzArchiveContext* context);

    // 151: the cache; any other number: null.
    void* getInterface(unsigned int id) override;

    // Appends the passphrase as the newest entry. An empty passphrase throws
    // 104, no memory 101; the cache is unchanged then.
    void addItem(SimpleSecureBuffer const& passphrase);
    // The entries, oldest first, in their scrambled form. Users try them in
    // this order and take the first that fits.
    unsigned int getCount() const noexcept { return static_cast<unsigned int>(entries.size()); }
    // Entry index as stored (scrambled); an index not below the count throws
    // 104.
    SimpleSecureBuffer const& getItem(unsigned int index) const;
    // The passphrase of entry index restored into out. An index not below the
    // count throws 104, no memory 101.
    void restore(unsigned int index, SimpleSecureBuffer& out) const;

    // The entry form in place: scrambles a passphrase, and restores an entry
    // when applied to it a second time.
    static void scramble(unsigned char* data, unsigned int size) noexcept;

  private:
    PasswordCache() = default;
    ~PasswordCache() override = default;  // each entry wipes its own block

    std::vector<SimpleSecureBuffer> entries;
};
