// The decryption set-up of ZIP entries: traditional and WinZip AES with the
// passphrases of the context's cache or its listener, and the wrappers that
// let verification check an entry's code or MAC once its data is read.
#include "zip/ZipDecryptStream.h"

#include <new>

#include "archive/ArchiveContext.h"
#include "archive/options/PasswordCache.h"
#include "crypto/CryptoErrors.h"
#include "crypto/CryptoProvider.h"
#include "crypto/KorvaneStream.h"
#include "crypto/TransformStream.h"
#include "crypto/WinZipAesStream.h"
#include "foundation/QzSession.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "zip/ZipArchiveItem.h"
#include "zip/ZipErrors.h"
#include "zip/ZipExtractArchive.h"

namespace {

// The work buffer of the traditional decrypting stream.
constexpr unsigned int kDecryptBuffer = 1024;
constexpr uint32_t kAesVerifierSize = 2;

// The item's encryption header, once read, and the scheme that opens it.
struct Opener {
    ZipArchiveItem& item;
    QzStream* data;
    bool aes;
    QzBuffer header;

    QzPtr<QzStream> open(unsigned char const* passphrase, unsigned int length) {
        if (aes) return qzZipOpenWinZipAes(data, passphrase, length, item, header);
        KorvaneCheck check;
        check.crc = item.getCheckSum();
        // The words as the header stores them: a local time the zone skips
        // (02:30 on a spring-forward day) would come back from the date as
        // another hour and another check byte.
        check.dosDateTime = item.getHeaderDosDateTime();
        check.flags = item.getGeneralFlags();
        return KorvaneDecryptStream::create(data, passphrase, length, check, header,
                                            kDecryptBuffer);
    }
};

}  // namespace

QzPtr<QzStream> ZipAuthenticatedStream::create(QzStream* cipher) {
    if (!cipher) throw QzException(QzErr::InvalidArgument);
    return qzMake<ZipAuthenticatedStream>(cipher);
}

void* ZipAuthenticatedStream::getInterface(unsigned int id) {
    // Verification finds the AES stream by its class number and then asks
    // this stream for the result.
    if (id == QzIid::WinZipAesStreamClass) return inner ? inner->getInterface(id) : nullptr;
    return FilteredStream::getInterface(id);
}

uint32_t ZipAuthenticatedStream::read(void* buffer, uint32_t count) {
    try {
        return requireInner()->read(buffer, count);
    } catch (QzException const& e) {
        // Bad padding tells as little as a bad MAC: one error for both.
        if (e.code == QzCryptoErr::BadFinalBlock) throw QzException(QzCryptoErr::AuthCode);
        throw;
    }
}

uint32_t ZipAuthenticatedStream::write(void const*, uint32_t) {
    throw QzException(QzErr::WriteOnReadOnly);
}

void ZipAuthenticatedStream::drain() {
    if (drained) return;
    drained = true;
    unsigned char rest[4096];
    while (read(rest, sizeof rest) != 0) {
    }
    qzCleanseMemory(rest, sizeof rest);
}

uint32_t ZipAuthenticatedStream::getAuthenticationResult() {
    drain();
    auto* aes = qzQuery<WinZipAesStream>(inner);
    if (!aes) return QzCryptoErr::AuthCode;
    uint32_t const result = aes->verifyHMAC();
    if (result != 0) throw QzException(result);
    return 0;
}

QzHashPtr ZipAuthenticatedStream::getHash() {
    auto* mac = dynamic_cast<TransformStreamWithHash*>(inner.get());
    return mac ? mac->getHash() : QzHashPtr();
}

bool ZipAuthenticatedStream::isValid() {
    drain();
    auto* mac = dynamic_cast<TransformStreamWithHash*>(inner.get());
    if (mac && !mac->isValid()) throw QzException(QzCryptoErr::AuthCode);
    return true;
}

void ZipAuthenticatedStream::checkEnd() {
    if (inner && inner->getInterface(QzIid::WinZipAesStreamClass))
        getAuthenticationResult();
    else
        isValid();
}

namespace {

// Passes the decoded data on; its end checks the decryption below.
class CheckedEndStream final : public FilteredStream {
  public:
    CheckedEndStream(QzStream* decoded, ZipAuthenticatedStream* decryption)
        : FilteredStream(decoded), cipher(decryption), held(decryption) {}

    void* getInterface(unsigned int id) override {
        if (void* own = FilteredStream::getInterface(id)) return own;
        return inner ? inner->getInterface(id) : nullptr;
    }
    uint32_t read(void* buffer, uint32_t count) override {
        uint32_t const got = requireInner()->read(buffer, count);
        if (got == 0 && count != 0) cipher->checkEnd();
        return got;
    }
    uint32_t write(void const*, uint32_t) override { throw QzException(QzErr::WriteOnReadOnly); }
    // The decoder's own copy (some decoders expand only in one run); a copy
    // that stopped before count met the end.
    void copyTo(QzStream* target, uint64_t count, uint64_t* bytesRead,
                uint64_t* bytesWritten) override {
        uint64_t written = 0;
        requireInner()->copyTo(target, count, bytesRead, &written);
        if (bytesWritten) *bytesWritten = written;
        if (written < count) cipher->checkEnd();
    }
    QzPtr<QzStream> clone() override { return {}; }

  private:
    ZipAuthenticatedStream* cipher;
    QzPtr<QzStream> held;  // keeps cipher alive
};

}  // namespace

QzPtr<QzStream> qzZipCheckDecryptedEnd(QzStream* decoded, QzStream* decryption) {
    auto* checked = dynamic_cast<ZipAuthenticatedStream*>(decryption);
    if (!decoded || !checked || decoded == decryption) return QzPtr<QzStream>(decoded);
    return qzMake<CheckedEndStream>(decoded, checked);
}

QzPtr<QzStream> qzZipOpenWinZipAes(QzStream* data, unsigned char const* passphrase,
                                   unsigned int length, ZipArchiveItem& item, QzBuffer& header,
                                   SimpleSecureBuffer* keys) {
    if (!data) throw QzException(QzErr::InvalidArgument);
    unsigned int bits = 0;
    Qz_ENCRYPT_METHOD const method = item.getEncryptMethod(&bits, nullptr);
    if ((method != Qz_ENCRYPT_AE1 && method != Qz_ENCRYPT_AE2) || bits == 0)
        throw QzException(QzZipErr::BadCentralHeader);
    int const strength = static_cast<int>(bits / 64 - 1);
    uint32_t const saltSize = static_cast<uint32_t>(strength) * 4 + 4;
    // The entry must hold the salt, the verifier and the code before
    // anything is read or allocated for them.
    uint64_t dataLength = 0;
    if (!qzWinZipAesDataLength(item.getCompressSize(), strength, dataLength))
        throw QzException(QzCryptoErr::ShortHeaderRead);
    if (header.isEmpty()) {
        QzBuffer read;
        read.allocate(saltSize + kAesVerifierSize, false);
        if (qzStreamReadFull(data, read.getData(), read.getSize()) != read.getSize())
            throw QzException(QzCryptoErr::ShortHeaderRead);
        header = std::move(read);
    }
    bool const unwrapped = keys && keys->getSize() == 4 * saltSize;
    if (!unwrapped && (!passphrase || length == 0)) return {};
    QzPtr<WinZipAesStream> const made = qzMake<WinZipAesStream>(data);
    QzPtr<QzStream> stream(made);
    made->aesHeader() = header;
    if (unwrapped) {
        // The keys themselves: the code at the end is the only check.
        if (!made->init(nullptr, 0, strength, *keys, nullptr, 0))
            throw QzException(QzCryptoErr::OpenSSL);
    } else {
        SimpleSecureBuffer key;
        unsigned char verifier[kAesVerifierSize] = {};
        if (!made->init(passphrase, length, strength, key, verifier, sizeof verifier))
            throw QzException(QzCryptoErr::OpenSSL);
        QzBuffer stored;
        stored.assign(header.getData() + saltSize, kAesVerifierSize);
        bool const fits = qzHashValueEquals(stored, verifier, kAesVerifierSize);
        qzCleanseMemory(verifier, sizeof verifier);
        if (!fits) return {};
    }
    made->setDataLength(dataLength);
    return ZipAuthenticatedStream::create(made.get());
}

QzPtr<QzStream> ZipExtractArchive::getDecryptStream(ArchiveContext* context, QzStream* data,
                                                    QzArchiveItem* item) {
    if (!context || !data || !item) throw QzException(QzErr::InvalidArgument);
    ZipArchiveItem* const zip = qzQuery<ZipArchiveItem>(item);
    if (!zip) throw QzException(QzErr::InvalidArgument);
    uint16_t const flags = zip->getGeneralFlags();
    if (!(flags & ZipGpFlag::Encrypted)) return QzPtr<QzStream>(data);
    if (flags & ZipGpFlag::StrongEncryption) return getStrongDecryptStream(context, data, item);
    if (qzIsFIPS()) throw QzException(QzCryptoErr::NotInFips);

    Opener opener{*zip, data, zip->isWinZipAES(), {}};
    unsigned int const method = opener.aes ? zip->getEncryptMethod(nullptr, nullptr) : 1;
    QzPtr<QzPasswordListener> listener = context->getPasswordListener();
    QzPtr<PasswordCache> cache = PasswordCache::of(context);

    SimpleSecureBuffer passphrase;
    for (unsigned int i = 0; i < cache->getCount(); ++i) {
        cache->restore(i, passphrase);
        QzPtr<QzStream> opened = opener.open(passphrase.getData(), passphrase.getSize());
        passphrase.release();
        if (opened) return opened;
    }
    if (!listener) throw QzException(QzZipDecryptErr::NoPasswordListener);

    QzStat request;
    request.setUsageMask(0xFFFF);
    zip->getStat(request, QZ_ITEM_STAT_FULL_NAME, nullptr);
    unsigned int const code = (method << 16) | 1;
    // Keys wrapped for a certificate holder open without a question. What
    // fails on that road leaves the passphrase road open.
    if (opener.aes) {
        opener.open(nullptr, 0);  // reads the AES header
        try {
            QzPtr<QzStream> mine =
                qzZipOpenWinZipAesForRecipient(context, getSession(), data, *zip, opener.header);
            if (mine) return mine;
        } catch (QzException const& e) {
            if (e.code == QzErr::Aborted) throw;
        }
    }
    for (unsigned int attempt = 0;; ++attempt) {
        passphrase.release();
        if (attempt == kMaxPassphraseAttempts) throw QzException(QzZipDecryptErr::WrongPassphrase);
        unsigned int const answer =
            listener->onNeedPassword(this, request, 1, code, attempt, passphrase, nullptr);
        if (answer == QzPasswordListener::kAnswerAbort) throw QzException(QzErr::Aborted);
        if (answer != QzPasswordListener::kAnswerPassphrase)
            throw QzException(attempt == 0 ? QzZipDecryptErr::NoPassphrase
                                           : QzZipDecryptErr::WrongPassphrase);
        QzPtr<QzStream> opened = opener.open(passphrase.getData(), passphrase.getSize());
        if (!opened) continue;
        cache->addItem(passphrase);
        passphrase.release();
        return opened;
    }
}
