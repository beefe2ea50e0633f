// Composing mail: the mailboxes of address values, the refusal of values
// that would break a header or a command, RFC 2047 words and folding, the
// attachment's name, the envelope, the messages of a split archive, the
// loopback test, and the client's refusals before it connects.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "delivery/ArchiveMail.h"
#include "delivery/MailAddress.h"
#include "delivery/MailHeader.h"
#include "delivery/MailMessage.h"
#include "delivery/SmtpClient.h"
#include "foundation/streams/DecodeStream.h"
#include "tests/delivery/HeaderSetters.h"
#include "tests/fetch/FetchServers.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"

namespace {

// Checks, without a mail server, how addresses, headers and messages are composed and which ones
// the client turns down. Small helpers undo what the composer did: they cut a header at its CR LF
// pairs, join the pieces or decode the encoded words, so a test can compare the result with the
// text it put in. Value tables drive most cases. Two fixtures add state: one writes three segment
// files and a base message for the split archive tests, the other opens a listening socket that
// must stay without a connection. The constant here is set while the program initializes, so its
// locale call comes before a test body runs.
bool const kUtf8 = testsupport::TestEnvironment::useUtf8Locale();

// Each line of a header, the first one included.
std::vector<std::string> linesOf(std::string const& header) {
    // The text is cut at each CR LF pair and whatever follows the last pair is added as the final
    // line. "a\r\n b" gives "a" and " b": the space that starts a continuation line stays, and the
    // tests rely on it. A header without a fold gives one line.
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = header.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(header.substr(start, end - start));
    lines.push_back(header.substr(start));
    return lines;
}

// What a reader makes of a folded line: the CR LF pairs removed.
std::string unfolded(std::string const& header) {
    // Only the CR LF pairs go. The white space that starts a continuation line belongs to the
    // value, so "Subject: a\r\n b" becomes "Subject: a b", and a fold that added or dropped a
    // space would show up as a difference.
    std::string text;
    for (std::string const& line : linesOf(header))
        text += line;
    return text;
}

// The text of encoded words (each "=?UTF-8?B?...?=", separated by folds).
std::string decodedWords(std::string const& words) {
    std::string text;
    for (std::string line : linesOf(words)) {
        // The one leading space is the fold's own, not part of the encoded word. It has to go
        // before the prefix and length checks, which look at the word alone.
        if (!line.empty() && line.front() == ' ') line.erase(0, 1);
        EXPECT_TRUE(line.starts_with("=?UTF-8?B?") && line.ends_with("?=")) << line;
        EXPECT_LE(line.size(), 75u) << line;
        // The prefix takes 10 characters and the suffix 2, hence the 12. For "=?UTF-8?B?QQ==?=",
        // 16 characters long, this cuts out the 4 characters "QQ==".
        std::string const base64 = line.substr(10, line.size() - 12);
        QzBuffer bytes;
        uint32_t const n =
            qzBase64Decode(bytes, base64.data(), static_cast<uint32_t>(base64.size()));
        // The decoded length is passed along, so a NUL byte in the text would not cut the piece
        // short.
        std::string const piece(reinterpret_cast<char const*>(bytes.getData()), n);
        // A word starts at the first byte of a character.
        EXPECT_FALSE(!piece.empty() && (static_cast<unsigned char>(piece[0]) & 0xC0) == 0x80);
        text += piece;
    }
    return text;
}

// One address value and what parsing it must give. Refused rows leave the mailboxes at their
// default, an empty list.
struct AddressRow {
    char const* text;
    bool ok;
    std::vector<MailAddress> boxes = {};
};

// googletest calls this to show the parameter of a failing row. Going through PrintToString
// escapes control characters, so a value with a CR LF in it still reads as one line.
void PrintTo(AddressRow const& row, std::ostream* out) {
    *out << testing::PrintToString(std::string(row.text));
}

// 251 letters and the 4 bytes of the domain part make 255 bytes, one more than the 254 an address
// may have.
std::string const kLongAddress = std::string(251, 'a') + "@x.y";

// The parameterized cases run under the prefix of their instantiation, as Values/MailboxValue,
// apart from the plain test of the same suite name further down.
class MailboxValue : public testing::TestWithParam<AddressRow> {};

TEST_P(MailboxValue, GivesItsMailboxesOrIsRefusedWhole) {
    AddressRow const& row = GetParam();
    // The list starts with an entry so the test sees both halves of the contract: good mailboxes
    // are appended after what is there, and a refused value leaves the list as it was. For
    // "good@x, a b@x" even the good first mailbox must not be added.
    std::vector<MailAddress> boxes = {{.display = "kept", .address = "kept@x"}};
    MailStatus const status = parseMailAddresses(row.text, boxes);
    EXPECT_EQ(status, row.ok ? MailStatus::Ok : MailStatus::BadHeader);
    std::vector<MailAddress> expected = {{.display = "kept", .address = "kept@x"}};
    // For a refused row this adds nothing, so the expected list is just the entry kept from
    // before.
    expected.insert(expected.end(), row.boxes.begin(), row.boxes.end());
    EXPECT_EQ(boxes, expected);
}

// The accepted rows show that a comma inside quotes does not separate mailboxes, that stray commas
// are skipped, that an address needs no @, and that bytes outside ASCII may stand in a display
// name. The refused ones show that commas alone are not a value, that the same non-ASCII bytes are
// not allowed in the address, and that control characters, unclosed quotes or brackets and text
// after the bracket spoil the whole value.
INSTANTIATE_TEST_SUITE_P(
    Values, MailboxValue,
    testing::Values(
        AddressRow{.text = "a@x.org", .ok = true, .boxes = {{"", "a@x.org"}}},
        AddressRow{.text = "  Alice <a@x.org> ", .ok = true, .boxes = {{"Alice", "a@x.org"}}},
        AddressRow{.text = "\"Doe, John\" <j@x>, b@y",
                   .ok = true,
                   .boxes = {{"Doe, John", "j@x"}, {"", "b@y"}}},
        AddressRow{
            .text = "\"say \\\"hi\\\"\" <q@x>", .ok = true, .boxes = {{"say \"hi\"", "q@x"}}},
        AddressRow{.text = "a@x,, b@y,", .ok = true, .boxes = {{"", "a@x"}, {"", "b@y"}}},
        AddressRow{.text = "J\xC3\xBCrgen <j@x>", .ok = true, .boxes = {{"J\xC3\xBCrgen", "j@x"}}},
        AddressRow{.text = "root", .ok = true, .boxes = {{"", "root"}}},
        AddressRow{.text = "", .ok = false}, AddressRow{.text = " , ", .ok = false},
        AddressRow{.text = "a@x\r\nRCPT TO:<e@v>", .ok = false},
        AddressRow{.text = "a@x\nBcc: e@v", .ok = false},
        AddressRow{.text = "good@x, a b@x", .ok = false},
        AddressRow{.text = "Name <a@x", .ok = false},
        AddressRow{.text = "\"open <a@x>", .ok = false}, AddressRow{.text = "Name <>", .ok = false},
        AddressRow{.text = "<a@x> trailing", .ok = false},
        AddressRow{.text = "\xC3\xBC@x", .ok = false}, AddressRow{.text = "a<b@x", .ok = false},
        AddressRow{.text = "a\x01@x", .ok = false}));

TEST(MailboxValue, AnAddressOfMoreThan254BytesIsRefused) {
    std::vector<MailAddress> boxes;
    EXPECT_EQ(parseMailAddresses(kLongAddress, boxes), MailStatus::BadHeader);
    // Dropping 4 letters leaves 251 bytes, which is within the limit.
    EXPECT_EQ(parseMailAddresses(kLongAddress.substr(4), boxes), MailStatus::Ok);
}

TEST(MailMessageValues, ALineBreakOrNulInAnyHeaderValueIsRefusedAndRemembered) {
    // The last value is built with its length, 7, because a string made from the pointer alone
    // would end at the NUL and hold just "a@x".
    std::wstring const bad[] = {L"a@x\r\nBcc: e@v", L"a@x\nX: y", L"a@x\rX: y",
                                std::wstring(L"a@x\0e@v", 7)};
    for (mailtest::HeaderSetter const& setter : mailtest::kHeaderSetters) {
        for (std::wstring const& value : bad) {
            // Each pair of setter and value needs a message of its own: a refusal stays with the
            // message, so a shared one would report BadHeader for every case after the first.
            MailMessage message;
            // Sender and recipient are good beforehand, so the BadHeader read back later can come
            // only from the value under test.
            ASSERT_EQ(message.setFrom(L"me@x"), MailStatus::Ok);
            ASSERT_EQ(message.addTo(L"you@x"), MailStatus::Ok);
            EXPECT_EQ(setter.set(message, value), MailStatus::BadHeader) << setter.name;
            // A later good value does not clear the refusal.
            EXPECT_EQ(setter.set(message, L"fine@x"), MailStatus::Ok) << setter.name;
            EXPECT_EQ(message.status(), MailStatus::BadHeader) << setter.name;
            // The refused value must not leave a trace in the composed lines either, not even the
            // part after its line break.
            for (std::string const& line : message.headerLines(0, "localhost"))
                EXPECT_EQ(line.find("e@v"), std::string::npos) << setter.name << ": " << line;
        }
    }
}

// The list "a@x, b@x" is well formed and addTo accepts it in another test here. The refusal is a
// rule of the From header alone.
TEST(MailMessageValues, FromTakesExactlyOneMailbox) {
    MailMessage message;
    EXPECT_EQ(message.setFrom(L"a@x, b@x"), MailStatus::BadHeader);
    MailMessage other;
    EXPECT_EQ(other.setFrom(L"Ann <a@x>"), MailStatus::Ok);
    EXPECT_EQ(other.from(), (MailAddress{"Ann", "a@x"}));
}

TEST(MailMessageValues, ABodyTextHasCrLfLineEndsAndRefusesNul) {
    MailMessage message;
    // The text has a bare LF, a CR LF pair and a bare CR. Each becomes one CR LF, and the existing
    // pair is not doubled.
    EXPECT_EQ(message.addText(L"one\ntwo\r\nthree\rfour\n"), MailStatus::Ok);
    ASSERT_EQ(message.parts().size(), 1u);
    EXPECT_EQ(message.parts()[0].text, "one\r\ntwo\r\nthree\r\nfour\r\n");
    EXPECT_EQ(message.addText(std::wstring(L"a\0b", 3)), MailStatus::BadHeader);
    // The refused text adds no part, so the count stays at the one from the first call.
    EXPECT_EQ(message.parts().size(), 1u);
}

struct WordsRow {
    char const* name;
    std::string text;  // UTF-8
};

// An encoded word has at most 75 characters. Less the 12 of its frame that leaves 63, or 60 in
// whole base64 groups, which carry 45 bytes. Longer texts therefore need several words, and the
// helper checks that none of them starts in the middle of a character.
TEST(MailHeaderWords, SplitOnCharactersAndDecodeToTheText) {
    WordsRow const rows[] = {
        {"two-byte", std::string(60, 'a') + "\xC3\xBC" + std::string(100, 'b')},
        {"three-byte",
         [] {
             std::string s;
             for (int i = 0; i < 40; ++i)
                 s += "\xE6\x97\xA5";  // U+65E5
             return s;
         }()},
        {"four-byte",
         [] {
             // The single "x" shifts the 4-byte characters off multiples of four. One word can
             // hold it with 11 of them, 1 + 44 = 45 bytes, while a word of these characters alone
             // must stop at 44.
             std::string s = "x";
             for (int i = 0; i < 30; ++i)
                 s += "\xF0\x9F\x8E\x89";  // U+1F389
             return s;
         }()},
        {"short", "\xC3\xA9t\xC3\xA9"},
    };
    for (WordsRow const& row : rows) {
        std::vector<std::string> const words = mailEncodedWords(row.text);
        std::string joined;
        // The words are joined with the fold that the decoding helper expects between them.
        for (std::string const& word : words)
            joined += (joined.empty() ? "" : "\r\n ") + word;
        EXPECT_EQ(decodedWords(joined), row.text) << row.name;
    }
}

// A tab does not force encoding, but another control character does. A subject that already looks
// like an encoded word must be encoded again: sent plain, a reader would decode it and show "A" in
// place of the text typed. The 9 skipped characters are "Subject: ".
TEST(MailHeaderWords, SubjectsArePlainOnlyWhenPrintableAsciiWithoutAnEncodedWordMark) {
    EXPECT_EQ(mailTextHeader("Subject", "Nightly archive"), "Subject: Nightly archive");
    EXPECT_EQ(mailTextHeader("Subject", "tab\there"), "Subject: tab\there");
    std::string const marked = mailTextHeader("Subject", "=?UTF-8?B?QQ==?=");
    EXPECT_EQ(decodedWords(marked.substr(9)), "=?UTF-8?B?QQ==?=");
    std::string const control = mailTextHeader("Subject", "bell\x07");
    EXPECT_EQ(decodedWords(control.substr(9)), "bell\x07");
}

TEST(MailHeaderWords, ALongAsciiSubjectFoldsAtSpacesAndUnfoldsToItself) {
    std::string subject;
    // The 40 words take 270 characters with their spaces. With the 9 of the header name that is
    // more than three lines of 78 can carry, even before the long last word.
    for (int i = 0; i < 40; ++i)
        subject += "word" + std::to_string(i) + " ";
    subject += std::string(100, 'z');  // longer than a line: stays whole
    std::string const header = mailTextHeader("Subject", subject);
    EXPECT_EQ(unfolded(header), "Subject: " + subject);
    std::vector<std::string> const lines = linesOf(header);
    EXPECT_GT(lines.size(), 3u);
    // The last line is left out because it carries the 100-letter word, which has no space to fold
    // at and may pass 78.
    for (size_t i = 0; i + 1 < lines.size(); ++i)
        EXPECT_LE(lines[i].size(), 78u) << lines[i];
    // A fold goes in front of a space the subject already has, which then starts the next line.
    // That is why joining the lines gives back the exact subject.
    for (size_t i = 1; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].front(), ' ');
}

// No line of a message may pass 998 characters, and folding happens only
// at white space: a subject with a longer word goes as encoded words, and
// one whose words all fit stays plain.
TEST(MailHeaderWords, ASubjectWithAWordNoLineCanCarryGoesAsEncodedWords) {
    // The rows sit on both sides of the limit. 989 letters and the 9 characters of "Subject: "
    // make exactly 998, which still goes plain. In the second row one word of 1000 letters is
    // enough to have the whole subject encoded, the short words beside it included.
    struct Row {
        char const* name;
        std::string subject;
        bool plain;
    } const rows[] = {
        {.name = "one word", .subject = std::string(1200, 'x'), .plain = false},
        {.name = "among words",
         .subject = "Nightly " + std::string(1000, 'y') + " z",
         .plain = false},
        {.name = "filling a line", .subject = std::string(989, 'w'), .plain = true},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        std::string const header = mailTextHeader("Subject", row.subject);
        for (std::string const& line : linesOf(header))
            EXPECT_LE(line.size(), 998u);
        // This must hold before the decoding below, which drops the first 9 characters without
        // looking at them.
        ASSERT_TRUE(header.starts_with("Subject: "));
        if (row.plain)
            EXPECT_EQ(unfolded(header), "Subject: " + row.subject);
        else
            EXPECT_EQ(decodedWords(header.substr(9)), row.subject);
    }
}

TEST(MailHeaderWords, NoFoldedLineIsMadeOfSpacesAlone) {
    // "Subject: " and 70 letters already make 79 characters, so the fold is wanted right where the
    // run of spaces begins. Folding inside such a run, or inside the one at the end, could leave a
    // line of nothing but spaces.
    std::string const words = std::string(70, 'a') + "      " + std::string(80, 'b') + "    ";
    // Here the white space runs to the end of the subject: a fold anywhere inside it would make a
    // blank last line. The line may therefore grow past 78, and this test sets no length limit.
    std::string const tabsLast = "OOO\t%" + std::string(83, ' ') + "\t\t";
    for (std::string const& subject :
         {words, "   " + words, std::string(90, 'c') + "  d", tabsLast}) {
        std::string const header = mailTextHeader("Subject", subject);
        EXPECT_EQ(unfolded(header), "Subject: " + subject);
        for (std::string const& line : linesOf(header))
            EXPECT_NE(line.find_first_not_of(" \t"), std::string::npos) << header;
    }
}

TEST(MailHeaderAddresses, DisplayNamesAreQuotedOrEncodedAsTheyNeed) {
    // One box for each form: a bare address, a plain name, a name whose comma and quotes need a
    // quoted string with backslashes, and a name outside ASCII that becomes an encoded word.
    std::vector<MailAddress> const boxes = {
        {"", "a@x"}, {"Ann Lee", "b@x"}, {"Doe, \"J\"", "c@x"}, {"J\xC3\xBCrgen", "d@x"}};
    std::string const header = mailAddressHeader("To", boxes);
    // The text is compared unfolded, so the test does not depend on where the lines break. Their
    // length is checked on its own below.
    std::string const text = unfolded(header);
    EXPECT_TRUE(text.starts_with("To: a@x, Ann Lee <b@x>, \"Doe, \\\"J\\\"\" <c@x>, =?UTF-8?B?"))
        << text;
    EXPECT_TRUE(text.ends_with("?= <d@x>")) << text;
    for (std::string const& line : linesOf(header))
        EXPECT_LE(line.size(), 78u) << line;
}

TEST(MailHeaderAddresses, ManyRecipientsFoldBetweenMailboxes) {
    std::vector<MailAddress> boxes;
    // The 12 addresses with their separators and "Cc:" make 292 characters, more than three lines
    // of 78 can hold, so at least four lines are certain.
    for (int i = 0; i < 12; ++i)
        boxes.push_back({"", "recipient" + std::to_string(i) + "@example.org"});
    std::string const header = mailAddressHeader("Cc", boxes);
    std::vector<std::string> const lines = linesOf(header);
    EXPECT_GT(lines.size(), 3u);
    for (std::string const& line : lines)
        EXPECT_LE(line.size(), 78u) << line;
    std::string expected = "Cc:";
    // A size above 3 means an address already follows "Cc:", so a comma is due before the next
    // one.
    for (MailAddress const& box : boxes)
        expected += std::string(expected.size() > 3 ? "," : "") + " " + box.address;
    EXPECT_EQ(unfolded(header), expected);
}

// An ASCII name is quoted, with a backslash before quotes and backslashes. Other names use the
// filename* form, where each UTF-8 byte outside the plain set is percent-encoded: the two bytes of
// the accented letter become %C3%BC and the space %20.
TEST(MailHeaderAttachment, TheNameIsQuotedOrAnRfc2231Parameter) {
    EXPECT_EQ(mailAttachmentDisposition("nightly.zip"),
              "Content-Disposition: attachment; filename=\"nightly.zip\"");
    EXPECT_EQ(mailAttachmentDisposition("a \"b\" \\c.zip"),
              "Content-Disposition: attachment; filename=\"a \\\"b\\\" \\\\c.zip\"");
    EXPECT_EQ(mailAttachmentDisposition("B\xC3\xBCro 1.zip"),
              "Content-Disposition: attachment; filename*=UTF-8''B%C3%BCro%201.zip");
}

TEST(MailHeaderLines, TheEnvelopeHasEveryAddressOnceAndNoBccHeader) {
    MailMessage message;
    ASSERT_EQ(message.setFrom(L"Me <me@x>"), MailStatus::Ok);
    ASSERT_EQ(message.addTo(L"a@x, b@x"), MailStatus::Ok);
    ASSERT_EQ(message.addCc(L"b@x, c@x"), MailStatus::Ok);
    ASSERT_EQ(message.addBcc(L"hidden@x"), MailStatus::Ok);
    ASSERT_EQ(message.setReplyTo(L"replies@x"), MailStatus::Ok);
    ASSERT_EQ(message.setSubject(L"s"), MailStatus::Ok);
    // b@x is in both To and Cc but is delivered to once, at the place where it came first. The two
    // headers further down still show it in both.
    EXPECT_EQ(message.envelopeRecipients(),
              (std::vector<std::string>{"a@x", "b@x", "c@x", "hidden@x"}));
    std::vector<std::string> const lines = message.headerLines(0, "host.example");
    // Seven lines for the eight kinds of value leave no room for a Bcc line. The checks after this
    // go by position, so the count has to be right first.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_TRUE(lines[0].starts_with("Date: "));
    EXPECT_EQ(lines[1], "From: Me <me@x>");
    EXPECT_EQ(lines[2], "Reply-To: replies@x");
    EXPECT_EQ(lines[3], "To: a@x, b@x");
    EXPECT_EQ(lines[4], "Cc: b@x, c@x");
    EXPECT_EQ(lines[5], "Subject: s");
    EXPECT_TRUE(lines[6].starts_with("Message-ID: <") && lines[6].ends_with("@host.example>"));
    for (std::string const& line : lines)
        EXPECT_EQ(line.find("hidden"), std::string::npos) << line;

    // Hiding the recipients changes the To header and not the delivery: the envelope still begins
    // with a@x. Index 3 is the To line because this message has a Reply-To.
    message.setUndisclosedTo(true);
    EXPECT_EQ(message.headerLines(0, "h")[3], "To: undisclosed-recipients:;");
    EXPECT_EQ(message.envelopeRecipients().front(), "a@x");
}

TEST(MailHeaderLines, TheDateIsInEnglishWithTheZoneOffset) {
    testsupport::ScopedEnv zone("TZ", "UTC");
    // The C library keeps the zone it read earlier, so a changed TZ takes effect reliably only
    // after tzset.
    tzset();
    // The time is 11016 days of 86400 seconds after the epoch, midnight on the leap day of 2000.
    EXPECT_EQ(mailDateHeader(951782400), "Date: Tue, 29 Feb 2000 00:00:00 +0000");
}

char const* const kNames[] = {"a.z01", "a.z02", "a.zip"};

// Three small segment files and a complete base message with two To recipients, a Cc and a text.
// The two recipients let the tests tell one message per segment from one per segment and
// recipient.
class ArchiveMessages : public testing::Test {
  protected:
    void SetUp() override {
        for (char const* name : kNames) {
            // The stream is a temporary, so the file is written and closed by the end of the
            // statement, before a message attaches it. Each file holds its own name.
            std::ofstream(folder.path(name)) << name;
            segments.emplace_back(QzString(folder.path(name).c_str(), QZ_COUNT_ALL, QZ_CP_LOCALE));
        }
        ASSERT_EQ(base.setFrom(L"me@x"), MailStatus::Ok);
        ASSERT_EQ(base.addTo(L"Ann <a@x>, b@x"), MailStatus::Ok);
        ASSERT_EQ(base.addCc(L"c@x"), MailStatus::Ok);
        ASSERT_EQ(base.addText(L"body"), MailStatus::Ok);
    }

    testsupport::TempFolder folder{"velborc-mail-"};
    std::vector<QzString> segments;
    MailMessage base;
};

TEST_F(ArchiveMessages, EachSegmentGoesInAMessageOfItsOwn) {
    std::vector<MailMessage> const messages = archiveMailMessages(base, segments, false);
    ASSERT_EQ(messages.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(messages[i].status(), MailStatus::Ok);
        EXPECT_EQ(messages[i].to(), base.to());
        ASSERT_EQ(messages[i].parts().size(), 2u);
        // The base message's text stays the first part of every message and the segment comes
        // after it.
        EXPECT_EQ(messages[i].parts()[0].text, "body");
        EXPECT_EQ(messages[i].parts()[1].name, kNames[i]);
        EXPECT_EQ(messages[i].parts()[1].path, folder.path(kNames[i]));
    }
}

TEST_F(ArchiveMessages, WithEachRecipientEveryToAddressGetsItsOwnCopyOfEverySegment) {
    std::vector<MailMessage> const messages = archiveMailMessages(base, segments, true);
    ASSERT_EQ(messages.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        ASSERT_EQ(messages[i].to().size(), 1u);
        // Messages are ordered by segment, then by recipient. Message 3 has recipient 3 % 2 = 1,
        // b@x, and segment 3 / 2 = 1, a.z02. The Cc list goes along in every copy.
        EXPECT_EQ(messages[i].to()[0], base.to()[i % 2]);
        EXPECT_EQ(messages[i].cc(), base.cc());
        EXPECT_EQ(messages[i].parts().back().path, folder.path(kNames[i / 2]));
    }
}

TEST_F(ArchiveMessages, AMissingSegmentLeavesItsMessageUnsendable) {
    // The file goes before the messages are built. The list still has three entries, and only the
    // one whose segment is gone carries the error.
    unlink(folder.path("a.z02").c_str());
    std::vector<MailMessage> const messages = archiveMailMessages(base, segments, false);
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].status(), MailStatus::Ok);
    EXPECT_EQ(messages[1].status(), MailStatus::NoAttachment);
    EXPECT_EQ(messages[2].status(), MailStatus::Ok);
    MailServer server;
    server.host = L"127.0.0.1";
    // No server is started here: the status comes from the message itself, and the host is a valid
    // one so that it cannot be the reason.
    EXPECT_EQ(QzSendEmailMessage(server, messages[1], nullptr, nullptr).status,
              MailStatus::NoAttachment);
}

TEST(MailLoopback, OnlyLoopbackAddressesAndLocalhostNamesCount) {
    struct Row {
        char const* host;
        bool loopback;
    };
    // The whole 127 block counts, also in its IPv6-mapped form, and brackets around ::1 are
    // accepted. A name counts when localhost is its last label, so "mail.localhost" does and
    // "mylocalhost" does not. "127.0.0.1.example" is a name that merely begins like the address.
    Row const rows[] = {{"127.0.0.1", true},
                        {"127.200.3.4", true},
                        {"::1", true},
                        {"[::1]", true},
                        {"::ffff:127.0.0.1", true},
                        {"localhost", true},
                        {"LocalHost", true},
                        {"mail.localhost", true},
                        {"128.0.0.1", false},
                        {"10.0.0.1", false},
                        {"::2", false},
                        {"localhost.example", false},
                        {"mylocalhost", false},
                        {"", false},
                        {"127.0.0.1.example", false}};
    for (Row const& row : rows)
        EXPECT_EQ(mailIsLoopbackHost(row.host), row.loopback) << row.host;
}

// A listener that no client may reach: the client refuses before it
// connects.
class RefusedBeforeConnecting : public testing::Test {
  protected:
    void SetUp() override {
        // The call fills in the port that the client is then pointed at.
        listener = fetchtest::listenLoopback(4, port);
        ASSERT_GE(listener, 0);
        server.host = L"127.0.0.1";
        server.port = static_cast<uint16_t>(port);
        // Message and server are good as they stand, so each test spoils one thing and knows what
        // the refusal is for.
        ASSERT_EQ(message.setFrom(L"me@x"), MailStatus::Ok);
        ASSERT_EQ(message.addTo(L"you@x"), MailStatus::Ok);
    }
    void TearDown() override { close(listener); }

    bool connected() const {
        pollfd entry{listener, POLLIN, 0};
        // The listener turns readable when a connection waits to be accepted. Nothing here
        // accepts, so a connection made earlier in the test would still be queued. The wait ends
        // after 100 ms.
        return poll(&entry, 1, 100) > 0;
    }

    int listener = -1;
    int port = 0;
    MailServer server;
    MailMessage message;
};

TEST_F(RefusedBeforeConnecting, AMessageWithARefusedValue) {
    EXPECT_EQ(message.setSubject(L"hi\r\nBcc: evil@x"), MailStatus::BadHeader);
    // The send goes by the status the message remembers, even though the caller went on after
    // setSubject failed.
    EXPECT_EQ(QzSendEmailMessage(server, message, nullptr, nullptr).status, MailStatus::BadHeader);
    EXPECT_FALSE(connected());
}

TEST_F(RefusedBeforeConnecting, AMessageWithoutSenderOrRecipient) {
    // Each message lacks just one of the two, and both lead to the same status.
    MailMessage noSender;
    ASSERT_EQ(noSender.addTo(L"you@x"), MailStatus::Ok);
    EXPECT_EQ(QzSendEmailMessage(server, noSender, nullptr, nullptr).status,
              MailStatus::Incomplete);
    MailMessage noRecipient;
    ASSERT_EQ(noRecipient.setFrom(L"me@x"), MailStatus::Ok);
    EXPECT_EQ(QzSendEmailMessage(server, noRecipient, nullptr, nullptr).status,
              MailStatus::Incomplete);
    EXPECT_FALSE(connected());
}

TEST_F(RefusedBeforeConnecting, AServerNameThatWouldChangeTheUrl) {
    // Inside a URL these characters would end the host part, move it behind a user name or break
    // the line.
    for (wchar_t const* host : {L"", L"127.0.0.1/x", L"user@127.0.0.1", L"127.0.0.1 x",
                                L"127.0.0.1\r\nx", L"127.0.0.1?x", L"127.0.0.1#x"}) {
        server.host = host;
        EXPECT_EQ(QzSendEmailMessage(server, message, nullptr, nullptr).status,
                  MailStatus::BadServer)
            << testing::PrintToString(std::wstring(host));
    }
    // One check after the loop covers every host, as a connection from any round would still be
    // waiting.
    EXPECT_FALSE(connected());
}

TEST_F(RefusedBeforeConnecting, ALoginNameWithALineBreak) {
    // The line break would make QUIT a command of its own in the dialogue. The password has no
    // break, so the refusal is for the name.
    server.user = L"me\r\nQUIT";
    server.password = L"secret";
    EXPECT_EQ(QzSendEmailMessage(server, message, nullptr, nullptr).status, MailStatus::BadHeader);
    EXPECT_FALSE(connected());
}

}  // namespace
