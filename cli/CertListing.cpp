// The listing of certificates: a certificate's line shows its name, right
// aligned in thirty columns, and the problems its check found, or "Valid".
#include "cli/CertListing.h"

#include <string>

#include "certs/BaseCert.h"
#include "certs/CertConstants.h"
#include "certs/CertFactories.h"
#include "cli/ZipOptions.h"
#include "console/ConsoleSettings.h"
#include "console/ConsoleWriter.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/object/QzString.h"
#include "foundation/text/QzTextFormat.h"

namespace {

// Bits of the check that a listing does not count: revocation that could
// not be decided, and the time-stamp note.
constexpr unsigned int kNotCounted = 0x1000040;
// The bits an OpenPGP key's status is read by.
constexpr unsigned int kOpenPGPBits = 0xd;

// One row of kReasons: its text is named once when at least one of its bits is set, however many
// of them are.
struct StatusReason {
    unsigned int bits;
    wchar_t const* text;
};

// In the order they are named; each clears its bits.
constexpr StatusReason kReasons[] = {
    {.bits = QzCertStatus::NotTimeValid, .text = L"Expired"},
    {.bits = QzCertStatus::NotTimeNested, .text = L"Not Time Nested"},
    {.bits = QzCertStatus::UntrustedRoot | QzCertStatus::Cyclic | QzCertStatus::NoIssuer,
     .text = L"Not Trusted"},
    {.bits = QzCertStatus::Revoked | QzCertStatus::RevocationUnknown, .text = L"Revoked"},
};

// Turns the result of a check into the words of the listing. A status with no bits beyond
// kNotCounted is valid, so 0x40 gives "Valid" for either kind. An OpenPGP status is then cut down
// to kOpenPGPBits, and when nothing is left the text is empty: 0x10 passes the first test, but
// 0x10 & 0xd is 0. printCert handles that empty text.
std::wstring statusText(unsigned int status, bool openPGP) {
    if ((status & ~kNotCounted) == 0) return L"Valid";
    unsigned int rest = openPGP ? status & kOpenPGPBits : status & ~kNotCounted;
    std::wstring text;
    for (StatusReason const& reason : kReasons) {
        if (!(rest & reason.bits)) continue;
        if (!text.empty()) text += L' ';
        text += reason.text;
        rest &= ~reason.bits;
    }
    // Counted bits that match no row still have to show as a problem. Once a reason is named,
    // leftover bits add nothing.
    if (text.empty() && rest) text = L"Invalid";
    return text;
}

}  // namespace

void printCert(QzCertificate* certificate) {
    BaseCert* cert = certificate ? qzBaseCert(certificate) : nullptr;
    if (!cert) return;
    QzString name;
    cert->getText(name, QzCertProp::DisplayName);
    bool const openPGP = cert->getType() == QzCertKind::OpenPGP;
    std::wstring const status = statusText(cert->check(0, nullptr), openPGP);
    if (!openPGP) {
        printFormat(nullptr, L"\t%1!30s!: %2!s!\n", name.c_str(), status.c_str());
        return;
    }
    // Zeroed first, so that bytes getBlob does not fill print as 00 and not as stray memory.
    unsigned char id[8] = {};
    unsigned int size = sizeof id;
    if (!cert->getBlob(id, &size, QzCertProp::KeyID)) size = 0;
    QzString shown;
    QzTextFormatterPtr const formatter(qzTextInitFormatter());
    // Name and key ID are joined before printing, so that the thirty columns align the pair as one
    // text.
    qzTextFormat(formatter.get(), shown,
                 L"%1!s! (%2!02B!%3!02B!%4!02B!%5!02B!%6!02B!%7!02B!%8!02B!%9!02B!)", name.c_str(),
                 unsigned{id[0]}, unsigned{id[1]}, unsigned{id[2]}, unsigned{id[3]},
                 unsigned{id[4]}, unsigned{id[5]}, unsigned{id[6]}, unsigned{id[7]});
    // Empty when the check set counted bits but none of kOpenPGPBits; the line then shows the kind
    // alone.
    if (status.empty())
        printFormat(nullptr, L"\t%1!30s!: (%2!s!)\n", shown.c_str(), L"OpenPGP");
    else
        printFormat(nullptr, L"\t%1!30s!: %2!s! (%3!s!)\n", shown.c_str(), status.c_str(),
                    L"OpenPGP");
}

void listCert(uint32_t store) {
    // With normal display off nothing would be printed, so the session is not even asked for.
    if (!(consoleSettings().displayMask & QzDisplay::Normal)) return;
    QzSession* session = getOptions().session();
    if (!session) throw QzException(QzErr::MissingObject);
    QzCertificateStorePtr certificates = qzCreateCertificateStore(session, store, nullptr);
    // A null store leads to a null iterator, so the one test below covers both failures, and it
    // throws before the heading is printed.
    QzCertificateIteratorPtr each = certificates ? certificates->getIterator(0) : nullptr;
    if (!each) throw QzException(QzErr::MissingObject);
    print(L"Certificates available on this system are:\n");
    printNewLine();
    unsigned int count = 0;
    while (QzCertificatePtr certificate = each->next()) {
        printCert(certificate.get());
        ++count;
    }
    if (count == 0) printLine(L"No certificate found");
}
