// The signed policy file: writing the record into a ZIP archive that its
// signer signs, and reading one back. A read proves the archive before it
// believes it: every signature verified, every signer trusted and checked;
// only then is the XML parsed and the record filled. Sizes the archive
// declares are capped before anything is allocated for them.
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "archive/extract/QzArchiveOpen.h"
#include "archive/extract/QzExtractArchiveFile.h"
#include "archive/update/QzArchiveCreate.h"
#include "archive/update/QzCreateArchiveFile.h"
#include "certs/BaseCert.h"
#include "certs/CertFactories.h"
#include "foundation/QzCryptoAlg.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/QzStream.h"
#include "options/policy/PolicyArchive.h"
#include "options/policy/PolicyCertData.h"
#include "options/policy/PolicyData.h"
#include "zip/QzZipExtractArchive.h"

namespace {

namespace R = QzPolicyResult;

// Writes the policy record as a ZIP archive signed at two levels, the central directory and each
// entry, and reads it back under the same demands. Reading goes in a fixed order: entry bytes are
// extracted, signatures verified, and signers compared with the trusted list and checked; only
// then does the XML fill the record. Contingency keys come last, because the flags that govern
// their check are part of the policy just read. The public load and save turn failures inside the
// work into result codes.
constexpr wchar_t const* kPolicyEntry = L"policy.xml";
constexpr wchar_t const* kKeysEntry = L"contingency_keys.p7b";
constexpr unsigned int kFileKind = 0x80;
constexpr unsigned int kExtractChecked = 14;  // decrypt, decompress and verify
constexpr unsigned int kAuthEntries = 2;
constexpr unsigned int kAuthDirectory = 4;
constexpr unsigned int kStoreMemory = 0x20;
constexpr unsigned int kUsageSignature = 0x80;
constexpr unsigned int kUsageKeyEncipherment = 0x20;
constexpr uint32_t kStatusExpired = 0x01;
constexpr uint32_t kStatusRevoked = 0x04;
// Includes the revoked bit itself, so masking these findings out also rules out a "revoked"
// answer.
constexpr uint32_t kRevocationFindings = 0x04 | 0x40;
constexpr uint32_t kSessionRevocation = 0x1A;
// A policy document and a bag of keys are small; anything larger is not a
// policy (and is never allocated).
constexpr uint64_t kMaxEntrySize = 4u << 20;

// The session's revocation bits as the check set them, put back afterwards:
// they must not stay in force for the rest of the process.
class RevocationFlags {
  public:
    // A null session is accepted here and makes the destructor do nothing; only use() insists on
    // one. Guards may be nested: the inner one ends first, and each puts back what it found.
    explicit RevocationFlags(QzSession* s) : session(s), saved(s ? s->getFlags() : 0) {}
    ~RevocationFlags() {
        if (session) session->setFlags(saved & kSessionRevocation, kSessionRevocation);
    }
    void use(uint32_t crl) {
        if (!session) throw QzException(QzErr::MissingObject);
        // Each of the governed bits is either set or cleared, and no other bit is passed. With crl
        // 2 the call gets 0x02 to set and 0x18 to clear.
        session->setFlags(crl & kSessionRevocation, ~crl & kSessionRevocation);
    }

  private:
    QzSession* session;
    uint32_t saved;
};

// The checked bytes of an entry; false when its size is not the one stored.
bool extractEntry(QzExtractArchive& archive, QzArchiveItem* item, std::vector<unsigned char>& out) {
    uint64_t const size = item->getSize();
    // The size is the archive's own claim, so it is tested before the buffer is made: zero and
    // anything above 4194304 bytes are refused.
    if (size == 0 || size > kMaxEntrySize) return false;
    out.assign(static_cast<size_t>(size), 0);
    QzPtr<QzStream> sink = qzCreateMemoryStream(out.data(), static_cast<uint32_t>(size));
    uint64_t const written = archive.extractToStream(nullptr, item, sink.get(), kExtractChecked);
    return written == size;
}

unsigned int certificateCount(QzCertificateStore* store) {
    unsigned int n = 0;
    QzCertificateIteratorPtr it = store ? store->getIterator(0) : QzCertificateIteratorPtr();
    for (QzCertificatePtr c = it ? it->next() : QzCertificatePtr(); c; c = it->next())
        ++n;
    return n;
}

// The reference owns nothing; the caller must hold the certificate for as long as it uses the
// result.
BaseCert& baseOf(QzCertificate* certificate) {
    BaseCert* base = certificate ? qzQuery<BaseCert>(QzCertificatePtr(certificate)) : nullptr;
    if (!base) throw QzException(QzErr::InvalidArgument);
    return *base;
}

}  // namespace

// ---- writing ------------------------------------------------------------------------

unsigned int PolicyData::save(wchar_t const* path, QzCertificate* certificate, unsigned int flags) {
    // Missing arguments throw to the caller, since this stands outside the try block; later
    // failures come back as numbers, a QzException as its own code.
    if (!path || !certificate) throw QzException(QzErr::InvalidArgument);
    try {
        return saveFile(path, certificate, flags);
    } catch (QzException const& e) {
        return e.code;
    } catch (...) {
        return R::Failure;
    }
}

unsigned int PolicyData::saveFile(wchar_t const* path, QzCertificate* certificate,
                                  unsigned int flags) {
    if (!document) document = qzCreateXMLDocument(nullptr);
    QzPtr<QzArchiveOptions> archiveOptions = qzCreateArchiveOptions(Qz_ARCHIVE_ZIP);
    // Two sets of options are needed: this one signs the central directory, the item options below
    // sign the entries. loadFile demands both kinds of signature.
    archiveOptions->setAuthMethod(kAuthDirectory);
    archiveOptions->addSignature(certificate, QzAlgId::SHA256, nullptr, 0);
    QzPtr<QzItemOptions> itemOptions = qzCreateItemOptions(Qz_ARCHIVE_ZIP);
    itemOptions->setAuthMethod(kAuthEntries);
    itemOptions->addSignature(certificate, QzAlgId::SHA256, nullptr, 0);
    QzPtr<QzCreateArchiveFile> archive = qzCreateArchiveFile(
        session.get(), nullptr, path, Qz_ARCHIVE_ZIP, nullptr, archiveOptions.get());
    if (!archive) throw QzException(QzErr::MissingObject);
    saveXML(document.get(), flags);
    // The first call, without a buffer, only asks for the size; the second fills a buffer of
    // exactly that size.
    unsigned int const size = document->save(nullptr, 0, 1);
    if (size != 0) {
        // The text with its NUL, as the stored size says.
        std::vector<unsigned char> text(size);
        document->save(text.data(), size, 1);
        QzPtr<QzStream> source = qzCreateMemoryStream(text.data(), size);
        QzStat status(kPolicyEntry, 0);
        // The policy's comment travels as the comment of this entry, where loadFile picks it up
        // again.
        status.setComment(comment.c_str(), QZ_COUNT_ALL);
        archive->addItem(nullptr, status, nullptr, source.get(), itemOptions.get());
    }
    // An empty key store writes no entry, and loadFile accepts an archive without one.
    if (keyStore && certificateCount(keyStore.get()) != 0) {
        auto* form = qzQuery<QzPersistMemory>(*keyStore);
        unsigned int const bagSize = form ? form->sizeMax(0) : 0;
        if (bagSize != 0) {
            std::vector<unsigned char> bag(bagSize);
            form->save(bag.data(), bagSize, 0);
            // Both entries share one options object, so this change has to stand after policy.xml
            // has been added.
            itemOptions->setCompressMethod(Qz_COMPRESS_STORE, 0, 0);
            QzPtr<QzStream> source = qzCreateMemoryStream(bag.data(), bagSize);
            QzStat status(kKeysEntry, 0);
            archive->addItem(nullptr, status, nullptr, source.get(), itemOptions.get());
        }
    }
    QzPtr<QzExtractArchiveFile> written = archive->saveFile(nullptr, 0);
    // The finished file is read back for its status and signers, so that getStat and getSignature
    // describe what was just written.
    if (written) {
        written->getStat(&fileStatus);
        PolicyArchiveSigners signers;
        qzVerifyPolicyArchive(written.get(), signers);
        signerStore = signers.store;
        signer = signers.directory;
    }
    return 0;
}

// ---- reading ------------------------------------------------------------------------

unsigned int PolicyData::load(wchar_t const* path, unsigned int flags, wchar_t const* signerFile) {
    if (!path) throw QzException(QzErr::InvalidArgument);
    try {
        return loadFile(path, flags, signerFile);
    } catch (QzException const&) {
        // Unlike save, this drops the exception's code: any QzException during reading, including
        // one from the signer file, is reported as NotArchive.
        return R::NotArchive;
    } catch (...) {
        return R::Failure;
    }
}

unsigned int PolicyData::loadFile(wchar_t const* path, unsigned int flags,
                                  wchar_t const* signerFile) {
    // Cleared before anything can fail, so a refused file never appears with the signers or keys
    // of the policy loaded before it.
    signer = nullptr;
    signerStore = nullptr;
    keyStore = nullptr;
    struct stat st;
    if (::stat(qzfs::narrow(path).c_str(), &st) != 0) return R::NoFile;

    QzPtr<QzExtractArchiveFile> archive =
        qzOpenArchiveFile(session.get(), nullptr, path, Qz_ARCHIVE_ZIP, nullptr);
    if (!archive) throw QzException(QzErr::MissingObject);
    archive->getStat(&fileStatus);
    if (!archive->getInterface(QzIid::ZipExtractArchive)) return R::NotArchive;

    // The bytes first, checked against their stored sizes and CRCs.
    std::vector<unsigned char> keys;
    QzArchiveItem* keysItem = archive->findItem(kKeysEntry, kFileKind);
    // The key entry is optional, but one that is present must extract in full; the policy entry
    // below is mandatory.
    if (keysItem && !extractEntry(*archive, keysItem, keys)) return R::BadKeys;
    std::vector<unsigned char> text;
    QzArchiveItem* policyItem = archive->findItem(kPolicyEntry, kFileKind);
    if (!policyItem || !extractEntry(*archive, policyItem, text)) return R::BadPolicy;

    // Then the proof: signatures, trusted signers and their checks.
    PolicyArchiveSigners signers;
    if (unsigned int const result = qzVerifyPolicyArchive(archive.get(), signers)) return result;
    signerStore = signers.store;
    // Set before trust is decided, so getSignature can still name the signer of a policy refused
    // further down.
    signer = signers.directory ? qzFindCertificate(signerStore.get(), signers.directory.get(), 0)
                               : QzCertificatePtr();
    if (!signer) return R::NotSigned;
    QzPtr<QzPolicyCertData> trusted = qzCreatePolicyCertData(session.get());
    // There is no built-in trust: without a signer file, or with one that cannot be read, no
    // policy is accepted.
    if (!signerFile || trusted->loadRegistry(signerFile) != 0) return R::BadSignerFile;
    {
        RevocationFlags revocation(session.get());
        // The directory's signer and every entry's signer must pass. They may differ, so checking
        // the directory alone would let an entry in from someone not on the list.
        if (unsigned int const result = checkPolicyCert(trusted.get(), signers.directory.get()))
            return result;
        for (QzCertificatePtr const& entrySigner : signers.entries)
            if (unsigned int const result = checkPolicyCert(trusted.get(), entrySigner.get()))
                return result;
    }

    // Proven: now the document is parsed and read.
    text.push_back(0);
    if (!loadText(reinterpret_cast<char const*>(text.data()), flags)) return R::BadPolicy;
    setComment(policyItem->getComment());
    if (!keys.empty()) {
        QzPtr<QzCertificateStore> store =
            qzCreateCertificateStore(session.get(), kStoreMemory, nullptr);
        if (!store) return R::NoStore;
        auto* form = qzQuery<QzPersistMemory>(*store);
        if (!form) return R::NoStore;
        form->load(keys.data(), static_cast<unsigned int>(keys.size()), 0);
        // A bag without certificates leaves keyStore null, which skips the key check below.
        if (certificateCount(store.get()) != 0) keyStore = store;
    }
    // By now the record is already filled, so a key failure returns its code with the new policy
    // in place; callers must go by the result.
    return keyStore ? checkContingencyKeys(keyStore.get()) : R::Proven;
}

unsigned int PolicyData::checkPolicyCert(QzPolicyCertData* signers, QzCertificate* certificate) {
    if (!signers || !certificate) throw QzException(QzErr::InvalidArgument);
    QzCertificatePtr listed = signers->isCertInList(certificate);
    if (!listed) return R::UntrustedSigner;
    QzBuffer deliveredKey, listedKey;
    baseOf(certificate).getBlob(deliveredKey, 0x80000);
    baseOf(listed.get()).getBlob(listedKey, 0x80000);
    // The list can match by certificate id alone, so the two blobs must also agree in size and
    // content. An empty blob is refused outright, otherwise two empty ones would count as equal.
    if (deliveredKey.getSize() == 0 || deliveredKey.getSize() != listedKey.getSize() ||
        std::memcmp(deliveredKey.getData(), listedKey.getData(), deliveredKey.getSize()) != 0)
        return R::UntrustedSigner;
    unsigned int const checks = signers->getFlags();
    // With neither flag set, being on the list with a matching blob is enough.
    if (!(checks & (QzSignerCheck::Strict | QzSignerCheck::Revocation))) return R::Proven;
    RevocationFlags revocation(session.get());
    // Must come before check(), which runs under the session's revocation bits; the guard restores
    // them on every way out.
    if (checks & QzSignerCheck::Revocation) revocation.use(signers->getCrlFlags());
    unsigned int extra = 0;
    uint32_t status = baseOf(listed.get()).check(0, &extra);
    // With revocation off, a status of 0x45 becomes 0x01: the expiry finding stays, the revocation
    // findings go. The strict check below receives this reduced status.
    if (!(checks & QzSignerCheck::Revocation)) status &= ~kRevocationFindings;
    if (status & kStatusRevoked) return R::SignerRevoked;
    if (checks & QzSignerCheck::Strict) {
        unsigned int const strict = qzCertificateStrictCheck(
            session.get(), listed.get(), status, kUsageSignature, signers->getStrictCheckFlags());
        // Expiry has its own answer and wins over other findings: 0x21 gives SignerExpired, 0x20
        // alone gives SignerCheck.
        if (strict & kStatusExpired) return R::SignerExpired;
        if (strict) return R::SignerCheck;
    }
    return R::Proven;
}

// Works like checkPolicyCert, but is steered by the policy's own keyFlags, crlFlags and
// strictFlags instead of the signer file's. Bit 0x1 asks for the strict check and bit 0x2 for
// revocation, so the default of 1 is strict without revocation.
unsigned int PolicyData::checkContingencyKeys(QzCertificateStore* keys) {
    if (!keys) throw QzException(QzErr::InvalidArgument);
    if (!(keyFlags & 0x3)) return R::Proven;
    RevocationFlags revocation(session.get());
    if (keyFlags & 0x2) revocation.use(crlFlags);
    QzCertificateIteratorPtr it = keys->getIterator(0);
    // The first key that fails decides the result, so one bad key rejects the whole set; an empty
    // store passes.
    for (QzCertificatePtr c = it ? it->next() : QzCertificatePtr(); c; c = it->next()) {
        unsigned int extra = 0;
        uint32_t status = baseOf(c.get()).check(0, &extra);
        if (!(keyFlags & 0x2)) status &= ~kRevocationFindings;
        if (status & kStatusRevoked) return R::KeyRevoked;
        if (keyFlags & 0x1) {
            // These keys are tested for key encipherment, where policy signers are tested for
            // signature use.
            unsigned int const strict = qzCertificateStrictCheck(
                session.get(), c.get(), status, kUsageKeyEncipherment, strictFlags);
            if (strict & kStatusExpired) return R::KeyExpired;
            if (strict) return R::KeyCheck;
        }
    }
    return R::Proven;
}
