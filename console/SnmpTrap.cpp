/*
 * Turns console text into SNMPv2c traps sent over one Net-SNMP session. Text arrives in pieces
 * through snmpTrapAppend, which joins them until a line feed, cleans the result and passes it to
 * snmpTrapSend; the traps for the start and end of a run go straight to sendTrap. All three kinds
 * share the same bindings and differ in what a callback adds. The first trap that finds a host and
 * a community opens the session, and snmpTrapRelease puts the shared state back to its beginning.
 */
#include "console/SnmpTrap.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "console/ConsoleSettings.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzThreadSignals.h"

namespace {

// Set once an opening has been tried with a host and a community, whether or not it succeeded, so
// a failing open is not repeated for every line. While either setting is empty it stays false and
// the next trap looks at the settings again.
bool attempted = false;
void* sessionHandle = nullptr;
std::string accumulation;

std::string narrowOf(QzString const& text) {
    QzBuffer buffer;
    unsigned int n = 0;
    char const* out = qzUnicode2Code(buffer, text, QZ_COUNT_ALL, &n, QZ_CP_LOCALE);
    return out ? std::string(out, n) : std::string();
}

std::vector<oid> enterprise(std::initializer_list<oid> tail) {
    std::vector<oid> id = {1, 3, 6, 1, 4, 1, kSnmpEnterprise};
    id.insert(id.end(), tail);
    return id;
}

int addVar(netsnmp_pdu* pdu, std::vector<oid> const& id, char type, std::string const& value) {
    return snmp_add_var(pdu, id.data(), id.size(), type, value.c_str());
}

// The common bindings; 0 or the library's first refusal.
int addTrapVariables(netsnmp_pdu* pdu, unsigned short level, unsigned int messageId,
                     char const* text) {
    // In an SNMPv2 notification sysUpTime.0 comes first and snmpTrapOID.0 second, so these two go
    // in ahead of the program's own variables.
    static std::vector<oid> const upTime = {1, 3, 6, 1, 2, 1, 1, 3, 0};
    static std::vector<oid> const trapOid = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};
    int status = addVar(pdu, upTime, 't', std::to_string(get_uptime()));
    if (status) return status;
    // Levels 3 to 5 select traps 1 to 3: level 4 gives 1.3.6.1.4.1.32473.204.0.2.
    if (level >= 3 && level <= 5)
        addVar(pdu, trapOid, 'o',
               "1.3.6.1.4.1." + std::to_string(kSnmpEnterprise) + ".204.0." +
                   std::to_string(level - 2));
    if ((status = addVar(pdu, enterprise({101, 0}), 's', "VELBORC"))) return status;
    char version[32];
    std::snprintf(version, sizeof version, "%u.%02u.%02u", 14u, 40u, 1205u);
    if ((status = addVar(pdu, enterprise({102, 0}), 's', version))) return status;
    if ((status = addVar(pdu, enterprise({105, 0}), 'i', std::to_string(::getpid()))))
        return status;
    std::string const& jobId = consoleSettings().jobId;
    if (!jobId.empty() && (status = addVar(pdu, enterprise({104, 0}), 's', jobId))) return status;
    if ((status = addVar(pdu, enterprise({103, 0}), 'i', std::to_string(messageId)))) return status;
    if (text && (status = addVar(pdu, enterprise({106, 0}), 's', text))) return status;
    return 0;
}

template <class Extra>
void sendTrap(unsigned short level, unsigned int messageId, char const* text, Extra extra) {
    if (!attempted) snmpTrapInit();
    if (!sessionHandle) return;
    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_TRAP2);
    if (!pdu) return;
    std::string const shown = snmpMaskCommunity(text);
    int status = addTrapVariables(pdu, level, messageId, text ? shown.c_str() : nullptr);
    if (!status) status = extra(pdu);
    // A trap host reached over TCP may close its end: that is the send's
    // failure, not the program's broken-pipe signal.
    QzSigpipeShield const shield;
    // A successful send hands the PDU to the library, which frees it. It is freed here only when a
    // binding failed or the send was refused; doing so after a success would free it twice.
    if (status || !snmp_sess_send(sessionHandle, pdu)) snmp_free_pdu(pdu);
}

}  // namespace

std::string snmpMaskCommunity(char const* text) {
    std::string out = text ? text : "";
    std::string const community = narrowOf(consoleSettings().snmpCommunity);
    if (community.empty()) return out;
    // The search resumes behind the three asterisks. With a community of "*" it would otherwise
    // find its own replacement again and never end.
    for (size_t at = 0; (at = out.find(community, at)) != std::string::npos; at += 3)
        out.replace(at, community.size(), "***");
    return out;
}

bool snmpTrapInit() {
    if (attempted) return false;
    ConsoleSettings const& s = consoleSettings();
    // No built-in community: without a host and a community nothing is sent.
    if (s.snmpServer.isEmpty() || s.snmpCommunity.isEmpty()) return false;
    std::string const server = narrowOf(s.snmpServer);
    std::string const community = narrowOf(s.snmpCommunity);
    attempted = true;
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
    netsnmp_session session;
    snmp_sess_init(&session);
    session.version = SNMP_VERSION_2c;
    std::string peer = server + ":" + std::to_string(s.snmpPort);
    session.peername = peer.data();
    session.community = reinterpret_cast<u_char*>(const_cast<char*>(community.c_str()));
    session.community_len = community.size();
    netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DEFAULT_PORT, 162);
    // The library copies the session's strings while opening, so peer and community need to live
    // only until here.
    sessionHandle = snmp_sess_open(&session);
    return sessionHandle != nullptr;
}

bool bufferLogOutput(std::string& buffer, char const* text, unsigned int length) {
    if (!text) return false;
    size_t const n = length == QZ_COUNT_ALL ? std::strlen(text) : length;
    buffer.append(text, n);
    // Only the new piece is searched: a line feed in an earlier one has already made
    // snmpTrapAppend empty the buffer.
    return std::memchr(text, '\n', n) != nullptr;
}

unsigned int finalizeLogOutput(std::string& message, std::string const& collected) {
    message.clear();
    size_t const start = collected.find_first_not_of("\r\n");
    if (start == std::string::npos) return 0;
    for (size_t i = start; i < collected.size(); ++i) {
        char const c = collected[i];
        // Applied while the line feeds are still in place, because a backspace must not erase past
        // the start of its line: "Add\b\b\bDone\n" ends as "Done", length 4.
        if (c == '\b') {
            if (!message.empty() && message.back() != '\n') message.pop_back();
        } else {
            message += c;
        }
    }
    if (!message.empty() && message[0] == 4) message[0] = '-';
    for (char& c : message)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    while (!message.empty() && message.back() == ' ')
        message.pop_back();
    return static_cast<unsigned int>(message.size());
}

void snmpTrapAppend(unsigned short level, unsigned int messageId, char const* text,
                    unsigned int length) {
    // The whole collection goes out under the level and id of the piece that brought the line
    // feed, with any text behind it in that piece. sendTrap masks the joined line, so a community
    // split between two pieces is still found.
    if (!bufferLogOutput(accumulation, text, length)) return;
    std::string message;
    if (finalizeLogOutput(message, accumulation)) snmpTrapSend(level, messageId, message.c_str());
    accumulation.clear();
}

void snmpTrapSend(unsigned short level, unsigned int messageId, char const* text) {
    sendTrap(level, messageId, text, [](netsnmp_pdu*) { return 0; });
}

void snmpTrapSendProcessStart(unsigned short level, unsigned int messageId, char const* text,
                              char const* folder, char const* commandLine) {
    sendTrap(level, messageId, text, [&](netsnmp_pdu* pdu) {
        int status = 0;
        if (folder) status = addVar(pdu, enterprise({108, 0}), 's', folder);
        if (!status && commandLine)
            status = addVar(pdu, enterprise({107, 0}), 's', snmpMaskCommunity(commandLine));
        return status;
    });
}

void snmpTrapSendProcessEnd(unsigned short level, unsigned int messageId, char const* text,
                            unsigned int exitCode) {
    sendTrap(level, messageId, text, [&](netsnmp_pdu* pdu) {
        return addVar(pdu, enterprise({110, 0}), 'u', std::to_string(exitCode));
    });
}

void snmpTrapRelease() {
    // Lets the next trap open a session anew from the settings then in force; an unfinished line
    // is dropped, not sent.
    attempted = false;
    if (sessionHandle) snmp_sess_close(sessionHandle);
    sessionHandle = nullptr;
    accumulation.clear();
}
