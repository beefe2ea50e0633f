// Sending a message over libcurl's SMTP, and the trace of its dialogue.
#include "delivery/SmtpClient.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <strings.h>

#include <cctype>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "delivery/CurlWipe.h"
#include "delivery/MailHeader.h"

namespace {

constexpr uint16_t kSmtpPort = 25;

struct CurlRow {
    CURLcode code;
    MailStatus status;
};

// Failures that tell what went wrong by their code alone; for the rest the
// server's last reply decides (a refusal), else the connection was lost.
constexpr CurlRow kCurlRows[] = {
    {CURLE_URL_MALFORMAT, MailStatus::BadServer},
    {CURLE_COULDNT_RESOLVE_HOST, MailStatus::Connect},
    {CURLE_COULDNT_CONNECT, MailStatus::Connect},
    {CURLE_OPERATION_TIMEDOUT, MailStatus::Timeout},
    {CURLE_USE_SSL_FAILED, MailStatus::TlsRequired},
    {CURLE_SSL_CONNECT_ERROR, MailStatus::Tls},
    {CURLE_PEER_FAILED_VERIFICATION, MailStatus::Tls},
    {CURLE_SSL_CERTPROBLEM, MailStatus::Tls},
    {CURLE_SSL_CIPHER, MailStatus::Tls},
    {CURLE_SSL_CACERT_BADFILE, MailStatus::Tls},
    {CURLE_SSL_ISSUER_ERROR, MailStatus::Tls},
    {CURLE_LOGIN_DENIED, MailStatus::Login},
    {CURLE_READ_ERROR, MailStatus::NoAttachment},
    {CURLE_FILE_COULDNT_READ_FILE, MailStatus::NoAttachment},
    {CURLE_OUT_OF_MEMORY, MailStatus::Failed},
};

// Lost connections: the server hung up or answered what was not asked.
constexpr CURLcode kDroppedCodes[] = {CURLE_SEND_ERROR, CURLE_RECV_ERROR, CURLE_GOT_NOTHING,
                                      CURLE_WEIRD_SERVER_REPLY, CURLE_PARTIAL_FILE};

struct CurlDeleter {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
    void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
    void operator()(curl_mime* mime) const noexcept { curl_mime_free(mime); }
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
template <class T>
using CurlPtr = std::unique_ptr<T, CurlDeleter>;

// Builds a list, keeping it whole when an append fails.
class StringList {
  public:
    bool add(std::string const& text) {
        curl_slist* const grown = curl_slist_append(list.get(), text.c_str());
        if (!grown) return false;
        list.release();
        list.reset(grown);
        return true;
    }
    curl_slist* get() const noexcept { return list.get(); }
    // Hands the list to an owner that frees it.
    curl_slist* release() noexcept { return list.release(); }

  private:
    CurlPtr<curl_slist> list;
};

// The dialogue as the trace shows it, and the server's last reply line for
// the result.
class Dialogue {
  public:
    Dialogue(QzMailTrace traceFunction, void* traceContext)
        : trace(traceFunction), context(traceContext) {}

    void take(curl_infotype type, std::string_view bytes) {
        if (type != CURLINFO_HEADER_OUT && type != CURLINFO_HEADER_IN) return;
        bool const out = type == CURLINFO_HEADER_OUT;
        std::string& pending = out ? pendingOut : pendingIn;
        pending.append(bytes);
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, end + 1);
            pending.erase(0, end + 1);
            if (out) {
                command(line);
            } else {
                reply(line);
            }
        }
    }

    // The last refusal (a 4xx or 5xx reply), else the last reply, without its
    // line end and with controls shown as "?". The closing QUIT's reply
    // would otherwise hide what went wrong.
    std::string lastReply() const {
        std::string text = refusal.empty() ? last : refusal;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        for (char& c : text)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
        return text;
    }

  private:
    void command(std::string line) {
        if (inLogin) {
            line = "****\r\n";
        } else if (strncasecmp(line.c_str(), "AUTH ", 5) == 0) {
            inLogin = true;
            size_t const token = line.find(' ', 5);
            if (token != std::string::npos && token + 1 < line.find_first_of("\r\n"))
                line = line.substr(0, token + 1) + "****\r\n";
        }
        show(line);
    }

    void reply(std::string const& line) {
        // A reply other than a challenge ends the login exchange.
        if (line.compare(0, 3, "334") != 0) inLogin = false;
        last = line;
        if (line[0] == '4' || line[0] == '5') refusal = line;
        show(line);
    }

    void show(std::string const& line) const {
        if (trace) trace(line.c_str(), context);
    }

    QzMailTrace trace;
    void* context;
    bool inLogin = false;
    std::string pendingOut;
    std::string pendingIn;
    std::string last;
    std::string refusal;
};

int onDebug(CURL*, curl_infotype type, char* data, size_t size, void* dialogue) {
    static_cast<Dialogue*>(dialogue)->take(type, std::string_view(data, size));
    return 0;
}

MailResult failure(MailStatus status, std::string detail = {}) {
    return {status, std::move(detail)};
}

// The host as the URL takes it (an IPv6 address in brackets), or empty when
// it could change what the URL says.
std::string urlHost(std::string const& host) {
    if (host.empty() || host.find_first_of("/@?#\\ \t") != std::string::npos) return {};
    if (host.find(':') != std::string::npos && host.front() != '[') return "[" + host + "]";
    return host;
}

// The status of a failed transfer.
MailStatus statusOf(CURLcode code, long lastReplyCode) {
    for (CurlRow const& row : kCurlRows)
        if (row.code == code) return row.status;
    if (lastReplyCode >= 400) return MailStatus::Refused;
    for (CURLcode dropped : kDroppedCodes)
        if (dropped == code) return MailStatus::Dropped;
    return MailStatus::Failed;
}

// The message's parts into mime: text quoted-printable unless it is short
// lines of ASCII, files Base64 under their own names.
bool addParts(MailMessage const& message, curl_mime* mime) {
    for (MailMessage::Part const& part : message.parts()) {
        curl_mimepart* const piece = curl_mime_addpart(mime);
        if (!piece) return false;
        StringList headers;
        CURLcode code = CURLE_OK;
        if (part.kind == MailMessage::PartKind::Text) {
            bool plain = true;
            size_t lineLength = 0;
            for (char c : part.text) {
                lineLength = c == '\n' ? 0 : lineLength + 1;
                if (static_cast<unsigned char>(c) >= 0x80 || lineLength > 76) plain = false;
            }
            code = curl_mime_data(piece, part.text.data(), part.text.size());
            if (code == CURLE_OK) code = curl_mime_type(piece, "text/plain; charset=UTF-8");
            if (code == CURLE_OK)
                code = curl_mime_encoder(piece, plain ? "7bit" : "quoted-printable");
        } else {
            code = curl_mime_filedata(piece, part.path.c_str());
            // The name goes in a header of our own, encoded as it needs.
            if (code == CURLE_OK) code = curl_mime_filename(piece, nullptr);
            if (code == CURLE_OK) code = curl_mime_type(piece, "application/octet-stream");
            if (code == CURLE_OK) code = curl_mime_encoder(piece, "base64");
            if (code == CURLE_OK && !headers.add(mailAttachmentDisposition(part.name)))
                code = CURLE_OUT_OF_MEMORY;
            if (code == CURLE_OK) code = curl_mime_headers(piece, headers.release(), 1);
        }
        if (code != CURLE_OK) return false;
    }
    return true;
}

// One send: everything it hands libcurl lives here until the transfer ends.
class SmtpSend {
  public:
    SmtpSend(MailServer const& mailServer, MailMessage const& mailMessage, QzMailTrace trace,
             void* context)
        : server(mailServer), message(mailMessage), dialogue(trace, context) {}

    // The server's values checked and in UTF-8; libcurl started.
    MailResult prepare() {
        if (!mailToUtf8(std::wstring_view(server.host, server.host.length()), host) ||
            mailHoldsLineBreak(host) || urlHost(host).empty())
            return failure(MailStatus::BadServer);
        if (!mailToUtf8(std::wstring_view(server.user, server.user.length()), user) ||
            mailHoldsLineBreak(user))
            return failure(MailStatus::BadHeader, "the login name");
        // The password's UTF-8 form lives in a buffer that wipes itself.
        passwordText = qzUnicode2Code(password, server.password, server.password.length(), nullptr,
                                      QZ_CP_UTF8);
        if (!curlStartWiped()) return failure(MailStatus::Failed, "libcurl cannot start");
        handle.reset(curl_easy_init());
        url.reset(curl_url());
        if (handle) mime.reset(curl_mime_init(handle.get()));
        if (!handle || !url || !mime) return failure(MailStatus::Failed, "out of memory");
        return {};
    }

    // The URL (the EHLO name as its path), the header lines, the envelope
    // and the parts.
    MailResult compose() {
        std::string const domain = mailLocalDomain();
        std::string const port = std::to_string(server.port ? server.port : kSmtpPort);
        if (curl_url_set(url.get(), CURLUPART_SCHEME, "smtp", 0) != CURLUE_OK ||
            curl_url_set(url.get(), CURLUPART_HOST, urlHost(host).c_str(), 0) != CURLUE_OK ||
            curl_url_set(url.get(), CURLUPART_PORT, port.c_str(), 0) != CURLUE_OK ||
            curl_url_set(url.get(), CURLUPART_PATH, ("/" + domain).c_str(), 0) != CURLUE_OK)
            return failure(MailStatus::BadServer);
        for (std::string const& line : message.headerLines(std::time(nullptr), domain))
            if (!headers.add(line)) return failure(MailStatus::Failed, "out of memory");
        for (std::string const& address : message.envelopeRecipients())
            if (!envelope.add(address)) return failure(MailStatus::Failed, "out of memory");
        if (!addParts(message, mime.get()))
            return failure(MailStatus::Failed, "the message cannot be composed");
        return {};
    }

    MailResult perform() {
        configure();
        CURLcode const code = curl_easy_perform(handle.get());
        if (code == CURLE_OK) return {};
        long replyCode = 0;
        curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &replyCode);
        std::string detail = errorText[0] ? errorText : curl_easy_strerror(code);
        std::string const reply = dialogue.lastReply();
        if (!reply.empty()) detail += " (server: " + reply + ")";
        return failure(statusOf(code, replyCode), std::move(detail));
    }

  private:
    void configure() {
        // STARTTLS is required for a login, except where the caller lets a
        // loopback server have it in the clear; otherwise it is taken when
        // offered. The certificate is checked either way.
        bool const login = !user.empty();
        bool const clearLogin = server.clearLoginOnLoopback && mailIsLoopbackHost(host);
        long const tls = login && !clearLogin ? CURLUSESSL_ALL : CURLUSESSL_TRY;
        long const timeout = server.timeoutSeconds ? static_cast<long>(server.timeoutSeconds) : 60;
        CURL* const h = handle.get();
        curl_easy_setopt(h, CURLOPT_CURLU, url.get());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp");
        curl_easy_setopt(h, CURLOPT_PROXY, "");  // no proxy from the environment
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, timeout);
        curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, timeout);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, timeout);
        curl_easy_setopt(h, CURLOPT_USE_SSL, tls);
        curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!server.caFile.isEmpty()) {
            char const* path = server.caFile.convertToMultiByte(caFile, nullptr, QZ_CP_LOCALE);
            if (path) curl_easy_setopt(h, CURLOPT_CAINFO, path);
        }
        if (login) {
            curl_easy_setopt(h, CURLOPT_USERNAME, user.c_str());
            curl_easy_setopt(h, CURLOPT_PASSWORD, passwordText ? passwordText : "");
        }
        curl_easy_setopt(h, CURLOPT_MAIL_FROM, message.from().address.c_str());
        curl_easy_setopt(h, CURLOPT_MAIL_RCPT, envelope.get());
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
        curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, onDebug);
        curl_easy_setopt(h, CURLOPT_DEBUGDATA, &dialogue);
    }

    MailServer const& server;
    MailMessage const& message;
    Dialogue dialogue;
    std::string host;
    std::string user;
    SimpleSecureBuffer password;
    char const* passwordText = nullptr;
    QzBuffer caFile;
    // Declared last, the handle is cleaned up first: until then it points at
    // the lists, the URL, the parts and the password above.
    StringList headers;
    StringList envelope;
    CurlPtr<CURLU> url;
    CurlPtr<curl_mime> mime;
    CurlPtr<CURL> handle;
    char errorText[CURL_ERROR_SIZE] = {};
};

}  // namespace

bool mailIsLoopbackHost(std::string_view host) noexcept {
    std::string name(host);
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "localhost" || (name.size() > 10 && name.ends_with(".localhost"))) return true;
    if (name.size() > 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    in_addr v4{};
    if (inet_pton(AF_INET, name.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, name.c_str(), &v6) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

MailResult QzSendEmailMessage(MailServer const& server, MailMessage const& message,
                              QzMailTrace trace, void* context) {
    if (message.status() != MailStatus::Ok) return failure(message.status(), "nothing was sent");
    if (message.from().address.empty() || message.envelopeRecipients().empty())
        return failure(MailStatus::Incomplete);
    SmtpSend send(server, message, trace, context);
    MailResult result = send.prepare();
    if (result.ok()) result = send.compose();
    if (result.ok()) result = send.perform();
    return result;
}
