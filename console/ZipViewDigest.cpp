// The digest lines of the MessageDigest command, and the recipient and
// directory-signer and time-stamp lines of the detail listing.
#include "archive/model/QzArchiveItem.h"
#include "archive/options/QzSignatureList.h"
#include "certs/BaseCert.h"
#include "certs/CertConstants.h"
#include "certs/ZipEvidenceRecord.h"
#include "console/ConsoleSettings.h"
#include "console/ConsoleWriter.h"
#include "console/HeaderInfo.h"
#include "console/ZipView.h"
#include "foundation/QzArchiveContext.h"
#include "foundation/QzHash.h"
#include "foundation/fs/FileStream.h"
#include "foundation/fs/QzFileSystem.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/HashStream.h"
#include "zip/QzZipEvidenceRecordList.h"
#include "zip/QzZipExtractArchive.h"

namespace {

// Prints an item's checksum lines for the digest command, and the lines a detail listing adds for
// recipients, the central directory's signer and time stamps. The digest path reads the item once
// through a hash stream that carries the selected algorithms, then prints one line per algorithm.
// The recipient methods ask the recipient directory to turn key hashes into certificates and share
// one routine for the hash bytes. The methods that describe the whole archive return silently
// unless the archive type is 0 and an archive is set, so both must be in place before they are
// called.
struct Digest {
    uint32_t bit;
    unsigned short id;
    wchar_t const* name;
};
// The bit is tested against the digest mask in the console settings, the id goes to the hash
// factory and is used again to fetch the result, and the name labels the line. Table order is also
// output order.
constexpr Digest kDigests[] = {{0x1, 1, L"CRC32"},        {0x2, 0x8003, L"MD5"},
                               {0x4, 0x8004, L"SHA1"},    {0x8, 0x800c, L"SHA256"},
                               {0x10, 0x800d, L"SHA384"}, {0x20, 0x800e, L"SHA512"}};

}  // namespace

// Writes the bytes in rows of 16, with continuation rows aligned under the first by their own
// prefix.
void ZipView::printHashBytes(unsigned char const* bytes, uint32_t length) {
    print(L"    Recipient Hash: ");
    for (uint32_t i = 0; i < length; ++i) {
        printFormat(formatter.get(), L"%1!B! ", static_cast<uint32_t>(bytes[i]));
        // The second test prevents an empty continuation row when the length is a multiple of 16:
        // 20 bytes give rows of 16 and 4, while 32 bytes give exactly two rows.
        if ((i + 1) % 16 == 0 && i + 1 < length) print(L"\n                  : ");
    }
    printNewLine();
}

// Goes through the digest table twice with the same mask test: first to attach the hashes, then,
// after a single extraction, to print them. A mask of 0x9 selects CRC32 and SHA256, so selected
// becomes 2 and two labelled lines follow.
void ZipView::displayHash(QzArchiveItem* item) {
    ConsoleSettings const& s = consoleSettings();
    QzStat stat;
    item->getStat(stat, QZ_ITEM_STAT_FULL_NAME, nullptr);
    printEnableWrap(false);
    QzHashStreamPtr stream;
    unsigned int selected = 0;
    // The data only feeds the hashes; the extraction still flushes and closes
    // its target, so the hash stream writes through to a sink.
    QzPtr<QzStream> sink;
    for (Digest const& d : kDigests) {
        if (!(s.digestMask & d.bit)) continue;
        ++selected;
        // The first selected digest creates the stream over the sink; later ones join it, so more
        // algorithms do not mean more extractions.
        if (!stream) {
            sink = qzCreateFileStream(L"/dev/null", Qz_FILE_WRITE, 1, Qz_FILE_OPEN_EXISTING,
                                      nullptr, nullptr, 0);
            stream = qzCreateHashStream(s.session, sink.get(), d.id);
        } else {
            stream->addHash(qzCreateHash(s.session, d.id).get());
        }
    }
    // With no digest selected the item is not extracted at all.
    if (!selected || !stream) return;
    QzArchiveContext* context = s.driver ? s.driver->archiveContext() : nullptr;
    if (!context || !archive) throw QzException(QzErr::MissingObject);
    // This acts on the driver's own context, and it has to precede the extraction for the
    // listeners to stay out of it.
    context->removeProgressListeners();
    archive->extractToStream(context, item, stream.get(), 0xe);
    QzString const name = qzConsoleEscape(stat.getName());
    for (Digest const& d : kDigests) {
        if (!(s.digestMask & d.bit)) continue;
        // The algorithm name is needed only to tell several lines apart; a single digest prints
        // just the value and the file name.
        if (selected > 1) {
            print(d.name);
            printSpace(1);
        }
        QzHashPtr hash = stream->getHash(d.id);
        if (!hash) throw QzException(QzErr::MissingObject);
        QzBuffer value;
        hash->getHashValue(value);
        unsigned char const* bytes = value.getData();
        uint32_t const length = value.getSize();
        // Bytes are taken from index 3 down to 0, so a value stored as 26 39 F4 CB is printed in
        // the order CB F4 39 26. Positions beyond a shorter value count as 0, which keeps the
        // output at four bytes.
        if (d.id == 1) {
            // The checksum's value holds its least significant byte first.
            for (int i = 3; i >= 0; --i)
                printFormat(
                    formatter.get(), L"%1!b!",
                    static_cast<uint32_t>(static_cast<uint32_t>(i) < length ? bytes[i] : 0));
        } else {
            for (uint32_t i = 0; i < length; ++i)
                printFormat(formatter.get(), L"%1!b!", static_cast<uint32_t>(bytes[i]));
        }
        printFormat(formatter.get(), L" *%1!s!", static_cast<wchar_t const*>(name));
        printNewLine();
    }
}

// A null item is an error, but a missing directory or an item without recipients simply prints
// nothing.
void ZipView::displayRecipientList(QzArchiveItem* zipItem) {
    if (!zipItem) throw QzException(QzErr::InvalidArgument);
    if (!recipients) return;
    uint16_t algorithm = 0, length = 0;
    QzBuffer hashes;
    uint32_t const n = recipients->getRecipientHashData(zipItem, algorithm, length, hashes);
    if (n == 0) return;
    printFormat(nullptr, L"   Recipient Count: %1!lu!\n", n);
    std::vector<QzRecipientCert> archiveList;
    bool const archiveHasList = archive && recipients->getArchiveRecipients(archiveList);
    // Stops at the last hash that lies wholly inside the buffer. With n = 3, a length of 20 and 50
    // bytes, two recipients are shown, since the third would end at 60.
    for (uint32_t i = 0; i < n && (i + 1) * length <= hashes.getSize(); ++i) {
        unsigned char const* p = hashes.getData() + i * length;
        QzRecipientCert cert;
        bool const found = recipients->findByPublicKeyHash(p, length, algorithm, 7, cert);
        // A recipient whose certificate is not found gets no name line, but its hash and a private
        // key answer of "no" still appear.
        if (found) {
            QzString text = cert.text;
            if ((cert.flags & 0x8) && !cert.detail.isEmpty()) {
                text.append(L"  (");
                text.append(cert.detail);
                text.append(L")");
            } else if (cert.detail.isEmpty() && cert.type == 2) {
                text.append(L" (OpenPGP)");
            }
            printFormat(nullptr, L"         Recipient: %1!s!\n",
                        static_cast<wchar_t const*>(qzConsoleEscape(text)));
        }
        printHashBytes(p, length);
        bool havePrivate = found && cert.hasPrivateKey;
        // When the archive has a central list, a second lookup in the personal store alone
        // replaces the first answer, even if the first certificate had a private key.
        if (archiveHasList) {
            QzRecipientCert own;
            havePrivate =
                recipients->findByPublicKeyHash(p, length, algorithm, 9, own) && own.hasPrivateKey;
        }
        printFormat(nullptr, L"  Have Private Key: %1!s!\n", havePrivate ? L"yes" : L"no");
    }
}

void ZipView::displayRecipientListArchive() {
    if (archiveType != 0 || !archive || !recipients) return;
    std::vector<QzRecipientCert> list;
    if (!recipients->getArchiveRecipients(list)) return;
    for (QzRecipientCert const& cert : list) {
        QzString const text =
            cert.text.isEmpty() ? QzString(L"Unknown") : qzConsoleEscape(cert.text);
        printFormat(nullptr, L"         Recipient: %1!s!\n", static_cast<wchar_t const*>(text));
        if (cert.publicKeyHash.getSize() == 0) return;
        printHashBytes(cert.publicKeyHash.getData(), cert.publicKeyHash.getSize());
        QzRecipientCert own;
        bool const havePrivate =
            recipients->findByPublicKeyHash(cert.publicKeyHash.getData(),
                                            cert.publicKeyHash.getSize(), 0x8004, 9, own) &&
            own.hasPrivateKey;
        printFormat(nullptr, L"  Have Private Key: %1!s!\n", havePrivate ? L"yes" : L"no");
    }
}

void ZipView::displayCentralSigner() {
    if (archiveType != 0 || !archive) return;
    auto* const zip = qzQuery<QzZipExtractArchive>(archive.get());
    auto* const list = qzQuery<QzSignatureList>(archive.get());
    if (!zip || !list || !(zip->getAuthMethod() & QzZipAuth::SignedDirectory)) return;
    unsigned short status = 0;
    // This call also fills in status, which the verdict below depends on. The signer may be null,
    // and is then shown as unknown.
    QzCertificatePtr const signer = list->getSignature(0, nullptr, &status);
    QzString name;
    if (BaseCert* const cert = qzBaseCert(signer.get())) {
        try {
            cert->getText(name, QzCertProp::DisplayName);
        } catch (QzException const& failure) {
            // A signer without a name is shown as unknown.
            if (failure.code == QzErr::Aborted) throw;
            name = QzString();
        }
    }
    // The temporary string lives until the end of this statement, so the pointer taken from it is
    // valid for the call but must not be kept.
    printFormat(
        nullptr, L"  Directory Signer: %1!s!\n",
        static_cast<wchar_t const*>(name.isEmpty() ? QzString(L"Unknown") : qzConsoleEscape(name)));
    // A sound signature counts only with a good signer chain and digest:
    // one without is said not to be accepted rather than shown verified.
    QzCertificatePtr accepted;
    // The signer's acceptance is queried only once the Verified bit is set; otherwise the verdict
    // is already "not verified".
    QzString verdict = !(status & QzCentralSignStatus::Verified) ? L"not verified"
                       : zip->getQzDSInfo(accepted)              ? L"verified"
                                                                 : L"verified, not accepted";
    // These notes are added to whichever verdict was chosen, and both can appear together.
    if (status & QzCentralSignStatus::Unusable) verdict.append(L", record unusable");
    if (status & QzCentralSignStatus::HashRefused) verdict.append(L", hash barred in FIPS mode");
    printFormat(nullptr, L"  Signature Status: %1!s!\n", static_cast<wchar_t const*>(verdict));
}

void ZipView::displayArchiveStamps() {
    if (archiveType != 0 || !archive) return;
    auto* const list = qzQuery<QzZipEvidenceRecordList>(archive.get());
    unsigned int const records = list ? list->getEvidenceRecordCount() : 0;
    for (unsigned int r = 0; r < records; ++r) {
        QzPtr<QzObject> const record = list->getEvidenceRecord(r);
        auto* const evidence = qzQuery<QzZipEvidenceRecord>(record.get());
        unsigned int const stamps = evidence ? evidence->getTimestampCount() : 0;
        for (unsigned int i = 0; i < stamps; ++i) {
            QzPtr<QzZipTimestamp> const stamp = evidence->getTimestamp(i);
            if (!stamp) continue;
            // The TSA is named as the check of the archive names it: by the
            // certificate that signed the stamp.
            QzString name;
            QzCertificatePtr const signer = stamp->getSigner();
            if (BaseCert* const tsa = qzBaseCert(signer.get())) {
                try {
                    // A failed lookup and any exception other than an abort both clear the name,
                    // so partly written text is not shown and "Unknown" takes its place. An abort
                    // is passed on so that it ends the listing.
                    if (!tsa->getText(name, QzCertProp::DisplayText)) name.truncate(0);
                } catch (QzException const& failure) {
                    if (failure.code == QzErr::Aborted) throw;
                    name.truncate(0);
                }
            }
            if (name.isEmpty()) name = L"Unknown";
            QzDate const time = stamp->getTime();
            // A stamp without a time is passed as a null pointer rather than as an unset date.
            printFormat(nullptr, L"       Timestamped: %1!s!\n",
                        static_cast<wchar_t const*>(
                            consoleStampText(time.isSet() ? &time : nullptr, name.c_str())));
            printFormat(
                nullptr, L"  Timestamp Status: %1!s!\n",
                stamp->getStatus() == QzTimestampStatus::Verified ? L"verified" : L"not verified");
        }
    }
}
