// The choices of what happens around the archive: where the run's messages
// go (log files, syslog, SNMP traps), how the finished archive is mailed
// and uploaded, and the virus scanner run over the files added.
#include "cli/DeliveryChoices.h"

#include <cstring>
#include <span>
#include <string>

#include "cli/OptionTable.h"
#include "cli/OptionValues.h"
#include "cli/ZipOptions.h"
#include "console/ConsoleSettings.h"
#include "console/Messages.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzString.h"
#include "options/store/CLIOptionData.h"
#include "options/store/OptionDataIds.h"
#include "options/store/QzOptionData.h"

namespace {

// The longest address value of -mailserver, -ftp and -snmptraphost.
constexpr size_t kMaxAddressText = 260;
// -mailsubject and -mailbody read at most this much of a file.
constexpr size_t kSubjectFileLimit = 1024;
constexpr size_t kBodyFileLimit = 1024 * 1024;
constexpr uint32_t kDefaultSnmpPort = 162;
constexpr int32_t kLastPort = 65535;
// The mail option bit that sends the archive to its encryption recipients.
constexpr uint32_t kMailToRecipients = 0x8;

// Words of -log and -logerror; the console choices (none, stdout, stderr)
// replace each other and the file, syslog and SNMP are added or removed.
constexpr QzWordRow kLogTargetWords[] = {{"NONE", 0, 0},
                                         {"STDOUT", QzLogTarget::StdOut, 0},
                                         {"STDERR", QzLogTarget::StdErr, 0},
                                         {"SYSLOG", QzLogTarget::Syslog, 0},
                                         {"-SYSLOG", qzWithout(QzLogTarget::Syslog), 0},
                                         {"SNMP", QzLogTarget::Snmp, 0},
                                         {"-SNMP", qzWithout(QzLogTarget::Snmp), 0},
                                         {nullptr, 0, 0}};
constexpr uint32_t kConsoleTargets = QzLogTarget::StdOut | QzLogTarget::StdErr;
constexpr uint32_t kAddedTargets = QzLogTarget::Syslog | QzLogTarget::Snmp;

// ALL is START and STOP together (0x1 | 0x2). The entries made with qzWithout take one bit away
// from the flags gathered so far.
constexpr QzWordRow kLogOptionWords[] = {{"NONE", 0, 0},
                                         {"START", 0x1, 0},
                                         {"-START", qzWithout(0x1), 0},
                                         {"STOP", 0x2, 0},
                                         {"-STOP", qzWithout(0x2), 0},
                                         {"ALL", 0x3, 0},
                                         {nullptr, 0, 0}};

// ALL covers the three bits named here (0x1, 0x2 and 0x4) but not kMailToRecipients, which -mailto
// sets in the same stored flags.
constexpr QzWordRow kMailOptionWords[] = {{"ALL", 0x7, 0},
                                          {"EACH", 0x2, 0},
                                          {"-EACH", qzWithout(0x2), 0},
                                          {"INSTRUCTIONS", 0x1, 0},
                                          {"-INSTRUCTIONS", qzWithout(0x1), 0},
                                          {"UNDISCLOSED", 0x4, 0},
                                          {"-UNDISCLOSED", qzWithout(0x4), 0},
                                          {"NONE", 0, 0},
                                          {nullptr, 0, 0}};

// A null text gives an empty string, so callers may convert an option's value before they check
// whether one was given.
QzString wide(char const* text) {
    QzString out;
    if (text) out.append(text, QZ_COUNT_ALL, 0);
    return out;
}

QzString wide(std::string const& text) {
    return wide(text.c_str());
}

// A password of a parsed address into the store, then wiped from the parse.
void storeSecret(CLIOptionData& store, unsigned int id, std::string& secret) {
    // The wide copy is held in a secure string too, not in a plain QzString as for the other parts
    // of an address.
    SimpleSecureString text;
    text.append(secret.c_str(), QZ_COUNT_ALL, 0);
    store.setString(id, text.c_str());
    // The wipe comes last because the wide copy is made from these bytes. It overwrites them in
    // place, which is why the parameter is a non-const reference.
    if (!secret.empty()) qzCleanseMemory(secret.data(), static_cast<unsigned int>(secret.size()));
}

// Puts options back by marking them Default; no value is written here.
void resetStore(CLIOptionData& store, std::initializer_list<unsigned int> ids) {
    for (unsigned int const id : ids)
        store.setStatus(id, QzOptionStatus::Default, 0);
}

// A server address of a delivery option. A port written after the server
// must be a port number: one that is not would send to the protocol's own
// port without a word.
unsigned int parseServerAddress(char const* value, QzAddress& address) {
    if (unsigned int const result = qzParseUserServerPath(value, address, QzAddressNeeds::Server))
        return result;
    // Only a port that was written is tested: 0 and 65536 are refused, 65535 is taken. When none
    // was written the callers find no port above 0 and choose the default themselves.
    if (address.portGiven && (address.port <= 0 || address.port > kLastPort))
        return QzMsg::UnknownSubOption;
    return 0;
}

}  // namespace

// Serves both -log and -logerror, which differ only in the pair of store ids. The list is taken
// from left to right on top of the targets already stored, and each item is stored at once, so the
// items before a refused one stay in effect. From no targets, "SYSLOG,STDOUT,STDERR" ends with
// syslog and stderr: STDERR replaces STDOUT and leaves syslog alone. The value must not be null.
unsigned int DeliveryChoices::takeLogTargets(QzOptionCall const& call) {
    bool const errors = call.row.id == QzOpt::LogError;
    unsigned int const targetsId = errors ? QzOd::ErrorLogTargets : QzOd::LogTargets;
    unsigned int const fileId = errors ? QzOd::ErrorLogFile : QzOd::LogFile;
    CLIOptionData& store = options.data();
    uint32_t targets = 0;
    store.getInt32(targetsId, &targets);
    char const* item = call.value;
    for (;;) {
        char const* comma = std::strchr(item, ',');
        uint32_t code = 0;
        if (qzSearchOption(item, kLogTargetWords, QzSearchMode::ListItem, code) == 0) {
            // A code with the top bit set is a removal mask from qzWithout, so it is and-ed in.
            // This test must come first: such a mask also has bits of kAddedTargets set and would
            // otherwise be or-ed in as an addition.
            if (static_cast<int32_t>(code) < 0) {
                targets &= code;
            } else if (code & kAddedTargets) {
                targets |= code;
            } else {
                // A console word, NONE included, drops the stored file name and swaps the console
                // bits; syslog and SNMP stay as they were.
                store.setString(fileId, nullptr);
                targets = (targets & ~kConsoleTargets) | code;
            }
            store.setInt32(targetsId, targets);
        } else {
            // Any other word names the log file.
            std::string const name(item,
                                   comma ? static_cast<size_t>(comma - item) : std::strlen(item));
            // An item that matches no word and has no characters, as between two commas, cannot be
            // a file name. Since commas split the list, a name cannot contain one: "a,b.log"
            // stores "a" and then replaces it with "b.log".
            if (name.empty()) return QzMsg::UnknownSubOption;
            targets = (targets & ~kConsoleTargets) | QzLogTarget::File;
            store.setInt32(targetsId, targets);
            store.setString(fileId, wide(name).c_str());
        }
        if (!comma) return 0;
        item = comma + 1;
    }
}

// Starts from the stored flags, so a word such as -STOP can take a bit away from an earlier
// choice: 0x3 becomes 0x1. The list is gathered in a local and stored only when all of it was
// accepted, so a refused list changes nothing.
unsigned int DeliveryChoices::takeLogOptions(char const* value) {
    uint32_t flags = 0;
    options.data().getInt32(QzOd::LogFlags, &flags);
    if (unsigned int const result = qzAccumulateList(value, kLogOptionWords, flags)) return result;
    options.data().setInt32(QzOd::LogFlags, flags);
    return 0;
}

// The user part of the address carries the SNMP community. Every check comes before the first
// store, so a refused value leaves the earlier host, port and community together. The value must
// not be null, as its length is measured first; 260 bytes are accepted, 261 are not.
unsigned int DeliveryChoices::takeSnmpTrapHost(char const* value) {
    if (std::strlen(value) > kMaxAddressText) return QzMsg::SubOptionTooLong;
    QzAddress address;
    if (unsigned int const result = parseServerAddress(value, address)) return result;
    // "host:" and "host" alike go to the traps' own port.
    uint32_t const port = address.port > 0 ? static_cast<uint32_t>(address.port) : kDefaultSnmpPort;
    CLIOptionData& store = options.data();
    // No trap goes out without a community, and there is no built-in one:
    // a host without one, here or saved, would be taken and sent nothing.
    wchar_t const* saved = nullptr;
    store.getString(QzOd::SnmpCommunity, &saved);
    if (address.user.empty() && (!saved || !*saved)) return QzMsg::UnknownSubOption;
    store.setString(QzOd::SnmpServer, wide(address.server).c_str());
    store.setInt32(QzOd::SnmpPort, port);
    // An address without a community keeps the saved one, which the check above has found to be
    // there.
    if (!address.user.empty()) store.setString(QzOd::SnmpCommunity, wide(address.user).c_str());
    return 0;
}

// The targets and the file name are reset together because takeLogTargets sets them together. Any
// id other than the three named here is treated as the trap host's.
void DeliveryChoices::resetLogOption(uint32_t id) {
    CLIOptionData& store = options.data();
    switch (id) {
        case QzOpt::Log:
            resetStore(store, {QzOd::LogTargets, QzOd::LogFile});
            break;
        case QzOpt::LogError:
            resetStore(store, {QzOd::ErrorLogTargets, QzOd::ErrorLogFile});
            break;
        case QzOpt::LogOptions:
            resetStore(store, {QzOd::LogFlags});
            break;
        default:
            resetStore(store, {QzOd::SnmpServer, QzOd::SnmpPort, QzOd::SnmpCommunity});
            break;
    }
}

unsigned int DeliveryChoices::takeMailOption(QzOptionCall const& call) {
    CLIOptionData& store = options.data();
    char const* value = call.value;
    QzString const text = wide(value);
    switch (call.row.id) {
        case QzOpt::MailTo: {
            // Cleared for every value, so the last one decides: an address after the recipients
            // choice turns that choice off again.
            options.setFlag(QzRunFlag::MailRecipients, false);
            // A missing or empty value is accepted here, unlike in the other mail rows, and leaves
            // the addresses gathered so far.
            if (!value || !*value) return 0;
            uint32_t code = 0;
            if (qzSearchChoice(value, call.row.choices, code) == 0)
                options.setFlag(QzRunFlag::MailRecipients, true);
            else if (value[0] == options.listChar())
                options.readListFile(value + 1, call.row.id, false, call.report);
            else
                mail.to.emplace_back(value);
            if (call.record) {
                // The recipients choice is kept as a bit of the mail flags, not as an address. It
                // is or-ed in so the -mailoptions bits survive: 0x2 becomes 0xA.
                if (options.flag(QzRunFlag::MailRecipients)) {
                    uint32_t flags = 0;
                    store.getInt32(QzOd::MailFlags, &flags);
                    store.setInt32(QzOd::MailFlags, flags | kMailToRecipients);
                } else {
                    store.addStringItem(QzOd::MailTo, text.c_str());
                }
            }
            return 0;
        }
        case QzOpt::MailCc:
        case QzOpt::MailBcc: {
            if (!value) return QzMsg::MissingSubOption;
            bool const cc = call.row.id == QzOpt::MailCc;
            if (value[0] == options.listChar())
                options.readListFile(value + 1, call.row.id, false, call.report);
            else
                (cc ? mail.cc : mail.bcc).emplace_back(value);
            if (call.record) store.addStringItem(cc ? QzOd::MailCc : QzOd::MailBcc, text.c_str());
            return 0;
        }
        case QzOpt::MailSubject:
        case QzOpt::MailBody: {
            if (!value) return QzMsg::MissingSubOption;
            bool const subject = call.row.id == QzOpt::MailSubject;
            std::string& target = subject ? mail.subject : mail.body;
            // Subject and body hold one text each, so an earlier one is dropped before a file is
            // read or the new value assigned. Addresses, by contrast, add up over repeated
            // options.
            target.clear();
            if (value[0] == options.listChar())
                options.readSubOptionFile(value + 1, subject ? kSubjectFileLimit : kBodyFileLimit,
                                          &target, true);
            else
                target = value;
            if (call.record)
                store.setString(subject ? QzOd::MailSubject : QzOd::MailBody, text.c_str());
            return 0;
        }
        case QzOpt::MailOptions: {
            if (!value) return QzMsg::MissingSubOption;
            uint32_t flags = 0;
            store.getInt32(QzOd::MailFlags, &flags);
            // As the list is gathered in a local, a refused word leaves the stored flags as they
            // were.
            if (qzAccumulateList(value, kMailOptionWords, flags)) return QzMsg::UnknownSubOption;
            store.setInt32(QzOd::MailFlags, flags);
            return 0;
        }
        case QzOpt::MailFrom:
        case QzOpt::MailReplyTo:
            if (!value) return QzMsg::MissingSubOption;
            store.setString(call.row.id == QzOpt::MailFrom ? QzOd::MailSender : QzOd::MailReplyTo,
                            text.c_str());
            return 0;
        case QzOpt::MailServer: {
            if (!value) return QzMsg::MissingSubOption;
            if (std::strlen(value) > kMaxAddressText) return QzMsg::SubOptionTooLong;
            // A port given goes with the server ("host:port"); without one
            // mail goes to the SMTP port.
            QzAddress address;
            if (unsigned int const result = parseServerAddress(value, address)) return result;
            std::string server = address.server;
            // The port has no store entry of its own: server "mx" with port 2525 is stored as
            // "mx:2525", and without a port as "mx".
            if (address.port > 0) server.append(":").append(std::to_string(address.port));
            store.setString(QzOd::MailServer, wide(server).c_str());
            // User and password are stored even when the address has none, so those of an earlier
            // server are not kept for a new one.
            store.setString(QzOd::MailUser, wide(address.user).c_str());
            storeSecret(store, QzOd::MailPassword, address.password);
            return 0;
        }
        default:
            return 0;
    }
}

// Addresses, subject and body are held both in mail and in the store, so both copies are cleared.
void DeliveryChoices::resetMailOption(uint32_t id) {
    CLIOptionData& store = options.data();
    switch (id) {
        case QzOpt::MailTo: {
            mail.to.clear();
            store.clearStringList(QzOd::MailTo);
            uint32_t flags = 0;
            store.getInt32(QzOd::MailFlags, &flags);
            // Only the recipients bit goes, since the others belong to -mailoptions: 0xA becomes
            // 0x2.
            store.setInt32(QzOd::MailFlags, flags & ~kMailToRecipients);
            break;
        }
        case QzOpt::MailCc:
            mail.cc.clear();
            store.clearStringList(QzOd::MailCc);
            break;
        case QzOpt::MailBcc:
            mail.bcc.clear();
            store.clearStringList(QzOd::MailBcc);
            break;
        case QzOpt::MailSubject:
            mail.subject.clear();
            resetStore(store, {QzOd::MailSubject});
            break;
        case QzOpt::MailBody:
            mail.body.clear();
            resetStore(store, {QzOd::MailBody});
            break;
        case QzOpt::MailOptions:
            resetStore(store, {QzOd::MailFlags});
            break;
        case QzOpt::MailFrom:
            resetStore(store, {QzOd::MailSender});
            break;
        case QzOpt::MailReplyTo:
            resetStore(store, {QzOd::MailReplyTo});
            break;
        // Any other id counts as the mail server's; user and password go with the server they were
        // given for.
        default:
            resetStore(store, {QzOd::MailServer, QzOd::MailUser, QzOd::MailPassword});
            break;
    }
}

// The value may be null: the upload then uses the server already in the store. A given address
// replaces all the stored parts, the empty ones included, so nothing of an earlier address is
// mixed into it.
unsigned int DeliveryChoices::takeFtp(char const* value) {
    CLIOptionData& store = options.data();
    if (value) {
        QzAddress address;
        if (unsigned int const result = parseServerAddress(value, address)) return result;
        // A port given goes with the server ("host:port"); without one the
        // upload takes FTP's own.
        std::string server = address.server;
        if (address.port > 0) server.append(":").append(std::to_string(address.port));
        store.setString(QzOd::FtpServer, wide(server).c_str());
        store.setString(QzOd::FtpUser, wide(address.user).c_str());
        storeSecret(store, QzOd::FtpPassword, address.password);
        store.setString(QzOd::FtpAccount, wide(address.auth).c_str());
        store.setString(QzOd::FtpPath, wide(address.path).c_str());
    }
    // Reading the server back from the store lets one test cover both a new address and a saved
    // one. The run flag is set only after it, so a refused option does not turn the upload on.
    wchar_t const* server = nullptr;
    store.getString(QzOd::FtpServer, &server);
    if (!server || !*server) return QzMsg::UnknownSubOption;
    options.setFlag(QzRunFlag::Ftp, true);
    return 0;
}

void DeliveryChoices::resetFtp() {
    // The run flag is what takeFtp sets to ask for the upload, so it is cleared along with the
    // stored address.
    options.setFlag(QzRunFlag::Ftp, false);
    resetStore(options.data(), {QzOd::FtpServer, QzOd::FtpUser, QzOd::FtpPassword, QzOd::FtpAccount,
                                QzOd::FtpPath});
}

// Serves the scanner program and its arguments. Under a policy lock nothing is stored: a request
// that departs from the locked setting gets a warning and still returns 0, so it is not reported
// as a bad option.
unsigned int DeliveryChoices::takeVirusScan(QzOptionCall const& call) {
    CLIOptionData& store = options.data();
    bool const scan = call.row.id == QzOpt::AvScan;
    unsigned int const id = scan ? QzOd::AvProgram : QzOd::AvArguments;
    wchar_t const* stored = nullptr;
    unsigned int const status = store.getString(id, &stored);
    QzString const text = wide(call.value);
    if (options.policyLocks() & QzPolicyLock::VirusScan) {
        // No value asks for no change, and a missing stored text compares as empty. Repeating the
        // locked program exactly gives no warning as long as its status is On; asking for a scan
        // while it is not On does.
        bool const differs =
            call.value && QzString::compare(text.c_str(), stored ? stored : L"") != 0;
        if (differs || (scan && !(status & QzOptionStatus::On)))
            reportWarning(QzMsg::WarnPolicyConflict, qzOptionNameOrEmpty(call.row.id), true);
        return 0;
    }
    if (call.value) store.setString(id, text.c_str());
    // Set even without a value, which turns on the program already stored. Arguments alone do not
    // turn scanning on.
    if (scan) store.setStatus(id, QzOptionStatus::On, 0);
    return 0;
}

void DeliveryChoices::resetVirusScan(uint32_t id) {
    // A locked setting stays as it is, and no warning is given.
    if (options.policyLocks() & QzPolicyLock::VirusScan) return;
    resetStore(options.data(), {id == QzOpt::AvScan ? QzOd::AvProgram : QzOd::AvArguments});
}

// The static handlers have no object of their own; they reach the run's DeliveryChoices through
// the ZipOptions they are passed. The whole call is handed on where the row id matters, and only
// the value where one row is served.
unsigned int DeliveryChoices::onLogTargets(ZipOptions& options, QzOptionCall const& call) {
    return options.delivery().takeLogTargets(call);
}

unsigned int DeliveryChoices::onLogOptions(ZipOptions& options, QzOptionCall const& call) {
    return options.delivery().takeLogOptions(call.value);
}

unsigned int DeliveryChoices::onSnmpTrapHost(ZipOptions& options, QzOptionCall const& call) {
    return options.delivery().takeSnmpTrapHost(call.value);
}

// The row id tells resetLogOption which settings to reset. A reset cannot fail, so the result is
// 0.
unsigned int DeliveryChoices::offLog(ZipOptions& options, QzOptionCall const& call) {
    options.delivery().resetLogOption(call.row.id);
    return 0;
}

unsigned int DeliveryChoices::onMail(ZipOptions& options, QzOptionCall const& call) {
    return options.delivery().takeMailOption(call);
}

unsigned int DeliveryChoices::offMail(ZipOptions& options, QzOptionCall const& call) {
    options.delivery().resetMailOption(call.row.id);
    return 0;
}

// An address of a list file: the run's, never recorded.
unsigned int DeliveryChoices::mailListLine(ZipOptions& options, QzOptionRow const& row,
                                           std::string const& line) {
    // The line goes through the same path as a typed value, so one that starts with the list
    // character is read as a further list file. The pointer into line need only last for this
    // call, because mail keeps its own copy of the address.
    return options.delivery().takeMailOption(
        QzOptionCall{row, row.id, nullptr, line.c_str(), false, true});
}

unsigned int DeliveryChoices::onFtp(ZipOptions& options, QzOptionCall const& call) {
    return options.delivery().takeFtp(call.value);
}

unsigned int DeliveryChoices::offFtp(ZipOptions& options, QzOptionCall const&) {
    options.delivery().resetFtp();
    return 0;
}

unsigned int DeliveryChoices::onVirusScan(ZipOptions& options, QzOptionCall const& call) {
    return options.delivery().takeVirusScan(call);
}

// Returns 0 even when a policy lock made the reset do nothing.
unsigned int DeliveryChoices::offVirusScan(ZipOptions& options, QzOptionCall const& call) {
    options.delivery().resetVirusScan(call.row.id);
    return 0;
}
