/*
 * Obtains, renews, verifies and reports the time stamps over an archive's signature bytes.
 * evidenceData holds the encoded record and evidenceRecord the decoded one: requestTimeStamp
 * replaces both together on success, while verifyEvidenceRecord decodes evidenceData afresh into
 * evidenceRecord. renewTimestamp chains the two, so its verification runs on the bytes just
 * stored. The report methods change no member and only pass results to the context's listener. An
 * abort raised during this work leaves as a QzException with the code Aborted, whereas most other
 * failures of a request or a check become a status.
 */
#include "certs/ArchiveEvidence.h"

#include <cstdio>
#include <ctime>
#include <string>

#include "certs/BaseCert.h"
#include "certs/CertConstants.h"
#include "crypto/CryptoProvider.h"
#include "foundation/QzHash.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

// Renewal asked while no record is held.
constexpr uint32_t kNoRecordToRenew = 105;

// Any answer but Aborted lets the work go on.
void raiseOnAbort(unsigned int answer) {
    if (answer == QzErr::Aborted) throw QzException(QzErr::Aborted);
}

// 0 when the provider offers the hash id now, 510 when it is known and
// refused (FIPS mode), else 509.
uint32_t hashUsability(uint16_t id) {
    // A row filled in beside a false answer is what tells a known but refused hash (510) from an
    // unknown one (509), so the pointer has to start as null.
    CryptoProvider::QzAlg const* row = nullptr;
    if (qzIsAlgorithmValid(id, &row) && row) return QzEvidenceStatus::Good;
    return row ? QzEvidenceStatus::HashNotAllowed : QzEvidenceStatus::HashUnavailable;
}

QzString utcText(QzDate const& time) {
    tm utc{};
    // A time that cannot be broken down is shown from an all-zero tm, which prints as "1900-01-00
    // 00:00:00".
    if (!time.getGmtTm(&utc)) utc = tm{};
    char text[80];  // room for any int fields, so nothing is cut
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    std::wstring wide(text, text + std::char_traits<char>::length(text));
    return QzString(wide.c_str());
}

}  // namespace

ArchiveEvidence::ArchiveEvidence(QzSession* owner) : session(owner) {}

QzString ArchiveEvidence::displayURL(wchar_t const* url) {
    // A null URL becomes empty text, since a std::wstring must not be built from a null pointer.
    std::wstring const whole = url ? url : L"";
    std::wstring shown;
    std::wstring rest = whole;
    size_t const scheme = whole.find(L"://");
    // The scheme is set aside first; its own colon would otherwise be found as the one that starts
    // the password.
    if (scheme != std::wstring::npos) {
        shown = whole.substr(0, scheme + 3);
        rest = whole.substr(scheme + 3);
    }
    // The last "@" ends the credentials, so that a password holding "@"
    // (or "/") is masked whole; a path with an "@" masks too much, never
    // too little.
    size_t const at = rest.rfind(L'@');
    size_t const colon = rest.find(L':');
    // Masks only when a colon stands before the last "@". In "user:pw@host/x" the colon is at 4
    // and the "@" at 7, which gives "user:****@host/x"; "user@host:80" has its colon after the "@"
    // and stays as it is.
    if (at != std::wstring::npos && colon != std::wstring::npos && colon < at)
        shown += rest.substr(0, colon) + L":****" + rest.substr(at);
    else
        shown += rest;
    return QzString(shown.c_str());
}

QzBuffer ArchiveEvidence::digestOf(ArchiveContext* context, CAVMethod const& record) {
    // The context's session is preferred; the owner's serves calls without a context or with one
    // that has no session.
    QzSessionPtr const contextSession = context ? context->getSession() : QzSessionPtr();
    QzHashPtr hash =
        qzCreateHash(contextSession ? contextSession.get() : session.get(), record.hashAlgorithm);
    if (!hash) throw QzException(QzErr::MissingObject);
    hash->calculate(record.signature.getData(), record.signature.getSize());
    QzBuffer digest;
    hash->getHashValue(digest);
    return digest;
}

uint32_t ArchiveEvidence::requestTimeStamp(ArchiveContext* context, QzArchiveRootFolder* root,
                                           CAVMethod const& record, wchar_t const* url,
                                           bool renew) {
    if (record.signature.getSize() == 0) throw QzException(QzErr::InvalidArgument);
    QzString const shown = displayURL(url);
    if (context)
        raiseOnAbort(context->notifyProgressBegin(root, nullptr, Qz_PROGRESS_TS_REQUEST, shown, 0));
    // A renewal does not use this value, but digestOf still throws here when the hash cannot be
    // created, before the held record is touched or a request is made.
    QzBuffer const digest = digestOf(context, record);
    if (renew && !evidenceRecord) throw QzException(kNoRecordToRenew);
    // A first stamp lets go of the decoded record at once, so a failed request leaves none held;
    // evidenceData keeps its bytes until a new stamp has verified.
    if (!renew) evidenceRecord = nullptr;

    uint32_t result = QzEvidenceStatus::NotVerified;
    try {
        ZipEvidenceRecordPtr made;
        if (renew) {
            // The renewal is made on a copy, so that a refused answer
            // leaves the record held as it was.
            made = ZipEvidenceRecord::create(session.get(), evidenceRecord->encode());
            made->update(record.hashAlgorithm, url, nullptr, 0, kTimeout);
        } else {
            made = ZipEvidenceRecord::create(session.get(), record.hashAlgorithm, digest, url,
                                             nullptr, 0, kTimeout);
        }
        // Granted is not enough: the new token must verify at once.
        unsigned int const count = made->getTimestampCount();
        // The last index is taken as the newest stamp. Without the test for 0, count - 1 would
        // wrap round to the largest unsigned value.
        QzPtr<QzZipTimestamp> const newest = count ? made->getTimestamp(count - 1) : nullptr;
        if (newest && newest->getStatus() == QzTimestampStatus::Verified) {
            QzBuffer const& encoded = made->encode();
            // Both members change only here, after the encoding proved non-empty, so that the
            // bytes and the decoded record describe the same evidence.
            if (encoded.getSize() != 0) {
                evidenceData = encoded;
                evidenceRecord = made;
                result = QzEvidenceStatus::Good;
            }
        }
    } catch (QzException const& failure) {
        // Only failures inside the try turn into status 5 and still get their end report; those of
        // digestOf and of a renewal without a record go straight to the caller.
        if (failure.code == QzErr::Aborted) throw;
        result = QzEvidenceStatus::NotVerified;
    }
    // An abort answered here comes after the members were set, and they stay set.
    if (context)
        raiseOnAbort(
            context->notifyProgressEnd(root, nullptr, Qz_PROGRESS_TS_REQUEST, shown, result));
    return result;
}

uint32_t ArchiveEvidence::verifyEvidenceRecord(ArchiveContext* context, CAVMethod const& record,
                                               QzDate const* date, uint32_t& statusFlags) {
    if (uint32_t const usable = hashUsability(record.hashAlgorithm)) {
        // With 0x8 set on entry, a refused hash (510) leaves 0x80 and an unavailable one (509)
        // leaves neither bit. This early return keeps evidenceRecord and timestampDate as they
        // were.
        statusFlags &= ~QzEvidenceFlag::HashUsable;
        if (usable == QzEvidenceStatus::HashNotAllowed) statusFlags |= QzEvidenceFlag::HashRefused;
        return usable;
    }
    QzBuffer const digest = digestOf(context, record);
    // Dropped before decoding, so that bytes that fail to decode leave no earlier record behind to
    // be taken for the current one.
    evidenceRecord = nullptr;
    // Fixed once, so that the record and the validity of the TSA's certificate are judged at the
    // same moment.
    QzDate const when = date ? *date : QzDate::currentTime();

    bool verified = false;
    QzCertificatePtr signer;
    QzDate newestTime;
    try {
        evidenceRecord = ZipEvidenceRecord::create(session.get(), evidenceData);
        verified = evidenceRecord->verify(record.hashAlgorithm, digest, when);
        // The signer is read even when verify gave false, so that the status below can still tell
        // a time outside the certificate's dates from a failed check.
        if (unsigned int const count = evidenceRecord->getTimestampCount()) {
            QzPtr<QzZipTimestamp> const newest = evidenceRecord->getTimestamp(count - 1);
            if (newest) {
                newestTime = newest->getTime();
                signer = newest->getSigner();
            }
        }
    } catch (QzException const& failure) {
        if (failure.code == QzErr::Aborted) throw;
        // An error while reading the newest stamp also takes back a verify that had succeeded.
        verified = false;
        signer = nullptr;
    }
    // A failed check keeps the time of the last stamp that verified.
    if (verified) timestampDate = newestTime;

    uint32_t status = QzEvidenceStatus::NotVerified;
    BaseCert* const tsa = qzQuery<BaseCert>(signer.get());
    // The order sets which finding wins: a missing file signature gives 1120 even over a verified
    // record, then comes a missing TSA certificate, then its dates, and only then the result of
    // verify.
    if (statusFlags & QzEvidenceFlag::FileSignatureMissing) {
        status = QzEvidenceStatus::FileSignatureMissing;
    } else if (!tsa) {
        status = QzEvidenceStatus::NotVerified;
    } else {
        QzDate from, until;
        if (!tsa->getDate(from, QzCertProp::NotBefore)) from = QzDate();
        if (!tsa->getDate(until, QzCertProp::NotAfter)) until = QzDate();
        // Both ends belong to the validity, so a time equal to either date passes.
        if (when.getStdTime64() < from.getStdTime64() || when.getStdTime64() > until.getStdTime64())
            status = QzEvidenceStatus::OutsideValidity;
        else
            status = verified ? QzEvidenceStatus::Good : QzEvidenceStatus::NotVerified;
    }
    if (evidenceRecord) evidenceRecord->setStatus(status);
    return status;
}

uint32_t ArchiveEvidence::renewTimestamp(ArchiveContext* context, QzArchiveRootFolder* root,
                                         CAVMethod const& record, QzArchiveOptions* options,
                                         uint32_t& authMethod, uint32_t& statusFlags) {
    auto* withServer = qzQuery<QzArchiveOptions2>(options);
    wchar_t const* const url = withServer ? withServer->getTimestampURL() : nullptr;
    // Ends before authMethod is touched; past this point the bit is set even if the request then
    // fails.
    if (!url || !*url) return QzEvidenceStatus::NotVerified;
    authMethod |= kAuthTimestamp;
    // Any status but 0 returns here with evidenceStatus unchanged. A renewal needs a record
    // already held, else requestTimeStamp throws 105.
    if (uint32_t const result = requestTimeStamp(context, root, record, url, true)) return result;
    evidenceStatus = verifyEvidenceRecord(context, record, nullptr, statusFlags);
    return evidenceStatus;
}

void ArchiveEvidence::reportEvidenceRecord(ArchiveContext* context, QzArchiveRootFolder* root,
                                           QzArchiveItem* item, uint32_t status) {
    if (!root) throw QzException(QzErr::InvalidArgument);
    if (!context || !evidenceRecord) return;
    raiseOnAbort(context->notifyProgressBegin(root, item, Qz_PROGRESS_TS_EVIDENCE, nullptr, 0));
    unsigned int const count = evidenceRecord->getTimestampCount();
    for (unsigned int i = 0; i < count; ++i) {
        QzPtr<QzZipTimestamp> const timestamp = evidenceRecord->getTimestamp(i);
        if (!timestamp) continue;
        QzCertificatePtr const signer = timestamp->getSigner();
        uint32_t const each = timestamp->getStatus() == QzTimestampStatus::Verified
                                  ? QzEvidenceStatus::Good
                                  : QzEvidenceStatus::TimestampNotVerified;
        // The stamps are reported without an item; only the phase around them names it.
        reportTimestamp(context, root, nullptr, signer.get(), timestamp->getTime(), each);
    }
    // The closing status is the caller's and is not worked out from the stamps, so it can be 0
    // while a single stamp was reported as 1121.
    raiseOnAbort(context->notifyProgressEnd(root, item, Qz_PROGRESS_TS_EVIDENCE, nullptr, status));
}

void ArchiveEvidence::reportTimestamp(ArchiveContext* context, QzArchiveRootFolder* root,
                                      QzArchiveItem* item, QzCertificate* signer, QzDate time,
                                      uint32_t status) {
    if (!root) throw QzException(QzErr::InvalidArgument);
    if (!context) return;
    QzString const when = utcText(time);
    BaseCert* const tsa = qzQuery<BaseCert>(signer);
    // Good is turned into 5 here so that the report cannot look good, while a status that already
    // names a failure, such as 1121, passes unchanged.
    if (!tsa) {
        // A stamp without its TSA's certificate proves nothing.
        context->notifyProgressResult(root, item, Qz_PROGRESS_TS_CHECK, nullptr,
                                      status == 0 ? QzEvidenceStatus::NotVerified : status);
        return;
    }
    QzString name;
    if (!tsa->getText(name, QzCertProp::DisplayText)) name.truncate(0);
    try {
        context->notifyProgressBegin(root, item, Qz_PROGRESS_TS_CHECK, name, 0);
        context->notifyProgressResult(root, item, Qz_PROGRESS_TS_SIGN_CHECK, when, status);
        // The TSA's certificate is judged at the time of the stamp.
        QzDate at = time;
        // The certificate's findings go into their own report only; the phase still closes with
        // the status that was passed in.
        unsigned int const certificate = tsa->checkEx(0, &at, nullptr);
        context->notifyProgressResult(root, item, Qz_PROGRESS_TS_CERT_CHECK, name, certificate);
        context->notifyProgressEnd(root, item, Qz_PROGRESS_TS_CHECK, name, status);
    } catch (QzException const& failure) {
        // Closes the phase begun above. An error other than an abort ends here, so the loop in
        // reportEvidenceRecord goes on to the next stamp.
        context->notifyProgressEnd(root, item, Qz_PROGRESS_TS_CHECK, name, failure.code);
        if (failure.code == QzErr::Aborted) throw QzException(failure);
    } catch (...) {
        context->notifyProgressEnd(root, item, Qz_PROGRESS_TS_CHECK, name,
                                   QzEvidenceStatus::ForeignException);
        throw;
    }
}
