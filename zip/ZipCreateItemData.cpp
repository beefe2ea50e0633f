// The writing record of an entry and the gate its streams write through.
#include "zip/ZipCreateItemData.h"

#include <new>

#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

QzPtr<CutOffStream> CutOffStream::create(QzStream* target) {
    if (!target) throw QzException(QzErr::InvalidArgument);
    return qzMake<CutOffStream>(target);
}

uint32_t CutOffStream::read(void* buffer, uint32_t count) {
    return requireInner()->read(buffer, count);
}

// Once cut, the gate reports the full count as taken, so a compressor finishing its method sees no
// short write, and passed stays as it was.
uint32_t CutOffStream::write(void const* data, uint32_t count) {
    if (!inner) return count;
    uint32_t const written = inner->write(data, count);
    // Counts what the target accepted, not what was offered: if it takes 60 of 100 bytes, passed
    // grows by 60.
    passed += written;
    return written;
}

void CutOffStream::flush() {
    if (inner) inner->flush();
}

void CutOffStream::cut() noexcept {
    inner = nullptr;
}

QzPtr<ZipCreateItemData> ZipCreateItemData::create() {
    return qzMake<ZipCreateItemData>();
}

// The passphrase member wipes itself once more as it is destroyed.
ZipCreateItemData::~ZipCreateItemData() {
    // Implicit member destruction alone would release the streams without cutting their gates, so
    // their last writes could still reach the output.
    clear();
}

void ZipCreateItemData::clear() noexcept {
    context = nullptr;
    hashStream = nullptr;
    if (compressorGate) compressorGate->cut();
    compressor = nullptr;
    compressorGate = nullptr;
    if (cipherGate) cipherGate->cut();
    cipherStream = nullptr;
    cipherGate = nullptr;
    cipher = nullptr;
    cryptoMethod = nullptr;
    decryptionHeader.release();
    encryptionOverhead = 0;
    passphrase.release();  // a secure buffer: wiped before it is freed
    for (Signer& signer : signers)
        signer.certificate = nullptr;
    signers.clear();
    sourceArchive = nullptr;
    sourceItem = nullptr;
    itemOptions = nullptr;
    // The mask clears the low three bits and keeps the others: 0x0F becomes 0x08. The cast narrows
    // the promoted int back to a byte.
    flags &= static_cast<uint8_t>(~(kTraditional | kKeepCompressed | kBlankSignature));
    tempBuffer = nullptr;
    item = nullptr;
    aesRecipients = nullptr;
    aesStream = nullptr;
}
