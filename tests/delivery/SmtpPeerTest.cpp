// The SMTP client against aiosmtpd, started by the test on 127.0.0.1 with
// and without STARTTLS (a certificate made by openssl at test time): the
// messages it saves, read back with python3's email package, carry the
// headers as composed and the attachments byte for byte; a login goes only
// after TLS unless a loopback server may have it in the clear; the trace
// shows no credential; refusals and dropped connections give their status.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "delivery/ArchiveMail.h"
#include "delivery/MailMessage.h"
#include "delivery/SmtpClient.h"
#include "foundation/streams/EncodeStream.h"
#include "tests/delivery/HeaderSetters.h"
#include "tests/fetch/FetchServers.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"

namespace {

// Sends real messages through the SMTP client to a Python server process and checks both ends of
// the exchange. The shared fixture composes a message with a binary attachment, starts the server
// with the switches a test asks for, and records the client's trace. Afterwards the tests read
// what the server left in the fixture's folder: a log of commands marked with the TLS state, an
// envelope file, and the saved mail, which a Python script takes apart. A test must start the
// server before it sends, since that is what sets the port. Login and failure cases are tables run
// over the same fixture.
bool const kUtf8 = testsupport::TestEnvironment::useUtf8Locale();

using fetchtest::PythonServer;

// The same login is spelled twice: the narrow pair goes to the server's switches and into the
// search for leaks, the wide pair to the client. Changing one without the other makes the logins
// fail.
std::string const kUser = "archiver";
std::string const kPassword = "s3cr\xC3\xABt-pw";  // "s3crët-pw"
std::wstring const kWideUser = L"archiver";
// 9 wide characters, but 10 bytes in UTF-8, so a login that converts the password wrongly does not
// match.
std::wstring const kWidePassword = L"s3cr\u00EBt-pw";

std::string base64(std::string const& bytes) {
    QzBuffer out;
    // The input goes in with its size, so the NUL bytes inside a login string are encoded too. The
    // result can be read as a C string because base64 text has no NUL.
    qzBase64Encode(out, reinterpret_cast<unsigned char const*>(bytes.data()),
                   static_cast<uint32_t>(bytes.size()));
    return out.isEmpty() ? "" : reinterpret_cast<char const*>(out.getData());
}

// A message as python3's email package reads it.
struct ParsedMail {
    std::multimap<std::string, std::string> headers;  // decoded
    std::multimap<std::string, std::string> raw;      // as sent, unfolded
    // The defaults of this and the next two fields are failing values. A script that stops early
    // or leaves out a line cannot pass for a good mail; a defect count of -1, for one, is not 0.
    bool ascii = false;
    bool date = false;
    int defects = -1;
    struct Part {
        std::string type, filename, encoding, bytes;
    };
    std::vector<Part> parts;

    // A header that is not there gives a marker text, so a test can check absence, as it does for
    // Bcc, with a plain comparison. When a name occurs more than once, one of its values is
    // returned.
    std::string header(std::string const& name) const {
        auto const found = headers.find(name);
        return found == headers.end() ? "<none>" : found->second;
    }
};

// The certificate and key of the server, made once for the program.
struct Certificate {
    // The folder must stay the first member: members are initialized in the order they are
    // declared, and the two paths are built from it.
    testsupport::TempFolder folder{"velborc-smtp-cert-"};
    std::string cert = folder.path("cert.pem");
    std::string key = folder.path("key.pem");
    bool made = false;
    std::string message;

    // A constructor cannot use the fatal assertions of googletest, so the outcome and the output
    // of openssl are stored and startTls checks them.
    Certificate() {
        testsupport::RunResult const result =
            testsupport::runProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                                     "-keyout", key, "-out", cert, "-days", "2", "-subj",
                                     "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
                                    {.in = "/dev/null",
                                     .out = folder.path("openssl.out"),
                                     .err = folder.path("openssl.out")});
        made = result.status == 0;
        message = testsupport::readFile(folder.path("openssl.out"));
    }
};

Certificate& certificate() {
    // Made on the first call and kept until the program ends. Tests without TLS do not pay for the
    // key, and those with it share one.
    static Certificate made;
    return made;
}

// Collects the client's trace. The static function fits a plain callback, and the context pointer
// leads back to the object, which must therefore outlive the send.
struct TraceLines {
    std::vector<std::string> lines;
    static void take(char const* line, void* context) {
        // The text is copied into a string, so the pointer need not stay valid after the call.
        static_cast<TraceLines*>(context)->lines.emplace_back(line);
    }
    std::string all() const {
        std::string text;
        // The lines are joined without anything between them, so text can be found wherever the
        // client happened to split it.
        for (std::string const& line : lines)
            text += line;
        return text;
    }
};

// Holds everything one test needs: its folder, the server, the client's settings, a ready message
// and the trace. The folder is new for each test, so saved mails and logs do not mix.
class SmtpPeer : public testing::Test {
  protected:
    void SetUp() override {
        // The peers the tests depend on are checked before anything is built.
        FETCH_REQUIRE_PEER(fetchtest::pythonHas("aiosmtpd"), "python3-aiosmtpd");
        FETCH_REQUIRE_PEER(testsupport::onPath("openssl"), "openssl");
        // The folder has to exist even when no mail arrives, because counting the saved messages
        // walks it and would throw on a missing one.
        std::filesystem::create_directories(folder.path("saved"));
        ASSERT_EQ(message.setFrom(L"Nightly Archiver <archiver@example.org>"), MailStatus::Ok);
        ASSERT_EQ(message.addTo(L"ops@example.org, Second Reader <second@example.org>"),
                  MailStatus::Ok);
        ASSERT_EQ(message.addCc(L"cc@example.org"), MailStatus::Ok);
        ASSERT_EQ(message.addBcc(L"audit@example.org"), MailStatus::Ok);
        ASSERT_EQ(message.setReplyTo(L"replies@example.org"), MailStatus::Ok);
        ASSERT_EQ(message.setSubject(L"Nightly archive"), MailStatus::Ok);
        // A line with a lone dot ends the message in SMTP. The client has to double it on the way
        // out, or the text would be cut there and the rest taken for commands.
        ASSERT_EQ(message.addText(L"The archive is attached.\n.\nA line with only a dot.\n"),
                  MailStatus::Ok);
        archive = binaryFile("nightly.zip", 300000);
        ASSERT_EQ(message.attachFile(wide(folder.path("nightly.zip"))), MailStatus::Ok);
        mailServer.host = L"127.0.0.1";
        mailServer.timeoutSeconds = 10;
    }

    static std::wstring wide(std::string const& narrow) {
        // The conversion goes by the program's locale, so file names outside ASCII depend on the
        // UTF-8 locale set at the top.
        return std::wstring(QzString(narrow.c_str(), QZ_COUNT_ALL, QZ_CP_LOCALE).c_str());
    }

    // A file of every byte value, then random bytes (a fixed seed).
    std::string binaryFile(std::string const& name, size_t size) {
        std::string bytes;
        for (int i = 0; i < 256; ++i)
            bytes += static_cast<char>(i);
        // The size is the seed: files of the same size have the same content, and files that must
        // be told apart need different sizes.
        std::mt19937 random(static_cast<uint32_t>(size));
        while (bytes.size() < size)
            bytes += static_cast<char>(random() & 0xFF);
        // For a size below 256 this cuts the run of byte values short.
        bytes.resize(size);
        testsupport::writeFile(folder.path(name), bytes);
        return bytes;
    }

    // Starts the server with these switches (beside the save folder and log).
    void start(std::vector<std::string> switches) {
        switches.insert(switches.end(),
                        {"--save", folder.path("saved"), "--log", folder.path("commands.log")});
        server = std::make_unique<PythonServer>("smtp_server.py", switches, "tests/delivery");
        // A fatal assertion leaves only this helper, not the test that called it. The port below
        // is read once the server is ready.
        ASSERT_TRUE(server->ready()) << server->log();
        mailServer.port = static_cast<uint16_t>(server->port);
    }

    void startTls(std::vector<std::string> switches = {}) {
        // Asking for the certificate here creates it on first use, and a failure shows what
        // openssl printed.
        ASSERT_TRUE(certificate().made) << certificate().message;
        switches.insert(switches.end(), {"--cert", certificate().cert, "--key", certificate().key});
        start(switches);
        // The certificate is self-signed, so the client can verify it only when it is named as the
        // trusted one.
        mailServer.caFile = wide(certificate().cert).c_str();
    }

    // Gives the client the login. The server knows it only when the test also passes the user and
    // password switches.
    void login() {
        mailServer.user = kWideUser.c_str();
        mailServer.password = kWidePassword.c_str();
    }

    // The trace is not cleared between sends, so after several messages it holds all of their
    // dialogues.
    MailResult send(MailMessage const& what) {
        return QzSendEmailMessage(mailServer, what, TraceLines::take, &trace);
    }

    std::vector<std::string> commands() const {
        // The log is read afresh on each call, so it shows the commands received so far.
        return testsupport::linesOf(testsupport::readFile(folder.path("commands.log")));
    }

    size_t savedCount() const {
        size_t n = 0;
        // Each saved message also has an .env file beside it, so only the .eml files count.
        for (auto const& entry : std::filesystem::directory_iterator(folder.path("saved")))
            n += entry.path().extension() == ".eml";
        return n;
    }

    // Saved message number n (from 1): its envelope and what python reads.
    std::vector<std::string> envelope(int n) const {
        char name[16];
        // Files are numbered with three digits: message 1 is 001.env. The first line is the
        // sender, the others are the recipients in the order they were given.
        std::snprintf(name, sizeof name, "%03d.env", n);
        return testsupport::linesOf(testsupport::readFile(folder.path("saved/") + name));
    }

    ParsedMail parsed(int n) {
        char name[16];
        std::snprintf(name, sizeof name, "%03d.eml", n);
        // Each message gets its own folder for the extracted parts, so reading a second mail does
        // not overwrite the files of the first.
        std::string const out = folder.path("parts" + std::to_string(n));
        std::filesystem::create_directories(out);
        testsupport::RunResult const result = testsupport::runProgram(
            {"/usr/bin/python3", fetchtest::sourceDir() + "/tests/delivery/parse_mail.py",
             folder.path("saved/") + name, out},
            {.in = "/dev/null", .out = "", .err = ""});
        // A failed script is reported but does not stop the function: the mail comes back with its
        // failing defaults.
        EXPECT_EQ(result.status, 0) << result.out;
        ParsedMail mail;
        for (std::string const& line : testsupport::linesOf(result.out)) {
            // Takes a line apart if it begins with the prefix. "header Subject: Nightly archive"
            // gives the name "Subject" and the value "Nightly archive". The split is at the first
            // colon and space, so later ones stay in the value.
            auto const field = [&](char const* prefix,
                                   std::multimap<std::string, std::string>& to) {
                if (!line.starts_with(prefix)) return false;
                std::string const rest = line.substr(std::strlen(prefix));
                size_t const colon = rest.find(": ");
                to.emplace(rest.substr(0, colon), rest.substr(colon + 2));
                return true;
            };
            // A header line ends its round here, and the checks below do not see it.
            if (field("header ", mail.headers) || field("raw ", mail.raw)) continue;
            if (line.starts_with("ascii ")) mail.ascii = line == "ascii 1";
            if (line.starts_with("date ")) mail.date = line == "date 1";
            if (line.starts_with("defects ")) mail.defects = std::stoi(line.substr(8));
            // The rest of the line is type, file name, encoding and the path of a file with the
            // decoded bytes, separated by bars. The bytes come from that file because they would
            // not survive a line of text.
            if (line.starts_with("part ")) {
                std::vector<std::string> fields;
                std::stringstream in(line.substr(5));
                for (std::string piece; std::getline(in, piece, '|');)
                    fields.push_back(piece);
                // A line that does not split into exactly four fields is skipped. The part is then
                // missing, and the count checked by the test shows it.
                if (fields.size() != 4) continue;
                mail.parts.push_back(
                    {fields[0], fields[1], fields[2], testsupport::readFile(fields[3])});
            }
        }
        return mail;
    }

    // No credential in any form the dialogue could carry.
    void expectNoCredentialIn(std::string const& text) const {
        // The list has the password as it is and in base64, the way the LOGIN mechanism sends it,
        // both layouts of the PLAIN string with its NUL separators, and the user name in base64.
        // The plain user name is left out on purpose of the search: it is also part of the
        // sender's address, which the trace rightly shows. The first NUL is made with a count,
        // since a literal would end before it.
        for (std::string const& secret :
             {kPassword, base64(kPassword), base64(std::string(1, '\0') + kUser + '\0' + kPassword),
              base64(kUser + '\0' + kUser + '\0' + kPassword), base64(kUser)})
            EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }

    // Compares whole lines, so "MAIL tls=0" is not found in a longer line. The TLS mark is part of
    // what is asked for.
    bool logHas(std::string const& line) const {
        for (std::string const& command : commands())
            if (command == line) return true;
        return false;
    }

    // Members are destroyed in reverse order, so the server object goes before the folder it
    // writes to. Keep the folder ahead of it.
    testsupport::TempFolder folder{"velborc-smtp-"};
    std::unique_ptr<PythonServer> server;
    MailServer mailServer;
    MailMessage message;
    std::string archive;
    TraceLines trace;
};

TEST_F(SmtpPeer, AMessageArrivesWithItsHeadersAndTheAttachmentByteForByte) {
    start({});
    MailResult const result = send(message);
    ASSERT_TRUE(result.ok()) << result.text() << "\n" << server->log();
    ASSERT_EQ(savedCount(), 1u);
    // The Bcc recipient is in the envelope, so the mail reaches it, while the check of the Bcc
    // header below finds nothing.
    EXPECT_EQ(envelope(1), (std::vector<std::string>{"archiver@example.org", "ops@example.org",
                                                     "second@example.org", "cc@example.org",
                                                     "audit@example.org"}));
    ParsedMail const mail = parsed(1);
    EXPECT_EQ(mail.header("From"), "Nightly Archiver <archiver@example.org>");
    EXPECT_EQ(mail.header("To"), "ops@example.org, Second Reader <second@example.org>");
    EXPECT_EQ(mail.header("Cc"), "cc@example.org");
    EXPECT_EQ(mail.header("Reply-To"), "replies@example.org");
    EXPECT_EQ(mail.header("Subject"), "Nightly archive");
    EXPECT_EQ(mail.header("Bcc"), "<none>");
    EXPECT_EQ(mail.header("Mime-Version"), "1.0");
    EXPECT_NE(mail.header("Message-ID"), "<none>");
    EXPECT_TRUE(mail.date);
    EXPECT_TRUE(mail.ascii);
    EXPECT_EQ(mail.defects, 0);
    ASSERT_EQ(mail.parts.size(), 2u);
    EXPECT_EQ(mail.parts[0].type, "text/plain");
    // The lone dot came through, and the LF line ends of the text were sent as CR LF.
    EXPECT_EQ(mail.parts[0].bytes, "The archive is attached.\r\n.\r\nA line with only a dot.\r\n");
    EXPECT_EQ(mail.parts[1].type, "application/octet-stream");
    EXPECT_EQ(mail.parts[1].filename, "nightly.zip");
    EXPECT_EQ(mail.parts[1].encoding, "base64");
    // Compared as a truth value, so a failure prints one sentence and not two copies of 300000
    // bytes.
    EXPECT_TRUE(mail.parts[1].bytes == archive) << "the attachment differs";
    // The dialogue went in the clear: the server offered no STARTTLS.
    EXPECT_TRUE(logHas("MAIL tls=0"));
    EXPECT_FALSE(logHas("STARTTLS tls=0"));
    EXPECT_NE(trace.all().find("MAIL FROM:<archiver@example.org>"), std::string::npos)
        << trace.all();
    EXPECT_NE(trace.all().find("250"), std::string::npos);
}

TEST_F(SmtpPeer, NonAsciiHeadersAndNamesAreEncodedAndReadBackAsGiven) {
    start({});
    // One round of this text takes 36 bytes in UTF-8, with characters of 1 to 4 bytes. Doubled
    // three times it is 8 rounds or 288 bytes, which at no more than 45 bytes to a word needs at
    // least 7 encoded words. The space at the end must survive as well.
    std::wstring subject = L"Pr\u00FCfbericht \u2013 \u65E5\u672C\u8A9E \u2713 \U0001F389 ";
    for (int i = 0; i < 3; ++i)
        subject += subject;  // long enough to take several encoded words
    MailMessage mail;
    ASSERT_EQ(mail.setFrom(L"J\u00FCrgen M\u00FCller <jm@example.org>"), MailStatus::Ok);
    ASSERT_EQ(mail.addTo(L"\"Doe, John\" <jd@example.org>"), MailStatus::Ok);
    ASSERT_EQ(mail.setSubject(subject), MailStatus::Ok);
    ASSERT_EQ(mail.addText(L"Gr\u00FC\u00DFe aus dem Archiv\n"), MailStatus::Ok);
    // The literal is in two pieces because a hex escape takes in every hex digit after it: the
    // "be" of the next letters would become part of \xBC. The expected body text below is split
    // for the same reason.
    std::string const name =
        "Bericht \xC3\xBC"
        "ber 2024.zip";
    std::string const bytes = binaryFile(name, 5000);
    ASSERT_EQ(mail.attachFile(wide(folder.path(name))), MailStatus::Ok);
    MailResult const result = send(mail);
    ASSERT_TRUE(result.ok()) << result.text() << "\n" << server->log();

    ParsedMail const got = parsed(1);
    QzBuffer utf8;
    std::string const subjectUtf8 =
        qzUnicode2Code(utf8, subject.c_str(), QZ_COUNT_ALL, nullptr, QZ_CP_UTF8);
    EXPECT_EQ(got.header("Subject"), subjectUtf8);
    EXPECT_EQ(got.header("From"), "J\xC3\xBCrgen M\xC3\xBCller <jm@example.org>");
    // The quotes come back with the name, as the comma in it would otherwise separate two
    // mailboxes.
    EXPECT_EQ(got.header("To"), "\"Doe, John\" <jd@example.org>");
    // Shows that the subject really went as encoded words. The comparison of the decoded text
    // alone would not tell.
    EXPECT_TRUE(got.raw.find("Subject")->second.starts_with("=?UTF-8?B?"));
    EXPECT_TRUE(got.ascii);
    EXPECT_EQ(got.defects, 0);
    ASSERT_EQ(got.parts.size(), 2u);
    EXPECT_EQ(got.parts[0].bytes,
              "Gr\xC3\xBC\xC3\x9F"
              "e aus dem Archiv\r\n");
    EXPECT_EQ(got.parts[1].filename, name);
    EXPECT_TRUE(got.parts[1].bytes == bytes);
}

struct LoginRow {
    char const* mechanism;
};

// The parameter comes in through the interface class because SmtpPeer already derives from
// testing::Test, which TestWithParam would bring in a second time.
class SmtpLogin : public SmtpPeer, public testing::WithParamInterface<LoginRow> {};

TEST_P(SmtpLogin, GoesOnlyAfterStartTlsAndNeverShowsInTheTrace) {
    startTls({"--user", kUser, "--password", kPassword, "--mechanism", GetParam().mechanism});
    login();
    // Has to exist before the send, as the count at the end is about memory given back during it.
    // The size asked for there is 9 × 4 + 1 = 37 bytes: up to 4 UTF-8 bytes for each wide
    // character and the final NUL.
    fetchtest::WipedBlocks wiped;
    MailResult const result = send(message);
    ASSERT_TRUE(result.ok()) << result.text() << "\n" << server->log();
    std::vector<std::string> const log = commands();
    // Gives the position of a line in the log, or the size of the log when the line is missing.
    auto const at = [&](std::string const& line) {
        return std::find(log.begin(), log.end(), line) - log.begin();
    };
    // Rules out a missing STARTTLS first. A missing AUTH would still pass the order check below,
    // as its position would be the log's size; the check for the successful LOGIN line covers that
    // case.
    ASSERT_LT(at("STARTTLS tls=0"), static_cast<long>(log.size()));
    EXPECT_LT(at("STARTTLS tls=0"), at("AUTH tls=1"));
    EXPECT_TRUE(logHas(std::string("LOGIN ") + GetParam().mechanism + " ok tls=1"));
    EXPECT_FALSE(logHas("AUTH tls=0"));
    EXPECT_TRUE(logHas("MAIL tls=1"));
    EXPECT_EQ(savedCount(), 1u);
    EXPECT_TRUE(parsed(1).parts.back().bytes == archive);

    std::string const dialogue = trace.all();
    EXPECT_NE(dialogue.find(std::string("AUTH ") + GetParam().mechanism), std::string::npos)
        << dialogue;
    // The login is still visible in the trace as a step, masked with asterisks, and followed by
    // 235, the reply to a login that succeeded.
    EXPECT_NE(dialogue.find("****"), std::string::npos) << dialogue;
    EXPECT_NE(dialogue.find("235"), std::string::npos) << dialogue;
    expectNoCredentialIn(dialogue);
    expectNoCredentialIn(result.detail);
    // The password's UTF-8 copy went back wiped.
    EXPECT_GE(wiped.count(kWidePassword.size() * 4 + 1, kPassword), 1u);
}

INSTANTIATE_TEST_SUITE_P(Mechanisms, SmtpLogin,
                         testing::Values(LoginRow{"PLAIN"}, LoginRow{"LOGIN"}),
                         [](testing::TestParamInfo<LoginRow> const& info) {
                             // Names the cases after the mechanism. googletest requires such names
                             // to be unique and made of letters, digits and underscores.
                             return std::string(info.param.mechanism);
                         });

TEST_F(SmtpPeer, ALoginIsNotSentToAServerWithoutStartTls) {
    // The server would take the login in the clear, so the refusal is the client's own decision.
    // It comes before the MAIL command, and being on loopback is not enough by itself.
    start({"--user", kUser, "--password", kPassword, "--clear-auth"});
    login();
    MailResult const result = send(message);
    EXPECT_EQ(result.status, MailStatus::TlsRequired) << result.text();
    EXPECT_FALSE(logHas("AUTH tls=0"));
    EXPECT_FALSE(logHas("MAIL tls=0"));
    EXPECT_EQ(savedCount(), 0u);
    expectNoCredentialIn(trace.all());
}

TEST_F(SmtpPeer, ALoopbackServerGetsTheLoginInTheClearOnlyWhenAsked) {
    start({"--user", kUser, "--password", kPassword, "--clear-auth"});
    login();
    mailServer.clearLoginOnLoopback = true;
    MailResult const result = send(message);
    ASSERT_TRUE(result.ok()) << result.text() << "\n" << server->log();
    // The client may pick either mechanism here; what counts is that the login succeeded without
    // TLS. The trace must hide the credentials all the same.
    EXPECT_TRUE(logHas("LOGIN PLAIN ok tls=0") || logHas("LOGIN LOGIN ok tls=0"));
    EXPECT_EQ(savedCount(), 1u);
    expectNoCredentialIn(trace.all());
}

TEST_F(SmtpPeer, AServerCertificateThatIsNotTrustedStopsTheRunBeforeTheLogin) {
    startTls({"--user", kUser, "--password", kPassword});
    login();
    // This has to come after startTls, which sets the file. With it emptied, verification of the
    // self-signed certificate fails, and no AUTH follows.
    mailServer.caFile = QzString();  // the system's store knows no such certificate
    MailResult const result = send(message);
    EXPECT_EQ(result.status, MailStatus::Tls) << result.text();
    EXPECT_FALSE(logHas("AUTH tls=1"));
    EXPECT_EQ(savedCount(), 0u);
}

// Neither a user nor a password is set, yet the client moves to TLS when the server offers it. The
// MAIL command is logged as sent under TLS.
TEST_F(SmtpPeer, WithoutALoginStartTlsIsTakenWhenOffered) {
    startTls();
    MailResult const result = send(message);
    ASSERT_TRUE(result.ok()) << result.text() << "\n" << server->log();
    EXPECT_TRUE(logHas("STARTTLS tls=0"));
    EXPECT_TRUE(logHas("MAIL tls=1"));
    EXPECT_TRUE(parsed(1).parts.back().bytes == archive);
}

TEST_F(SmtpPeer, AHeaderValueWithALineBreakSendsNothing) {
    start({});
    for (mailtest::HeaderSetter const& setter : mailtest::kHeaderSetters) {
        // Works on a copy, because a refusal stays with the message: setting values on the shared
        // one would spoil it for the setters that follow.
        MailMessage bad = message;
        EXPECT_EQ(setter.set(bad, L"x@example.org\r\nRCPT TO:<evil@example.org>"),
                  MailStatus::BadHeader)
            << setter.name;
        MailResult const result = send(bad);
        EXPECT_EQ(result.status, MailStatus::BadHeader) << setter.name;
    }
    // Checked after all setters: no command reached the server from any round, and the trace is
    // empty too, so not even a dialogue was begun.
    EXPECT_TRUE(commands().empty());
    EXPECT_EQ(savedCount(), 0u);
    EXPECT_TRUE(trace.lines.empty());
}

// One way for a send to fail: the server's switches, the status the client must give, and the part
// of the server's reply its detail must contain.
struct FailureRow {
    char const* name;
    std::vector<std::string> switches;
    MailStatus status;
    char const* reply = "";  // in the result's detail
    bool withLogin = false;
    uint32_t timeoutSeconds = 10;
};

// Runs the failure table over the fixture, taking its parameter the same way as the login suite.
class SmtpFailure : public SmtpPeer, public testing::WithParamInterface<FailureRow> {};

TEST_P(SmtpFailure, GivesItsStatusAndSavesNothing) {
    FailureRow const& row = GetParam();
    mailServer.timeoutSeconds = row.timeoutSeconds;
    // Rows with a login also need TLS, since the client does not give its login to a server
    // without it.
    if (row.withLogin) {
        startTls(row.switches);
        login();
    } else {
        start(row.switches);
    }
    MailResult const result = send(message);
    EXPECT_EQ(result.status, row.status) << result.text() << "\n" << trace.all() << server->log();
    EXPECT_NE(result.detail.find(row.reply), std::string::npos) << result.detail;
    // Whatever the failure, no message may count as delivered, and neither trace nor detail may
    // show the login.
    EXPECT_EQ(savedCount(), 0u);
    expectNoCredentialIn(trace.all());
    expectNoCredentialIn(result.detail);
}

// The rows follow the dialogue from greeting to data. The one refusing the service answers both
// EHLO and HELO, because a client may fall back to the older command when the first is refused. A
// refusal of the DATA command and one after the message was sent are separate rows. The stalled
// server is given 2 seconds and not 10, which keeps the wait short, and the row that drops at
// STARTTLS needs the login so that TLS is offered.
INSTANTIATE_TEST_SUITE_P(
    Servers, SmtpFailure,
    testing::Values(
        FailureRow{.name = "WrongPassword",
                   .switches = {"--user", kUser, "--password", "other"},
                   .status = MailStatus::Login,
                   .reply = "535",
                   .withLogin = true},
        FailureRow{.name = "SenderRefused",
                   .switches = {"--reply", "MAIL=553 5.7.1 sender not allowed"},
                   .status = MailStatus::Refused,
                   .reply = "553 5.7.1 sender not allowed"},
        FailureRow{.name = "RecipientRefused",
                   .switches = {"--reply", "RCPT=550 5.1.1 no such user"},
                   .status = MailStatus::Refused,
                   .reply = "550 5.1.1 no such user"},
        FailureRow{.name = "DataRefused",
                   .switches = {"--reply", "DATA=554 5.3.0 no data today"},
                   .status = MailStatus::Refused,
                   .reply = "554"},
        FailureRow{.name = "MessageRefused",
                   .switches = {"--refuse-data", "552 5.3.4 message too big"},
                   .status = MailStatus::Refused,
                   .reply = "552 5.3.4 message too big"},
        FailureRow{
            .name = "ServiceRefused",
            .switches = {"--reply", "EHLO=554 5.7.0 go away", "--reply", "HELO=554 5.7.0 go away"},
            .status = MailStatus::Refused,
            .reply = "554"},
        FailureRow{
            .name = "DropAtMail", .switches = {"--drop-on", "MAIL"}, .status = MailStatus::Dropped},
        FailureRow{
            .name = "DropAtData", .switches = {"--drop-on", "DATA"}, .status = MailStatus::Dropped},
        FailureRow{.name = "StallAtData",
                   .switches = {"--stall-on", "DATA"},
                   .status = MailStatus::Timeout,
                   .timeoutSeconds = 2},
        FailureRow{.name = "DropAtStartTls",
                   .switches = {"--drop-on", "STARTTLS"},
                   .status = MailStatus::Dropped,
                   .withLogin = true}),
    [](testing::TestParamInfo<FailureRow> const& info) { return std::string(info.param.name); });

TEST_F(SmtpPeer, NoServerListeningIsAConnectFailure) {
    int port = 0;
    // Listening briefly is how the test gets a port number on which nothing else is listening.
    int const fd = fetchtest::listenLoopback(1, port);
    ASSERT_GE(fd, 0);
    close(fd);  // the port is free again and nothing listens on it
    mailServer.port = static_cast<uint16_t>(port);
    MailResult const result = send(message);
    EXPECT_EQ(result.status, MailStatus::Connect) << result.text();
}

TEST_F(SmtpPeer, EverySegmentOfASplitArchiveArrivesInAMessageOfItsOwn) {
    start({});
    std::vector<std::string> bytes;
    std::vector<QzString> segments;
    for (char const* name : {"big.z01", "big.z02", "big.zip"}) {
        // The size grows with the number of files made so far: 70000, 71234 and 72468 bytes. As
        // the size is also the seed, the three contents differ and a mixed-up segment would be
        // noticed.
        bytes.push_back(binaryFile(name, 70000 + bytes.size() * 1234));
        segments.emplace_back(wide(folder.path(name)).c_str());
    }
    MailMessage base;
    ASSERT_EQ(base.setFrom(L"archiver@example.org"), MailStatus::Ok);
    ASSERT_EQ(base.addTo(L"a@example.org, b@example.org"), MailStatus::Ok);
    ASSERT_EQ(base.addBcc(L"audit@example.org"), MailStatus::Ok);
    ASSERT_EQ(base.setSubject(L"Split archive"), MailStatus::Ok);
    base.setUndisclosedTo(true);
    // Three segments for two recipients make six messages, each with one To address. The Bcc
    // address is in all of them and so receives every segment twice.
    std::vector<MailMessage> const messages = archiveMailMessages(base, segments, true);
    ASSERT_EQ(messages.size(), 6u);
    for (MailMessage const& each : messages) {
        // Sent one after the other in list order, which is what lets the loop below match saved
        // file n to message n - 1.
        MailResult const result = send(each);
        ASSERT_TRUE(result.ok()) << result.text() << "\n" << server->log();
    }
    ASSERT_EQ(savedCount(), 6u);
    char const* const to[] = {"a@example.org", "b@example.org"};
    char const* const names[] = {"big.z01", "big.z02", "big.zip"};
    for (int n = 1; n <= 6; ++n) {
        EXPECT_EQ(envelope(n), (std::vector<std::string>{"archiver@example.org", to[(n - 1) % 2],
                                                         "audit@example.org"}));
        ParsedMail const mail = parsed(n);
        EXPECT_EQ(mail.header("To"), "undisclosed-recipients:;");
        // The base message has no text, so the segment is the only part.
        ASSERT_EQ(mail.parts.size(), 1u);
        EXPECT_EQ(mail.parts[0].filename, names[(n - 1) / 2]);
        EXPECT_TRUE(mail.parts[0].bytes == bytes[(n - 1) / 2]) << "segment " << (n - 1) / 2;
    }
}

}  // namespace
