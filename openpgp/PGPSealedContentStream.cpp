/*
 * Passes reads on to the inner stream and, when one fails, asks the protected stream whether
 * changed or cut data was the cause.
 */
#include "openpgp/PGPSealedContentStream.h"

#include "foundation/object/QzErrors.h"
#include "openpgp/PGPErrors.h"

QzPtr<QzStream> PGPSealedContentStream::create(QzStream* content, PGPProtectedStream* sealed) {
    if (!content || !sealed) throw QzException(QzErr::MissingObject);
    return qzMake<PGPSealedContentStream>(content, sealed);
}

uint32_t PGPSealedContentStream::causeOf(PGPProtectedStream* sealed, QzException const& e) {
    if (!sealed || dynamic_cast<QzFileException const*>(&e)) return e.code;
    // An abort or lack of memory says nothing about the data, and Modified is already the verdict;
    // settle would read on to the body's end.
    if (e.code == QzErr::Aborted || e.code == QzErr::OutOfMemory || e.code == QzPGPErr::Modified)
        return e.code;
    uint32_t const verdict = sealed->settle();
    return verdict == QzPGPErr::Modified || verdict == QzPGPErr::DataCut ? verdict : e.code;
}

uint32_t PGPSealedContentStream::read(void* buffer, uint32_t count) {
    try {
        return requireInner()->read(buffer, count);
    } catch (QzException const& e) {
        uint32_t const cause = causeOf(sealed.get(), e);
        if (cause != e.code) throw QzException(cause);
        // Rethrows the caught object itself, so a derived type such as QzFileException survives.
        throw;
    }
}

uint32_t PGPSealedContentStream::write(void const*, uint32_t) {
    throw QzException(QzErr::WriteOnReadOnly);
}
