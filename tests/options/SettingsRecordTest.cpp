// The mail, FTP, virus-scan, self-extractor and mail-attachment records:
// every field saved and loaded back, the edge cases of their documents, and
// secrets never written in plain.
#include <gtest/gtest.h>

#include <string>

#include "foundation/object/QzException.h"
#include "options/settings/ConnectionSettings.h"
#include "options/settings/MailAttachData.h"
#include "options/settings/SfxOptionData.h"
#include "tests/options/OptionTestSupport.h"

namespace {

using optiontest::elementOf;
using optiontest::newElement;
using optiontest::reparsed;
using optiontest::textOf;
using optiontest::wide;

// The separator follows each entry instead of standing between them, so an empty list gives "" and
// a list with one empty string gives "|". Two entries a and b give "a|b|".
std::wstring joined(std::vector<QzString> const& list) {
    std::wstring out;
    for (QzString const& s : list)
        out += wide(s) + L"|";
    return out;
}

class SettingsTest : public testing::Test {
  protected:
    // Runs once, before the first test of the suite.
    static void SetUpTestSuite() { qzInitLocale(false); }
};

TEST_F(SettingsTest, MailSavesAndLoadsBackEqual) {
    MailConnectData a;
    a.server = L"smtp.example.test";
    a.user = L"me";
    // Holds a non-ASCII letter, a quote and markup characters, so it has to come through both the
    // hiding and the XML escaping unchanged.
    a.password = L"p\u00e4ss\"<&>";
    a.to = {QzString(L"a@example.test"), QzString(L"\u00fc@example.test")};
    a.cc = {QzString(L"c@example.test")};
    a.bcc = {QzString(L"b@example.test")};
    a.from = L"me@example.test";
    a.replyTo = L"reply@example.test";
    a.subject = L"Archive 'x' & \"y\"";
    // The blanks at both ends and the line break belong to the text and must not be trimmed on the
    // way.
    a.body = L"  line one\nline two  ";
    a.flags = 0xF;
    QzPtr<QzXMLElement> e = newElement("mail_connect");
    a.saveXML(e.get(), 0);
    // Looks for the password's first four letters as UTF-8, the form they would have in the
    // document if they were written as they are.
    EXPECT_EQ(textOf(e.get()).find("p\xC3\xA4ss"), std::string::npos);
    MailConnectData b;
    b.loadXML(reparsed(e.get()).get(), 0);
    EXPECT_EQ(wide(b.server), wide(a.server));
    EXPECT_EQ(wide(b.user), wide(a.user));
    EXPECT_EQ(wide(b.password), wide(a.password));
    EXPECT_EQ(joined(b.to), joined(a.to));
    EXPECT_EQ(joined(b.cc), joined(a.cc));
    EXPECT_EQ(joined(b.bcc), joined(a.bcc));
    EXPECT_EQ(wide(b.from), wide(a.from));
    EXPECT_EQ(wide(b.replyTo), wide(a.replyTo));
    EXPECT_EQ(wide(b.subject), wide(a.subject));
    EXPECT_EQ(wide(b.body), wide(a.body));
    EXPECT_EQ(b.flags, 0xFu);
}

TEST_F(SettingsTest, MailDocumentEdgeCases) {
    MailConnectData m;
    m.loadXML(elementOf("<mail_connect/>").get(), 0);
    EXPECT_TRUE(m.server.isEmpty());
    EXPECT_EQ(m.flags, 0u);
    // Base64 of 13 obscured bytes gives three characters; of 3 bytes none.
    m.password = L"abc";
    QzPtr<QzXMLElement> e = newElement("mail_connect");
    m.saveXML(e.get(), 0);
    EXPECT_EQ(std::string(e->getAttributeValue("password")).size(), 16u);
    // An empty repeat of subject does not wipe out the first one, an empty recipient adds no list
    // entry, and an unknown child is passed over.
    m.loadXML(
        elementOf("<mail_connect password=\"AAAA\" flags=\"none\"><subject>one</subject><subject/>"
                  "<to/><to>x</to><unknown>u</unknown></mail_connect>")
            .get(),
        0);
    EXPECT_TRUE(m.password.isEmpty());
    EXPECT_EQ(wide(m.subject), L"one");
    EXPECT_EQ(joined(m.to), L"x|");
    // Saving replaces the lists and keeps everything else of the element.
    QzPtr<QzXMLElement> doc = qzCreateXMLDocument(
        "<mail_connect "
        "keep=\"1\"><to>1</to><to>2</to><to>3</to><to>4</to><to>5</to><cc>1</cc><cc>2</cc>"
        "<other/></mail_connect>");
    QzPtr<QzXMLElement> reused = doc->findElement("mail_connect");
    MailConnectData one;
    one.to = {QzString(L"only")};
    // All old to and cc elements go, including the cc ones that have no replacement. Subject and
    // body did not exist yet, so they are added at the end, behind the new list.
    one.saveXML(reused.get(), 0);
    EXPECT_EQ(textOf(reused.get()),
              "<mail_connect keep=\"1\" flags=\"0x0\" server=\"\" user=\"\" password=\"\" "
              "from=\"\" reply_to=\"\">"
              "<other/><to>only</to><subject/><body/></mail_connect>");
    // Later saves move the rewritten lists behind the reused subject and
    // body, and from then on the element stays as it is.
    one.saveXML(reused.get(), 0);
    std::string second = textOf(reused.get());
    one.saveXML(reused.get(), 0);
    EXPECT_EQ(textOf(reused.get()), second);
    // A fresh record, so an empty cc list can only come from the document.
    MailConnectData again;
    again.loadXML(reused.get(), 0);
    EXPECT_EQ(joined(again.to), L"only|");
    EXPECT_TRUE(again.cc.empty());
    EXPECT_THROW(one.loadXML(nullptr, 0), QzException);
}

TEST_F(SettingsTest, FtpSavesAndLoadsBackEqual) {
    FtpConnectData fresh;
    QzPtr<QzXMLElement> e = newElement("ftp_connect");
    // Saved untouched, the record shows its defaults: everything is empty except the timeout of
    // 3000.
    fresh.saveXML(e.get(), 0);
    EXPECT_EQ(textOf(e.get()),
              "<ftp_connect flags=\"0x0\" server=\"\" user=\"\" password=\"\" auth=\"\" "
              "remote_path=\"\" timeout=\"3000\"/>");
    FtpConnectData a;
    a.server = L"ftp.example.test";
    a.user = L"u";
    a.password = L"\U0001F511 key";  // outside any legacy code set: stored as 4-byte units
    a.remotePath = L"/in coming/\u00e9";
    // Only the highest of 32 bits is set, a value that does not fit a signed 32-bit integer.
    a.flags = 0x80000000;
    // Zero is a value of its own and must be kept apart from a missing timeout, which reads as
    // 3000.
    a.timeout = 0;
    a.saveXML(e.get(), 0);
    FtpConnectData b;
    b.loadXML(reparsed(e.get()).get(), 0);
    EXPECT_EQ(wide(b.server), wide(a.server));
    EXPECT_EQ(wide(b.user), wide(a.user));
    EXPECT_EQ(wide(b.password), wide(a.password));
    EXPECT_TRUE(b.account.isEmpty());
    EXPECT_EQ(wide(b.remotePath), wide(a.remotePath));
    EXPECT_EQ(b.flags, a.flags);
    EXPECT_EQ(b.timeout, 0u);
    // Neither value can be read: the timeout falls back to its default and the account ends up
    // empty, without an exception.
    b.loadXML(elementOf("<ftp_connect timeout=\"none\" auth=\"*x\"/>").get(), 0);
    EXPECT_EQ(b.timeout, 3000u);
    EXPECT_TRUE(b.account.isEmpty());
    b.loadXML(elementOf("<ftp_connect/>").get(), 0);
    EXPECT_EQ(b.timeout, 3000u);
}

TEST_F(SettingsTest, VirusScanFindsItsChildrenByExactName) {
    VirusScanData empty;
    QzPtr<QzXMLElement> e = newElement("virus_scan");
    empty.saveXML(e.get(), 0);
    EXPECT_EQ(textOf(e.get()),
              "<virus_scan flags=\"0x0\"><program/><program_args/><description/></virus_scan>");
    VirusScanData a;
    a.flags = 1;
    a.program = L"/usr/bin/clamscan";
    a.programArguments = L"--no-summary \"%s\"";
    a.description = L"Clam <AV> & co";
    a.saveXML(e.get(), 0);
    // The element already has its children from the empty record. Saving twice more has to reuse
    // them, so there are still three and not nine.
    a.saveXML(e.get(), 0);
    EXPECT_EQ(e->getElementCount(), 3u);
    VirusScanData b;
    b.loadXML(reparsed(e.get()).get(), 0);
    EXPECT_EQ(wide(b.program), wide(a.program));
    EXPECT_EQ(wide(b.programArguments), wide(a.programArguments));
    EXPECT_EQ(wide(b.description), wide(a.description));
    EXPECT_EQ(b.flags, 1u);
    // Arguments alone never become the program.
    QzPtr<QzXMLElement> doc = qzCreateXMLDocument(
        "<virus_scan flags=\"010\"><program_args>-r</program_args></virus_scan>");
    QzPtr<QzXMLElement> only = doc->findElement("virus_scan");
    b.loadXML(only.get(), 0);
    EXPECT_TRUE(b.program.isEmpty());
    EXPECT_EQ(wide(b.programArguments), L"-r");
    EXPECT_EQ(b.flags, 8u);
    // Only program_args exists at this point. Saving has to add a program child of its own and not
    // write the path into the similar name.
    b.program = L"scan";
    b.saveXML(only.get(), 0);
    EXPECT_STREQ(only->findElement("program")->getText(), "scan");
    EXPECT_STREQ(only->findElement("program_args")->getText(), "-r");
}

TEST_F(SettingsTest, SfxDefaultsDirtyFlagAndRoundTrip) {
    // The default flags depend on the kind of program the options are made for: 0 for the command
    // line, 1 for the graphical one.
    QzPtr<SfxOptionData> cli = SfxOptionData::create(0x08000000, Qz_OPTION_CLI);
    QzPtr<SfxOptionData> gui = SfxOptionData::create(0x08000001, Qz_OPTION_GUI);
    EXPECT_EQ(cli->getFlags(), 0u);
    EXPECT_EQ(gui->getFlags(), 1u);
    EXPECT_FALSE(cli->isDirty());
    QzPtr<QzXMLElement> e = newElement("sfx_option");
    // Empty children are written as well, and the engine number appears in hexadecimal without its
    // leading zero.
    cli->saveXML(e.get(), 0);
    EXPECT_EQ(
        textOf(e.get()),
        "<sfx_option engine_id=\"0x8000000\" flags=\"0x0\" "
        "ui_type=\"{01D04DD2-61E7-11d1-8807-0000E8C9F421}\">"
        "<destination/><program_group/><register_extension/><title/><run_after/></sfx_option>");
    cli->setFlags(0x2001);
    EXPECT_TRUE(cli->isDirty());
    // Going back to the defaults is itself a change, so the record is still dirty although the
    // flags are 0 again.
    cli->reset();
    EXPECT_EQ(cli->getFlags(), 0u);
    EXPECT_TRUE(cli->isDirty());
    cli->setDestination(L"/opt/\u00e9 x");
    cli->setProgramGroups(L"g");
    cli->setRegisterExtensions(L".x");
    cli->setTitle(L"T <&>");
    cli->setRunAfter(L"run \"me\"");
    // An empty interface type does not stay empty: after loading it reads as QZ_SFX_UI_EASY.
    cli->setUIType(L"");
    cli->setEngineID(0x12);
    cli->setFlags(0xFFFF);
    // Saving also clears the dirty mark.
    cli->saveXML(e.get(), 0);
    EXPECT_FALSE(cli->isDirty());
    QzPtr<SfxOptionData> back = SfxOptionData::create(0x08000000, Qz_OPTION_CLI);
    // Set by hand, so that the check after loading shows loadXML clearing it.
    back->setDirty(true);
    back->loadXML(reparsed(e.get()).get(), 0);
    EXPECT_FALSE(back->isDirty());
    EXPECT_EQ(wide(back->getDestination()), L"/opt/\u00e9 x");
    EXPECT_EQ(wide(back->getProgramGroups()), L"g");
    EXPECT_EQ(wide(back->getRegisterExtensions()), L".x");
    EXPECT_EQ(wide(back->getTitle()), L"T <&>");
    EXPECT_EQ(wide(back->getRunAfter()), L"run \"me\"");
    EXPECT_EQ(wide(back->getUIType()), QZ_SFX_UI_EASY);
    EXPECT_EQ(back->getEngineID(), 0x12u);
    EXPECT_EQ(back->getFlags(), 0xFFFFu);
    // Only the low 16 bits of the flags are kept: 0x12345 becomes 0x2345. The missing engine
    // number goes back to the one given to create and does not stay 0x12.
    back->loadXML(elementOf("<sfx_option flags=\"0x12345\"/>").get(), 0);
    EXPECT_EQ(back->getFlags(), 0x2345u);
    EXPECT_EQ(back->getEngineID(), 0x08000000u);
    EXPECT_EQ(back->getProgramGroupName(), nullptr);
    EXPECT_EQ(back->getSize(), 0u);
    EXPECT_EQ(back->getInterface(47), back.get());
    EXPECT_EQ(back->getInterface(2112), back.get());
}

TEST_F(SettingsTest, MailAttachNormalisesWhatIsSetAndKeepsWhatIsLoaded) {
    QzPtr<MailAttachData> m = MailAttachData::create();
    EXPECT_EQ(m->getFlags(), 0xE08DFu);
    // The setter drops empty entries at the front, in the middle and at the end, so only
    // separators gives an empty list. Blanks stay: "a; b" is not changed.
    m->setSkipPattern(L";;*.doc;;;*.xls;");
    EXPECT_EQ(wide(m->getSkipPattern()), L"*.doc;*.xls");
    m->setSkipPattern(L";;;");
    EXPECT_EQ(wide(m->getSkipPattern()), L"");
    m->setCompressPattern(L"a; b");
    EXPECT_EQ(wide(m->getCompressPattern()), L"a; b");
    m->setDirty(false);
    // 4 is outside the range of filters. The setter ignores it without marking the record dirty,
    // and the getter returns null.
    m->setFilter(static_cast<Qz_MAIL_FILTER>(4), L"x");
    EXPECT_FALSE(m->isDirty());
    EXPECT_EQ(m->getFilter(static_cast<Qz_MAIL_FILTER>(4)), nullptr);
    m->setFlags(0xE08DF);
    // The second argument is a mask of the bits that may change. From 0xE08DF, clearing 0x6 gives
    // 0xE08D9 and setting 0x4 gives 0xE08DD.
    m->setFlags(0x4, 0x6);
    EXPECT_EQ(m->getFlags(), 0xE08DDu);
    // The document loaded next has no entry for this filter, so the value set here must still be
    // there afterwards.
    m->setFilter(Qz_MAIL_SKIP_DOMAIN, L"example.test");
    // Unlike the setter, loading keeps the empty entries of the pattern. The size is 2^64 - 1, the
    // largest a 64-bit number holds, and must not be cut or refused.
    m->loadXML(
        elementOf(
            "<mail_attach skip=\";*.a;;*.b\" min_size=\"18446744073709551615\" flags=\"0x1\"/>")
            .get(),
        0);
    EXPECT_EQ(wide(m->getSkipPattern()), L";*.a;;*.b");
    EXPECT_EQ(m->getMinSize(), ~0ull);
    EXPECT_EQ(m->getFlags(), 1u);
    EXPECT_EQ(wide(m->getFilter(Qz_MAIL_SKIP_DOMAIN)), L"example.test");
}

TEST_F(SettingsTest, MailAttachSavesAndLoadsBackEqual) {
    QzPtr<MailAttachData> a = MailAttachData::create();
    a->name = L"";
    a->setSkipPattern(L"");
    a->setCompressPattern(L"*.doc;*.\u00e9");
    a->setFilter(Qz_MAIL_COMPRESS_DOMAIN, L"a.test;b.test");
    a->setMinSize(1024);
    QzPtr<QzXMLElement> e = newElement("mail_attach");
    a->saveXML(e.get(), 0);
    QzPtr<MailAttachData> b = MailAttachData::create();
    b->loadXML(reparsed(e.get()).get(), 0);
    EXPECT_EQ(wide(b->name), L"Marlix Attachments");  // an empty name reads as the default
    EXPECT_EQ(wide(b->getSkipPattern()), L"");        // an empty list stays empty
    EXPECT_EQ(wide(b->getCompressPattern()), L"*.doc;*.\u00e9");
    EXPECT_EQ(wide(b->getFilter(Qz_MAIL_COMPRESS_DOMAIN)), L"a.test;b.test");
    EXPECT_EQ(b->getMinSize(), 1024u);
    // Not set anywhere in this test, so this is the default after a save and a load.
    EXPECT_EQ(wide(b->extension), L"zip");
    EXPECT_FALSE(b->isDirty());
}

}  // namespace
