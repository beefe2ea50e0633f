// The handlers of the progress listener that report on reading an archive:
// extraction and test lines with their " OK", the failures of extraction,
// and the checks of checksums, signatures, certificates, timestamps,
// evidence records and the authenticity stamp.
#include <cstdlib>
#include <string>

#include "archive/extract/ExtractFile.h"
#include "archive/model/BaseArchiveItem.h"
#include "archive/model/QzArchiveItem.h"
#include "certs/UNIXDB.h"
#include "codec/CompressErrors.h"
#include "console/ConsoleSettings.h"
#include "console/ConsoleWriter.h"
#include "console/HeaderInfo.h"
#include "console/ItemFailures.h"
#include "console/Messages.h"
#include "console/ZipProgress.h"
#include "formats/GZipArchiveItem.h"
#include "foundation/text/QzTextFormat.h"
#include "openpgp/PGPErrors.h"
#include "zip/ZipDecryptStream.h"
#include "zip/ZipErrors.h"
#include "zip/ZipExtractArchive.h"
#include "zip/ZipVerify.h"

namespace {

constexpr uint32_t kFolder = 0x10;
// State bit: the version warning of the item explained why it failed.
constexpr uint8_t kVersionExplained = 0x20;

// The line of an entry left out on purpose ("" none); null for a result
// that is a failure.
wchar_t const* skipLine(unsigned int result) {
    switch (result) {
        case QzExtractResult::VolumeLabel:
            return L"Skipped file: %1!s!";
        case QzExtractResult::FreshenMissing:
            return L"Skipped file that does not exist: %1!s!";
        case QzExtractResult::Exists:
            return L"Skipping existing file: %1!s!";
        case QzExtractResult::TargetNewer:
        case QzExtractResult::SameDate:
            return L"Skipped existing file with newer date: %1!s!";
        case QzExtractResult::Filtered:
            return L"";
        default:
            return nullptr;
    }
}

// Why one entry failed, as its warning names it. Data the decoder refused
// (codes 400 to 404), data that ended early (405) and a local header that
// cannot be read or disagrees with the directory (1101) have messages of
// their own; any other code is shown as a number. The entry's name follows,
// or fills the message where it has a place for it.
struct EntryFailure {
    uint32_t first;
    uint32_t last;
    int message;
    bool namesEntry = false;  // the message's %1 is the entry's name
};
constexpr EntryFailure kEntryFailures[] = {
    {.first = QzFailureCode::FirstCodecError,
     .last = QzCodecErr::CorruptData,
     .message = QzMsg::WarnBadData},
    {.first = QzCodecErr::DataEnded,
     .last = QzCodecErr::DataEnded,
     .message = QzMsg::WarnDataEnded},
    {.first = QzZipErr::BadLocalHeader,
     .last = QzZipErr::BadLocalHeader,
     .message = QzMsg::WarnProblemReading,
     .namesEntry = true},
};

// One entry's failure: a warning that names the cause and the entry, after
// which the run goes on with the next entry (and so ends non-zero).
void reportEntryFailure(unsigned int result, wchar_t const* name) {
    EntryFailure cause{.first = 0, .last = 0, .message = QzMsg::WarnUnknownException};
    for (EntryFailure const& row : kEntryFailures)
        if (result >= row.first && result <= row.last) cause = row;
    QzString const shownName = qzConsoleEscape(name ? name : L"");
    QzString const number = qzCodeWithCause(result);
    QzString text;
    if (wchar_t const* format = qzMessageText(cause.message))
        qzTextFormat(nullptr, text, format,
                     static_cast<wchar_t const*>(cause.namesEntry ? shownName : number));
    if (!cause.namesEntry) {
        if (text.endsWith(L"!")) text.truncate(text.length() - 1);
        text.append(L": ");
        text.append(shownName);
    }
    reportWarningMessage(cause.message, text, true);
}

QzString fullNameOf(QzArchiveItem* item) {
    QzString name;
    if (item) item->getFullName(name, nullptr, true);
    return name;
}

}  // namespace

void ZipProgress::makeTargetItemName(QzArchiveItem* item, QzString& out) {
    ConsoleSettings const& s = consoleSettings();
    out = QzString();
    if (!s.destination.isEmpty()) {
        out = s.destination;
        if (!out.endsWith(L'/')) out.append(L"/");
    }
    out.append(fullNameOf(item));
}

void ZipProgress::printExtractFile(QzArchiveItem* item, wchar_t const* name) {
    printFinishLine();
    if (state & 0x80) {
        printNewLine();
        state &= static_cast<uint8_t>(~0x80);
    }
    QzString target;
    if (!name || !*name) {
        makeTargetItemName(item, target);
        name = target;
    }
    printExtractingFile(name, item ? item->getCompressMethodID() : Qz_COMPRESS_STORE,
                        item && (item->getFlags() & kFolder));
    state &= static_cast<uint8_t>(~0x10);
}

void ZipProgress::printPendingLine(QzArchiveItem* item, wchar_t const* text) {
    if ((state & 0x10) && display(0x80)) printExtractFile(item, text);
}

// A failed checksum or authentication code is reported and counted whatever
// the display mask and command; the mask decides only whether " OK" shows.
void ZipProgress::concludeFile(QzArchiveItem* item, bool authenticity) {
    if ((state & 0x0C) == 0x0C && !macFailed) return;
    bool const failed = macFailed || (state & 0x0C) == 0;
    bool const shown = consoleSettings().command != QzCommand::Console && display(0x80);
    if (failed && item) {
        reportWarning(QzMsg::WarnCrcFailed, fullNameOf(item).c_str(), true);
        checkReported = true;
    } else if (shown && !failed)
        print(L" OK");
    if (shown || failed || authenticity) state |= 0x0C;
    macFailed = false;
}

unsigned int ZipProgress::onExtractFileBegin(QzArchiveItem*, wchar_t const*, uint64_t) {
    state |= 0x18;
    state &= static_cast<uint8_t>(~0x04);
    macFailed = false;
    checkReported = false;
    return 0;
}

unsigned int ZipProgress::onExtractBegin(QzArchiveItem* item, wchar_t const* text, uint64_t) {
    lineState &= static_cast<uint8_t>(~0x0C);
    printPendingLine(item, text);
    if (display(0x01)) printUpdateBegin(false);
    return 0;
}

unsigned int ZipProgress::onExtractFileEnd(QzArchiveItem* item, wchar_t const* text,
                                           unsigned int result) {
    if (result == 0 && item && item == heldLink) {
        // Not made yet: its line comes when it is.
        heldLink = nullptr;
        state &= static_cast<uint8_t>(~0x10);
        return 0;
    }
    heldLink = nullptr;
    if (result == 0) {
        printPendingLine(item, text);
        concludeFile(item, false);
        state &= static_cast<uint8_t>(~0x10);
        ConsoleSettings const& s = consoleSettings();
        if (s.fileExtracted && text && s.command == QzCommand::Extract) s.fileExtracted(text);
        return 0;
    }
    printFinishLine();
    wchar_t const* insert = text ? text : L"";
    // An entry refused for a name that climbs out is named as its archive
    // stores it: the target path holds the name the tree cleaned.
    if (result == QzExtractResult::UnsafeName)
        if (auto* const base = qzQuery<BaseArchiveItem>(item); base && base->getClimbingName())
            insert = base->getClimbingName();
    QzString const shown = qzConsoleEscape(insert);
    auto errorLine = [&](wchar_t const* format) {
        printErrorFormat(format, static_cast<wchar_t const*>(shown));
        printErrorNewLine();
    };
    QzItemFailure const* const failure = qzFindItemFailure(QzItemRoad::Extract, result);
    if (wchar_t const* format = skipLine(result)) {
        if (*format) errorLine(format);
    } else if (result == QzZipDecryptErr::WrongPassphrase && archiveType == Qz_ARCHIVE_RAR) {
        // libarchive, which reads RAR here, cannot decrypt it.
        reportWarning(QzMsg::WarnRarEncryption, insert, true);
    } else if (int const pgp = qzOpenPGPItemDamage(result); pgp && archiveType == Qz_ARCHIVE_PGP) {
        reportWarning(pgp, insert, true);
    } else if (failure && failure->message == QzMsg::WarnCrcFailed && checkReported) {
        // A signed entry's checks concluded the file before its end and
        // told its failed check then.
    } else if (failure) {
        if (failure->pendingLine) printPendingLine(item, text);
        if (failure->report == QzFailureReport::Error) return handOff(failure->message, insert);
        qzReportItemFailure(*failure, insert, result);
    } else if (state & kVersionExplained) {
        // The version warning already explained the failure.
        state &= static_cast<uint8_t>(~kVersionExplained);
    } else {
        reportEntryFailure(result, insert);
    }
    state &= static_cast<uint8_t>(~0x10);
    return 0;
}

unsigned int ZipProgress::onExtractArchiveResult(QzArchiveItem*, wchar_t const*,
                                                 unsigned int result) {
    if (result == QzZipExtractErr::NoDescriptorEnd) g_progressErrorCode = QzMsg::ExtractAborted;
    return 0;
}

unsigned int ZipProgress::onCheckSumBegin(QzArchiveItem*, wchar_t const*, uint64_t) {
    state &= static_cast<uint8_t>(~0x0C);
    return 0;
}

unsigned int ZipProgress::onCheckSumEnd(QzArchiveItem* item, wchar_t const*, unsigned int result) {
    // The data is whole: the warning is the file's, the check stays passed.
    if (result == QzGZipError::TrailingGarbage) {
        printPendingLine(item, nullptr);
        reportWarning(QzMsg::WarnTrailingGarbage,
                      archiveName.isEmpty() ? L"-" : archiveName.c_str(), true);
        return 0;
    }
    if (result == 0) state |= 0x04;
    return 0;
}

unsigned int ZipProgress::onHashCheckEnd(QzArchiveItem*, wchar_t const*, unsigned int result) {
    if (result != 0) macFailed = true;
    return 0;
}

unsigned int ZipProgress::onVersionCheckResult(QzArchiveItem* item, wchar_t const* text,
                                               unsigned int result) {
    printPendingLine(item, text);
    QzString version;
    qzTextFormat(nullptr, version, L"%1!lu!.%2!lu!", result / 10, result % 10);
    if (item) {
        reportWarning(QzMsg::WarnFileNeedsNewerVersion, version.c_str(), true);
        state |= kVersionExplained;
        return 0;
    }
    return handOff(QzMsg::ArchiveNeedsNewerVersion, version);
}

// text is the name as stored. An update writes an entry the tree renamed
// for its own use (the second of two "dup.txt") back under its stored name:
// the warning says that, and the name the run knows it by.
unsigned int ZipProgress::onInvalidItemNameResult(QzArchiveItem* item, wchar_t const* text,
                                                  unsigned int) {
    if (!item) return 0;
    auto* const base = qzQuery<BaseArchiveItem>(item);
    if (consoleSettings().modifyCommand && base && base->getStoredName() && text && *text) {
        reportWarning(QzMsg::WarnDuplicateNameKept, text, fullNameOf(item).c_str(), true);
        return 0;
    }
    reportWarning(QzMsg::WarnNameChanged, fullNameOf(item).c_str(), true);
    return 0;
}

unsigned int ZipProgress::onResolveLinkBegin(QzArchiveItem* item, wchar_t const*, uint64_t) {
    heldLink = item;
    return 0;
}

// A held link made at the end of the run gets its line then; one that could
// not be made, its warning.
unsigned int ZipProgress::onResolveLinkEnd(QzArchiveItem* item, wchar_t const* text,
                                           unsigned int result) {
    heldLink = nullptr;
    if (result) {
        reportWarning(QzMsg::WarnLinkUnresolved, fullNameOf(item).c_str(), true);
        return 0;
    }
    ConsoleSettings const& s = consoleSettings();
    if (display(0x80) && s.command != QzCommand::Console) {
        printExtractFile(item, text);
        print(L" OK");
    }
    if (s.fileExtracted && text && s.command == QzCommand::Extract) s.fileExtracted(text);
    return 0;
}

unsigned int ZipProgress::onCAVCheckBegin(QzArchiveItem* item, wchar_t const* text, uint64_t) {
    if (item) {
        printPendingLine(item, nullptr);
        concludeFile(item, false);
    }
    if (!display(0x80)) return 0;
    printFinishLine();
    QzString const signer = qzConsoleEscape(text && *text ? text : L"Unknown");
    if (item) {
        printFormat(nullptr, L"File is signed by: %1!s!", static_cast<wchar_t const*>(signer));
    } else if (!(state & 0x40)) {
        // While the directory loads, its signer waits for the report after
        // the entries.
        printNewLine();
        printFormat(nullptr, L"Central Directory is signed by: %1!s!",
                    static_cast<wchar_t const*>(signer));
    }
    return 0;
}

unsigned int ZipProgress::onCAVCheckEnd(QzArchiveItem* item, wchar_t const*, unsigned int result) {
    if (item) state |= 0x80;
    if (result) reportWarning(QzMsg::WarnSignatureInvalid);
    return 0;
}

unsigned int ZipProgress::onCAVSignCheckResult(QzArchiveItem* item, wchar_t const* text,
                                               unsigned int result) {
    printPendingLine(item, nullptr);
    // While the directory loads, the verdict waits for the report after
    // the entries, which names the signer with it.
    if (!item && (state & 0x40)) return 0;
    if (result == 510) reportWarning(QzMsg::WarnSignatureNotFips, text, true);
    // An OpenPGP signature not checked says why, rather than invalid.
    else if (result == QzPGPErr::SignerUnknown)
        reportWarning(QzMsg::WarnPGPSignerUnknown, text ? text : L"", true);
    else if (result == QzPGPErr::SignatureAlgorithm)
        reportWarning(QzMsg::WarnPGPSignatureAlgorithm, text ? text : L"", true);
    else if (result)
        reportWarning(QzMsg::WarnSignatureInvalid);
    return 0;
}

unsigned int ZipProgress::onCAVCertCheckResult(QzArchiveItem* item, wchar_t const* text,
                                               unsigned int result) {
    printPendingLine(item, nullptr);
    // A signer's revocation that the checks asked for could not decide is
    // said, though it does not fail the signature by itself.
    if (!(state & 0x40) && (result & 0x40)) reportWarning(QzMsg::WarnRevocationUnknown);
    return onTSCertCheckResult(item, text, result);
}

unsigned int ZipProgress::onTSCertCheckResult(QzArchiveItem*, wchar_t const*, unsigned int result) {
    if (!(state & 0x40) && result) reportCertStatus(nullptr, result);
    return 0;
}

namespace {

// A signer not trusted where no root store was found says where the stores
// were looked for; a store that was found and not trusted says why.
void explainUntrusted() {
    QzSession* const session = consoleSettings().session;
    if (!session) return;
    try {
        UNIXDB& database = UNIXDB::of(session);
        bool const found = database.connection(QzCertDatabase::ROOT, false) != nullptr;
        for (QzString const& text : database.takeWarnings())
            reportWarning(QzMsg::WarnCertificateStore, text.c_str(), true);
        if (found) return;
    } catch (QzException const&) {
        return;
    }
    char const* const named = std::getenv("ROOT_CERTIFICATES");
    std::string places;
    if (named && *named)
        places = std::string(named) + " (ROOT_CERTIFICATES)";
    else
        places = std::string(UNIXDB::kSharedFile) + " or certificates.db in the home folder";
    QzString text(places.c_str(), QZ_COUNT_ALL, QZ_CP_LOCALE);
    reportWarning(QzMsg::WarnNoRootStore, text.c_str(), true);
}

}  // namespace

void ZipProgress::reportCertStatus(void*, uint32_t status) {
    if (status & 0x1) {
        reportWarning(QzMsg::WarnCertificateExpired);
        status &= ~0x1u;
    }
    if (status & 0x2) {
        reportWarning(QzMsg::WarnChainNotNested);
        status &= ~0x2u;
    }
    if (status & (0x20 | 0x80 | 0x10000)) {
        reportWarning(QzMsg::WarnCertificateNotTrusted);
        explainUntrusted();
        status &= ~(0x20u | 0x80u | 0x10000u);
    }
    status &= ~(0x1000000u | 0x40u);
    if (status & 0x4) {
        reportWarning(QzMsg::WarnCertificateRevoked);
        status &= ~0x4u;
    }
    if (status & 0x10) {
        reportWarning(QzMsg::WarnUsageNotSigning);
        status &= ~0x10u;
    }
    if (status) reportWarning(QzMsg::WarnCertificateCheckFailed);
    printNewLine();
}

unsigned int ZipProgress::onQzAVCheckResult(QzArchiveRootFolder* root, QzArchiveItem* item,
                                            wchar_t const* text, unsigned int result) {
    printPendingLine(item, text);
    if (item) {
        // A matching legacy checksum proves nothing about authenticity, so
        // it is not shown as verified; a mismatch still names the file.
        if (result != 0)
            reportWarning(QzMsg::WarnFileAuthenticityFailed, fullNameOf(item).c_str(), true);
        concludeFile(item, true);
        state |= 0x0C;
        return 0;
    }
    if (stampShown) return 0;
    stampShown = true;
    // The legacy stamp is never deciphered: it is only ever present.
    if (result == QzZipVerifyErr::StampNotVerified) {
        printNewLine();
        reportWarning(QzMsg::WarnStampNotVerifiable);
        return 0;
    }
    ConsoleSettings const& s = consoleSettings();
    if (!root || !s.authenticityInfo) return 0;
    QzString a, b, c;
    if (!s.authenticityInfo(root, a, b, c)) {
        printNewLine();
        reportWarning(QzMsg::WarnArchiveAuthenticityFailed);
    } else if (display(0x80)) {
        printNewLine();
        printFormat(nullptr, L"Authentic Files Verified!   #%1!s!\n%2!s!\n",
                    static_cast<wchar_t const*>(qzConsoleEscape(b)),
                    static_cast<wchar_t const*>(qzConsoleEscape(a)));
        if (!c.isEmpty()) print(qzConsoleEscape(c, QZ_COUNT_ALL, true));
    }
    return 0;
}

unsigned int ZipProgress::onTSCheckBegin(QzArchiveItem*, wchar_t const* text, uint64_t) {
    timestampAuthority = text ? text : L"";
    return 0;
}

bool parseDateTime(QzDate& out, wchar_t const* text) {
    if (!text) return false;
    uint16_t values[6] = {};
    wchar_t const separators[] = {L'-', L'-', L' ', L':', L':'};
    wchar_t const* p = text;
    for (int i = 0; i < 6; ++i) {
        uint16_t value = 0;
        while (*p >= L'0' && *p <= L'9')
            value = static_cast<uint16_t>(value * 10 + (*p++ - L'0'));
        values[i] = value;
        if (i < 5) {
            if (*p != separators[i]) return false;
            ++p;
        }
    }
    // The text comes from a timestamp's signature: a date the calendar does
    // not hold is no date, not a broken invariant.
    if (values[0] < 1900 || values[0] > 32767 || values[1] < 1 || values[1] > 12 || values[2] < 1 ||
        values[2] > 31 || values[3] > 23 || values[4] > 59 || values[5] > 60)
        return false;
    auto v = [&](int i) { return static_cast<short>(values[i]); };
    out = QzDate(v(0), v(1), v(2), v(3), v(4), v(5));
    return true;
}

unsigned int ZipProgress::onTSSignCheckEnd(QzArchiveItem*, wchar_t const* text, unsigned int) {
    if (state & 0x40) return 0;
    QzDate date;
    bool const dated = parseDateTime(date, text);
    printFinishLine();
    printFormat(nullptr, L"Timestamped: %1!s!",
                static_cast<wchar_t const*>(
                    consoleStampText(dated ? &date : nullptr, timestampAuthority.c_str())));
    printNewLine();
    return 0;
}

unsigned int ZipProgress::onTSEvidenceResult(QzArchiveItem*, wchar_t const*, unsigned int result) {
    if (state & 0x40) return 0;
    if (result == 1119)
        reportWarning(QzMsg::WarnEvidenceExpired);
    else if (result == 1120)
        reportWarning(QzMsg::WarnEvidenceIncomplete);
    else if (result)
        reportWarning(QzMsg::WarnEvidenceFailed);
    return 0;
}

void ZipProgress::onPGPSignerProgress(uint64_t keyId) {
    if (lineState & kSignerKnown) return;
    ConsoleSettings const& s = consoleSettings();
    if (s.findSignerPGP && keyId && s.findSignerPGP(keyId)) lineState |= kSignerKnown;
}

unsigned int ZipProgress::onPGPLiteralBegin(QzArchiveItem*, wchar_t const*, uint64_t) {
    ConsoleSettings const& s = consoleSettings();
    unsigned int answer = 0;
    if (s.authenticate && !(lineState & kSignerPacket)) {
        reportError(QzMsg::NotSignedByVerifier);
        answer = kRefuse;
    }
    if (s.findSignerPGP && !(lineState & kSignerKnown)) {
        reportError(QzMsg::NotSignedByVerifier);
        answer = kRefuse;
    }
    return answer;
}
