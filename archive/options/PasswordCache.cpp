#include "archive/options/PasswordCache.h"

#include <new>

#include "foundation/QzArchiveContext.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

QzPtr<PasswordCache> PasswordCache::create() {
    return qzMake<PasswordCache>();
}

QzPtr<PasswordCache> PasswordCache::of(QzArchiveContext* context) {
    if (!context) throw QzException(QzErr::InvalidArgument);
    QzPtr<QzObject> const held = context->getObject(objectName);
    if (auto* cache = qzQuery<PasswordCache>(held)) return QzPtr<PasswordCache>(cache);
    QzPtr<PasswordCache> made = create();
    context->setObject(objectName, made.get());
    return made;
}

void* PasswordCache::getInterface(unsigned int id) {
    return qzAnswer<PasswordCache>(this, id);
}

void PasswordCache::scramble(unsigned char* data, unsigned int size) noexcept {
    // The key byte starts at the low byte of the length and falls by one per
    // byte, wrapping from 0 to 255.
    for (unsigned int i = 0; i < size; ++i)
        data[i] = static_cast<unsigned char>(data[i] ^ ((size - i) & 0xFF));
}

void PasswordCache::addItem(SimpleSecureBuffer const& passphrase) {
    if (passphrase.isEmpty() || passphrase.getSize() == 0)
        throw QzException(QzErr::InvalidArgument);
    // The scrambled form is built in a secure buffer of its own, which wipes
    // its block when it goes.
    SimpleSecureBuffer entry;
    entry.assign(passphrase.getData(), passphrase.getSize());
    scramble(entry.getData(), entry.getSize());
    try {
        entries.push_back(entry);
    } catch (std::bad_alloc const&) {
        throw QzException(QzErr::OutOfMemory);
    }
}

SimpleSecureBuffer const& PasswordCache::getItem(unsigned int index) const {
    if (index >= entries.size()) throw QzException(QzErr::InvalidArgument);
    return entries[index];
}

void PasswordCache::restore(unsigned int index, SimpleSecureBuffer& out) const {
    SimpleSecureBuffer const& entry = getItem(index);
    out.assign(entry.getData(), entry.getSize());
    scramble(out.getData(), out.getSize());
}
