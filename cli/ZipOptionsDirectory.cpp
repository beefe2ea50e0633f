// The LDAP and KeyServer options: each names a directory (or key server)
// that becomes an entry of the certificate-store configuration and is
// connected at once; the connection's outcome is a warning naming the
// server, never an option error. The negated forms drop the directory
// entries and keep the local store.
#include <ldap.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <cwctype>
#include <string>

#include "certs/CertificateLdap.h"
#include "cli/OptionIds.h"
#include "cli/OptionTable.h"
#include "cli/OptionValues.h"
#include "cli/ZipOptions.h"
#include "console/ConsoleWriter.h"
#include "console/LogTargets.h"
#include "console/Messages.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzException.h"
#include "foundation/object/QzIterator.h"
#include "openpgp/PGPKeyRing.h"
#include "options/settings/CertConfigData.h"
#include "options/settings/CertStoreData.h"
#include "options/settings/CertStoreMgr.h"
#include "options/store/CLIOptionData.h"

namespace {

constexpr size_t kMaxDirectoryText = 260;
constexpr unsigned int kLdapPort = 389;
constexpr unsigned int kLdapsPort = 636;

// Sub-option words: a value with the top bit is a mask ANDed in, any other
// is ORed in.
constexpr QzWordRow kDirectoryWords[] = {
    {"SSL", 0x4, 0},          {"-SSL", ~0x4u, 0},      {"GSS", 0x2, 0}, {"-GSS", ~0x2u, 0},
    {"REFERRALS", ~0x10u, 0}, {"-REFERRALS", 0x10, 0}, {nullptr, 0, 0}};

QzString wide(std::string const& text) {
    QzString out;
    if (!text.empty()) out.append(text.c_str(), QZ_COUNT_ALL, 0);
    return out;
}

// The comma-separated words of text applied to flags; 5 for a word that
// cannot be taken (an empty one between commas included).
unsigned int applyWords(std::string const& text, uint32_t& flags) {
    if (text.empty()) return 0;
    size_t start = 0;
    while (start <= text.size()) {
        size_t const comma = text.find(',', start);
        std::string const word =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        uint32_t value = 0;
        if (word.empty() ||
            qzSearchOption(word.c_str(), kDirectoryWords, QzSearchMode::Value, value) != 0)
            return QzMsg::UnknownSubOption;
        flags = (value & 0x80000000u) ? (flags & value) : (flags | value);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return 0;
}

void wipe(std::string& secret) {
    if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// A user ID "Name <mail>" names what was asked: the whole ID, its mail
// address or its name part, without regard to case.
bool userIdNames(std::string const& id, std::string const& asked, bool mail) {
    std::string const text = lower(id);
    std::string const wanted = lower(asked);
    if (text == wanted) return true;
    if (mail) return text.find("<" + wanted + ">") != std::string::npos;
    return text.starts_with(wanted + " <");
}

// Whether a key of the ring names what was asked and can do the work now;
// false (and warning 332 with the reason's insert) otherwise.
bool keyBlockFits(QzBuffer const& block, std::string const& asked, bool mail, bool keyId,
                  bool signing, wchar_t const* server) {
    uint64_t const now = static_cast<uint64_t>(std::time(nullptr));
    try {
        PGPKeyRing const ring = PGPKeyRing::read(block.getData(), block.getSize(), now);
        for (QzPtr<PGPKey> const& key : ring.keys()) {
            bool named = keyId;
            for (std::string const& id : key->userIds())
                named = named || userIdNames(id, asked, mail);
            if (named && (signing ? key->canSignAt(now) : key->canEncryptAt(now))) return true;
        }
    } catch (QzException const&) {
    }
    reportWarning(QzMsg::WarnNotStrict, server, true);
    return false;
}

// The directory lookup a connected entry holds, else null.
QzCertificateLdap* lookupOf(CertStoreEntry const& entry) {
    return qzQuery<QzCertificateLdap>(entry.directory);
}

// The manager's name kinds as the directory lookups take them; a friendly
// name is a directory's common name, never a raw filter.
struct KindRow {
    unsigned int name;
    unsigned int lookup;
};
constexpr KindRow kKinds[] = {{QzCertNameKind::Friendly, QzLdapSearch::CommonName},
                              {QzCertNameKind::CommonName, QzLdapSearch::CommonName},
                              {QzCertNameKind::Email, QzLdapSearch::Mail},
                              {QzCertNameKind::KeyId, QzLdapSearch::KeyId}};

// Opens the directory or key server of entry; on failure its status is the
// lookup's result code, -1 when there is no connection at all.
bool connectEntry(CertStoreEntry& entry, QzSession* session) {
    auto* settings = qzQuery<QzLdapConnectData>(entry.configuration);
    QzPtr<QzObject, QzObject> made = settings && session
                                         ? session->createObject(QzIid::CertificateLdap, nullptr)
                                         : QzPtr<QzObject, QzObject>();
    auto* lookup = qzQuery<QzCertificateLdap>(made);
    if (!lookup) {
        entry.status = static_cast<uint32_t>(-1);
        return false;
    }
    QzString user;
    SimpleSecureString password;
    settings->getLogin(user, password);
    lookup->setDefaultBase(settings->getBase());
    bool const opened =
        lookup->open(settings->getServer(), settings->getPort(), user.c_str(), password.c_str(),
                     settings->getTimeout(), settings->getConnectFlags());
    password = L"";
    if (!opened) {
        entry.status = static_cast<uint32_t>(lookup->getError() ? lookup->getError() : -1);
        return false;
    }
    entry.directory = QzPtr<QzObject>(made.get());
    return true;
}

// What the connected entry holds for name: its certificates that passed the
// lookup's checks; with keyBlocks, a key server's armoured block when a key
// of it names what was asked and can do the work now. What the server sent
// that fails the checks is warning 332 naming it; a failed search is 347.
void searchEntry(CertStoreEntry& entry, unsigned int kind, wchar_t const* name, bool signing,
                 std::vector<QzCertificatePtr>& found, std::vector<QzBuffer>* keyBlocks) {
    QzCertificateLdap* lookup = lookupOf(entry);
    if (!lookup || !name || !*name) return;
    auto const row = std::find_if(std::begin(kKinds), std::end(kKinds),
                                  [&](KindRow const& k) { return k.name == kind; });
    if (row == std::end(kKinds)) return;
    bool const keyServer = lookup->getDefaultBase() &&
                           QzString::compare(lookup->getDefaultBase(), kHkpLookupPath) == 0;
    if (row->lookup == QzLdapSearch::KeyId && !keyServer) return;
    std::string narrow;
    for (wchar_t const* c = name; *c; ++c)
        narrow += *c < 0x80 ? static_cast<char>(*c) : '?';
    wchar_t const* entryName = entry.configuration && entry.configuration->getName()
                                   ? entry.configuration->getName()
                                   : L"";
    try {
        QzCertificateIteratorPtr results =
            lookup->search(nullptr, 2, row->lookup, name, signing ? QzLdapMode::Signing | 5 : 5);
        while (QzCertificatePtr next = results ? results->next() : QzCertificatePtr())
            found.push_back(next);
        for (QzString const& rejected : lookup->getRejected())
            reportWarning(QzMsg::WarnNotStrict, rejected.c_str() ? rejected.c_str() : L"", true);
        QzBuffer const& block = lookup->getKeyBlock();
        if (block.getSize() &&
            keyBlockFits(block, narrow, row->lookup == QzLdapSearch::Mail,
                         row->lookup == QzLdapSearch::KeyId, signing, name) &&
            keyBlocks) {
            QzBuffer kept;
            kept.assign(block.getData(), block.getSize());
            keyBlocks->push_back(std::move(kept));
        }
    } catch (QzException const&) {
        QzString text;
        text.append("the search failed", QZ_COUNT_ALL, 0);
        reportWarning(QzMsg::WarnLdapError, entryName, text.c_str(), true);
    }
}

bool searchForManager(CertStoreEntry& entry, unsigned int kind, wchar_t const* name,
                      unsigned int flags, std::vector<QzCertificatePtr>& found) {
    searchEntry(entry, kind, name, (flags & kCertDirectorySigning) != 0, found, nullptr);
    return true;
}

}  // namespace

void qzRegisterDirectoryRoad() {
    qzSetCertDirectoryRoad(
        QzCertDirectoryRoad{.connect = connectEntry, .search = searchForManager});
}

unsigned int myLdapStatus(CertStoreEntry* store, unsigned int status, void*) {
    auto* entry = store ? qzQuery<QzLdapConnectData>(store->configuration) : nullptr;
    int const code = static_cast<int>(status);
    if (!entry || code == 0) return 0;
    wchar_t const* server = entry->getServer() ? entry->getServer() : L"";
    printBanner();
    if (code == LDAP_INVALID_CREDENTIALS) {
        reportWarning(QzMsg::WarnLdapLogin, server, true);
    } else if (code == -1 || code == LDAP_SERVER_DOWN || code == LDAP_CONNECT_ERROR) {
        reportWarning(QzMsg::WarnLdapConnect, server, true);
    } else {
        // This client's own codes lie below OpenLDAP's.
        struct OwnCode {
            int code;
            char const* text;
        };
        static constexpr OwnCode kOwnCodes[] = {
            {QzLdapError::HttpsUnsupported, "https is not supported by this client"},
            {QzLdapError::NoKeyRing, "OpenPGP keys cannot be read here"},
            {QzLdapError::BadHost, "the server name cannot stand in an address"},
            {QzLdapError::LoginInClear, "a password would be sent over plain http"}};
        char const* reason = ldap_err2string(code);
        for (OwnCode const& own : kOwnCodes)
            if (own.code == code) reason = own.text;
        QzString text;
        text.append(reason, QZ_COUNT_ALL, 0);
        reportWarning(QzMsg::WarnLdapError, server, text.c_str(), true);
    }
    return 0;
}

void ZipOptions::searchDirectories(wchar_t const* name, bool signing, DirectoryFinds& found) {
    if (!name) return;
    QzCertName const parsed = qzParseCertName(name);
    if (!*parsed.rest) return;
    CertStoreMgr& manager = certStores();
    for (CertStoreEntry& entry : manager.entries()) {
        if (!entry.configuration || entry.configuration->getType() != 1 ||
            !(entry.configuration->getFlags() & QZ_CERT_STORE_ENABLED) || !manager.connect(&entry))
            continue;
        searchEntry(entry, parsed.kind, parsed.rest, signing, found.certificates, &found.keyBlocks);
    }
}

unsigned int ZipOptions::takeDirectory(QzOptionCall const& call) {
    bool const keyServer = call.row.id == QzOpt::KeyServer;
    auto* config = qzQuery<QzCertConfigData>(data());
    if (!config) return QzMsg::UnknownOption;
    if (!call.value || !*call.value) return QzMsg::MissingSubOption;
    if (lockBits & QzPolicyLock::CertConfig) {
        reportWarning(QzMsg::WarnPolicyConflict, call.row.name, true);
        return QzMsg::WarnPolicyConflict;
    }
    char const* value = call.value;
    uint32_t flags = QzLdapFlag::Version3;
    bool scheme = false;
    if (keyServer) {
        flags = QzLdapFlag::KeyServer | QzLdapFlag::Version3;
        if (strncasecmp(value, "http://", 7) == 0) {
            value += 7;
            flags = QzLdapFlag::KeyServer | QzLdapFlag::Http;
            scheme = true;
        } else if (strncasecmp(value, "https://", 8) == 0) {
            // The HTTP client has no TLS, and a key server asked for over
            // https is never asked over plain http instead.
            printErrorFormat(L"***  Key servers over https are not supported: %1!s!\n",
                             call.row.name);
            return QzMsg::UnknownSubOption;
        }
    }
    QzAddress address;
    if (std::strlen(value) <= kMaxDirectoryText) qzSplitUserServerPath(value, address, 0);
    // The password runs to the "@": a second colon belongs to it.
    if (!address.auth.empty()) address.password += ":" + address.auth;
    wipe(address.auth);
    if (address.server.empty() && address.path.empty()) {
        wipe(address.password);
        return QzMsg::UnknownSubOption;
    }
    if (!scheme) {
        if (unsigned int const result = applyWords(address.extra, flags)) {
            wipe(address.password);
            return result;
        }
    }
    unsigned int port =
        address.port > 0 && address.port <= 65535 ? static_cast<unsigned int>(address.port) : 0;
    if (port == 0) {
        if ((flags & QzLdapFlag::KeyServer) && (flags & QzLdapFlag::Http))
            port = (flags & QzLdapFlag::Secure) ? kHkpsPort : kHkpPort;
        else
            port = (flags & QzLdapFlag::Secure) ? kLdapsPort : kLdapPort;
    }
    QzString const server = wide(address.server);
    SimpleSecureString password;
    if (!address.password.empty()) password.append(address.password.c_str(), QZ_COUNT_ALL, 0);
    wipe(address.password);

    QzPtr<QzCertStoreData> store = config->findStore(server.c_str(), 1, nullptr);
    if (!store) {
        store = config->createStore(server.c_str(), 1);
        unsigned int position = 0xFFFFFFFFu;
        if (!config->findStore(nullptr, 0, &position)) position = 0xFFFFFFFFu;
        config->addStore(store.get(), position);
    }
    auto* entry = qzQuery<QzLdapConnectData>(*store);
    if (!entry) return QzMsg::UnknownOption;
    entry->setServer(server.c_str());
    entry->setPort(port);
    entry->setLogin(wide(address.user).c_str(), password.c_str());
    entry->setBase(wide(address.path).c_str());
    entry->setConnectFlags(flags);
    if (!(entry->getFlags() & QZ_CERT_STORE_ENABLED)) entry->setFlags(0);
    certStores().addLdapConnect(entry, true);
    return 0;
}

unsigned int ZipOptions::dropDirectories() {
    if (lockBits & QzPolicyLock::CertConfig) return 0;
    if (certManager.initialized()) certManager.closeDirectories();
    auto* config = qzQuery<QzCertConfigData>(data());
    if (!config) return 0;
    for (unsigned int i = config->getStoreCount(); i-- > 0;) {
        QzPtr<QzCertStoreData> store = config->getStore(i);
        if (store && store->getType() == 1) config->removeStore(store.get());
    }
    return 0;
}
