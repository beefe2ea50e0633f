// Delivering the finished archive: every segment uploaded to the run's FTP
// destination, or mailed through its SMTP server, one message per segment.
// The credentials go from the option store to the clients and nowhere
// else: neither the console, the logs nor a message shows them.
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "certs/BaseCert.h"
#include "certs/CertConstants.h"
#include "cli/Driver.h"
#include "cli/DriverOptions.h"
#include "cli/OptionIds.h"
#include "cli/OptionTable.h"
#include "cli/ZipOptions.h"
#include "console/ConsoleSettings.h"
#include "console/ConsoleWriter.h"
#include "console/LogTargets.h"
#include "console/Messages.h"
#include "delivery/ArchiveMail.h"
#include "delivery/MailHeader.h"
#include "delivery/MailMessage.h"
#include "delivery/SmtpClient.h"
#include "fetch/FetchConnection.h"
#include "fetch/FetchError.h"
#include "fetch/FetchURL.h"
#include "fetch/FtpClient.h"
#include "foundation/fs/FileStream.h"
#include "foundation/fs/FileWipe.h"
#include "foundation/fs/QzFileName.h"
#include "foundation/fs/QzFileSystem.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "options/store/OptionDataIds.h"

namespace {

// Mail option bits.
constexpr uint32_t kMailInstructions = 0x1;
constexpr uint32_t kMailEach = 0x2;
constexpr uint32_t kMailUndisclosed = 0x4;
constexpr uint32_t kMailToRecipients = 0x8;
// Pieces in which a segment goes to the server.
constexpr size_t kUploadPiece = 64 * 1024;

std::string narrowOf(wchar_t const* text) {
    return text ? qzDriverNarrow(text) : std::string();
}

// A failure of one segment: the message names the segment and says why,
// never with a credential (the clients' texts hold none).
void reportDeliveryFailure(int code, QzString const& segment, std::string const& why) {
    QzString insert = segment;
    if (!why.empty()) {
        insert.append(L" (");
        insert.append(why.c_str(), QZ_COUNT_ALL, 0);
        insert.append(L")");
    }
    reportError(code, insert.c_str(), QzReport::Fatal);
}

// The run's FTP destination: "host" or "host:port", the folder, the login.
struct FtpTarget {
    std::string host;
    int port = 0;
    std::string folder;
    std::string user;
    SimpleSecureBuffer password;
};

// The run's mail server, "host" or "host:port", into the client's fields.
// Only one colon before a port number is a port: a bare IPv6 address has
// more. Anything else stays the host, which the client refuses as no server.
void mailServerOf(std::wstring const& text, MailServer& target) {
    target.host = text.c_str();
    size_t const colon = text.find(L':');
    if (colon == std::wstring::npos || text.find(L':', colon + 1) != std::wstring::npos ||
        colon + 1 == text.size() || colon + 6 < text.size() ||
        text.find_first_not_of(L"0123456789", colon + 1) != std::wstring::npos)
        return;
    unsigned long const port = std::wcstoul(text.c_str() + colon + 1, nullptr, 10);
    if (port == 0 || port > 65535) return;
    target.host = text.substr(0, colon).c_str();
    target.port = static_cast<uint16_t>(port);
}

FtpTarget ftpTargetOf(DriverOptions& options) {
    FtpTarget target;
    target.host = narrowOf(options.optString(QzOd::FtpServer));
    size_t const colon = target.host.rfind(':');
    if (colon != std::string::npos) {
        target.port = std::atoi(target.host.c_str() + colon + 1);
        target.host.resize(colon);
    }
    target.folder = narrowOf(options.optString(QzOd::FtpPath));
    target.user = narrowOf(options.optString(QzOd::FtpUser));
    std::string password = narrowOf(options.optString(QzOd::FtpPassword));
    target.password.assign(password.c_str(), static_cast<unsigned int>(password.size() + 1));
    if (!password.empty())
        qzCleanseMemory(password.data(), static_cast<unsigned int>(password.size()));
    return target;
}

}  // namespace

// Uploads one file under its own name into the run's folder.
std::string CommandDriver::performFTP(QzString const& file) {
    FtpTarget const target = ftpTargetOf(driverOptions());
    std::string const path = qzDriverNarrow(file.c_str());
    size_t const slash = path.rfind('/');
    std::string document = "/" + target.folder;
    if (document.back() != '/') document += '/';
    document += slash == std::string::npos ? path : path.substr(slash + 1);
    char const* password = reinterpret_cast<char const*>(target.password.getData());
    fetchLastErrString[0] = '\0';
    FetchURLPtr url = fetchMakeURL("ftp", target.host.c_str(), target.port, document.c_str(),
                                   target.user.c_str(), password ? password : "");
    if (!url) return fetchLastErrString;
    unsigned int error = 0;
    QzPtr<QzStream> input = qzCreateFileStream(file.c_str(), Qz_FILE_READ, 1, Qz_FILE_OPEN_EXISTING,
                                               &error, nullptr, 0);
    if (!input) return "cannot be read";
    // Passive mode first: it needs no connection from the server back to
    // us; active mode when the server will not set up a passive transfer.
    FtpResult result = fetchPutFTP(*url, "p");
    if (result.stage == FtpStage::NoTransfer) result = fetchPutFTP(*url, "");
    if (!result.stream) return fetchLastErrString[0] ? fetchLastErrString : "no transfer";
    std::vector<unsigned char> buffer(kUploadPiece);
    for (;;) {
        unsigned int const got =
            input->read(buffer.data(), static_cast<unsigned int>(buffer.size()));
        if (got == 0) break;
        if (funopen_write(buffer.data(), 1, got, result.stream.get()) != static_cast<int>(got))
            break;
    }
    // The client renames the upload to its name only when all of it
    // arrived; a short one never stands under the final name.
    if (funopen_close(std::move(result.stream)) != 0)
        return fetchLastErrString[0] ? fetchLastErrString : "transfer failed";
    return {};
}

namespace {

// An encryption warning of the run (a recipient left out, ...) keeps the
// archive from going out: true, with the warning, when there is one.
bool heldByEncryptionWarning(int code) {
    uint16_t const warning = consoleSettings().encryptionWarning;
    if (!warning) return false;
    reportWarning(code, std::to_wstring(warning).c_str(), true);
    return true;
}

}  // namespace

void CommandDriver::ftpArchive() {
    DriverOptions& options = driverOptions();
    if (heldByEncryptionWarning(QzMsg::WarnFtpSkipped)) return;
    buildSegmentList();
    fetchTimeout = static_cast<int32_t>(options.optInt(QzOd::Timeout, 30));
    bool allSent = true;
    for (QzString const& segment : m_segmentNames) {
        std::string const why = performFTP(segment);
        if (!why.empty()) {
            allSent = false;
            reportDeliveryFailure(QzMsg::FtpFailed, segment, why);
        }
    }
    if (!allSent || !options.moveArchive()) return;
    for (QzString const& segment : m_segmentNames)
        qzFileWipe(m_pContext.get(), nullptr, nullptr, segment.c_str(),
                   static_cast<Qz_FILE_WIPE>(options.fileWipe()));
}

namespace {

QzString wideOf(std::string const& text) {
    QzString out;
    out.append(text.c_str(), QZ_COUNT_ALL, 0);
    return out;
}

// A text property of a certificate; empty when it has none to give.
QzString certificateText(BaseCert& certificate, unsigned int property) {
    QzString text;
    try {
        certificate.getText(text, property);
    } catch (QzException const& failure) {
        if (failure.code == QzErr::Aborted) throw;
        text = QzString();
    }
    return text;
}

// The address a certificate gives mail: its e-mail address when that is
// one bare address. A list or a display name in a certificate must not
// widen who receives the archive: such a certificate gives none (empty).
QzString mailAddressOf(BaseCert& certificate) {
    QzString const address = certificateText(certificate, QzCertProp::Email);
    std::string utf8;
    std::vector<MailAddress> boxes;
    if (address.isEmpty() ||
        !mailToUtf8(std::wstring_view(address.c_str(), address.length()), utf8) ||
        parseMailAddresses(utf8, boxes) != MailStatus::Ok || boxes.size() != 1 ||
        !boxes.front().display.empty() || boxes.front().address != utf8)
        return QzString();
    return address;
}

// Whether the entries' keys are wrapped for certificates: only strong
// encryption and WinZip AES do it, and an OpenPGP message's cipher; with
// traditional encryption or none the archive is encrypted for no one.
bool wrapsForCertificates(Qz_ARCHIVE_TYPE type, QzArchiveOptions* archive, QzItemOptions* items) {
    unsigned int bits = 0;
    unsigned int flags = 0;
    if (type == Qz_ARCHIVE_PGP) {
        auto* const message = archive ? qzQuery<QzArchiveOptionsCD>(archive) : nullptr;
        return message && message->getEncryptMethod(&bits, &flags) != Qz_ENCRYPT_NONE;
    }
    return items && items->getEncryptMethod(&bits, &flags) > Qz_ENCRYPT_TRADITIONAL;
}

}  // namespace

std::vector<QzString> CommandDriver::mailToAddresses() {
    DriverOptions& options = driverOptions();
    std::vector<QzString> to;
    if (!(options.optInt(QzOd::MailFlags) & kMailToRecipients)) {
        for (std::string const& address : options.object().mailTexts().to)
            to.push_back(wideOf(address));
        return to;
    }
    QzPtr<QzCertificateStore> const recipients =
        wrapsForCertificates(m_archiveType, m_pArchiveOptions.get(), m_pItemOptions.get())
            ? encryptionRecipients()
            : QzPtr<QzCertificateStore>();
    QzCertificateIteratorPtr each = recipients ? recipients->getIterator(0) : nullptr;
    // The recipients mail cannot reach, a line each under the warning.
    QzString unreached;
    while (QzCertificatePtr next = each ? each->next() : nullptr) {
        BaseCert* const certificate = qzBaseCert(next.get());
        if (!certificate) continue;
        QzString const address = mailAddressOf(*certificate);
        if (!address.isEmpty()) {
            to.push_back(address);
            continue;
        }
        QzString const name = certificateText(*certificate, QzCertProp::DisplayName);
        unreached.append(L"\n    ");
        unreached.append(qzConsoleEscape(name.c_str()));
    }
    if (!unreached.isEmpty()) {
        QzString text(qzMessageText(QzMsg::WarnRecipientsWithoutMail));
        text.append(unreached);
        reportWarningMessage(QzMsg::WarnRecipientsWithoutMail, text.c_str(), true);
    }
    return to;
}

bool CommandDriver::writeMailHeader(MailMessage& message, std::vector<QzString> const& to) {
    DriverOptions& options = driverOptions();
    ZipOptions::MailTexts const& texts = options.object().mailTexts();
    uint32_t const flags = options.optInt(QzOd::MailFlags);
    message.setFrom(options.optString(QzOd::MailSender));
    if (wchar_t const* replyTo = options.optString(QzOd::MailReplyTo); replyTo && *replyTo)
        message.setReplyTo(replyTo);
    for (QzString const& address : to)
        message.addTo(std::wstring_view(address.c_str(), address.length()));
    for (std::string const& cc : texts.cc)
        message.addCc(wideOf(cc).c_str());
    for (std::string const& bcc : texts.bcc)
        message.addBcc(wideOf(bcc).c_str());
    QzString subject = wideOf(texts.subject);
    if (subject.isEmpty()) subject = qzFileNameFindName(m_archiveName.c_str());
    message.setSubject(subject.c_str());
    message.setUndisclosedTo((flags & kMailUndisclosed) != 0);
    return message.status() == MailStatus::Ok;
}

void CommandDriver::writeMailBody(MailMessage& message) {
    DriverOptions& options = driverOptions();
    std::string const& body = options.object().mailTexts().body;
    if (!body.empty()) message.addText(wideOf(body).c_str());
    // There are no instructions to attach.
    if (options.optInt(QzOd::MailFlags) & kMailInstructions)
        reportWarning(QzMsg::WarnInstructionsNotAttached);
}

std::vector<MailMessage> CommandDriver::writeMailFile(MailMessage const& base) {
    // With the undisclosed To the addresses share one message that none of
    // them sees the others in.
    uint32_t const flags = driverOptions().optInt(QzOd::MailFlags);
    bool const each = (flags & kMailEach) && !(flags & kMailUndisclosed);
    return archiveMailMessages(base, m_segmentNames, each);
}

void CommandDriver::writeMail(MailServer const& server, MailMessage const& message,
                              QzString const& segment) {
    MailResult const result = QzSendEmailMessage(server, message, printSMTP, nullptr);
    if (!result.ok()) reportDeliveryFailure(QzMsg::MailFailed, segment, result.text());
}

void CommandDriver::emailArchive() {
    DriverOptions& options = driverOptions();
    if (heldByEncryptionWarning(QzMsg::WarnMailSkipped)) return;
    wchar_t const* server = options.optString(QzOd::MailServer);
    wchar_t const* sender = options.optString(QzOd::MailSender);
    std::vector<QzString> const to = mailToAddresses();
    if (to.empty() || !server || !*server || !sender || !*sender) {
        reportWarning(QzMsg::WarnMailIncomplete);
        return;
    }
    buildSegmentList();
    MailMessage base;
    bool const headers = writeMailHeader(base, to);
    if (headers) writeMailBody(base);
    if (!headers || base.status() != MailStatus::Ok) {
        reportDeliveryFailure(QzMsg::MailFailed, m_archiveName, mailStatusText(base.status()));
        return;
    }

    MailServer target;
    mailServerOf(server, target);
    wchar_t const* user = options.optString(QzOd::MailUser);
    target.user = user ? user : L"";
    if (wchar_t const* password = options.optString(QzOd::MailPassword)) target.password = password;
    // The certificates a server's must chain to: OpenSSL's own variable,
    // else the system's.
    if (char const* caFile = std::getenv("SSL_CERT_FILE"); caFile && *caFile)
        target.caFile.append(caFile, QZ_COUNT_ALL, 0);
    target.timeoutSeconds = options.optInt(QzOd::Timeout, 60);

    std::vector<MailMessage> const messages = writeMailFile(base);
    size_t const perSegment = m_segmentNames.empty() ? 1 : messages.size() / m_segmentNames.size();
    for (size_t i = 0; i < messages.size(); ++i) {
        size_t const segment = perSegment ? i / perSegment : 0;
        writeMail(target, messages[i],
                  segment < m_segmentNames.size() ? m_segmentNames[segment] : m_archiveName);
    }
}
