// Option documents against independent XML readers and writers: what we
// write passes xmllint and reads back in python3's ElementTree with the same
// elements, attributes and values; what xmllint and python3 write loads into
// the tree python3 sees, and survives our save with every element kept.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/QzSession.h"
#include "options/profiles/CompressProfileData.h"
#include "options/profiles/CreateProfileData.h"
#include "options/profiles/EncryptProfileData.h"
#include "options/profiles/ExtractProfileData.h"
#include "options/profiles/ItemFilterData.h"
#include "options/profiles/SignProfileData.h"
#include "options/settings/CertConfigData.h"
#include "options/settings/ConnectionSettings.h"
#include "options/settings/MailAttachData.h"
#include "options/settings/SfxOptionData.h"
#include "options/store/CLIOptionData.h"
#include "options/xml/QzXMLElement.h"
#include "tests/support/OptionDoubles.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempFolder.h"

namespace {

using testsupport::onPath;
using testsupport::runProgram;

// Compares an XML file as ElementTree reads it with our tree given as JSON
// ([name, {attributes}, text, [children]]). In "loose" mode texts are
// compared without any whitespace (our reader trims the ends of a run).
char const* const kCompareScript = R"PY(
import json, sys, xml.etree.ElementTree as ET
def conv(e, loose):
    text = (e.text or '') + ''.join(c.tail or '' for c in e)
    if loose:
        text = ''.join(text.split())
    return [e.tag, dict(e.attrib), text, [conv(c, loose) for c in e]]
def norm(n, loose):
    text = ''.join(n[2].split()) if loose else n[2]
    return [n[0], n[1], text, [norm(c, loose) for c in n[3]]]
loose = sys.argv[3] == 'loose'
theirs = conv(ET.parse(sys.argv[1]).getroot(), loose)
ours = norm(json.load(open(sys.argv[2], encoding='utf-8')), loose)
if theirs != ours:
    print('python3 sees:', json.dumps(theirs, ensure_ascii=False))
    print('we have:     ', json.dumps(ours, ensure_ascii=False))
    sys.exit(1)
)PY";

void jsonString(std::string& out, char const* s) {
    out += '"';
    for (; s && *s; ++s) {
        unsigned char c = static_cast<unsigned char>(*s);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
            out += buffer;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

// Our element as JSON: its texts joined, declarations left out as python
// leaves out processing instructions.
std::string dump(XelXMLElement const& e) {
    std::string out = "[";
    jsonString(out, e.name.c_str());
    out += ",{";
    bool first = true;
    std::string text;
    std::string children;
    for (XelNode const& node : e.nodes) {
        if (node.kind == XelNodeAttribute) {
            if (!first) out += ',';
            first = false;
            jsonString(out, node.attribute->name.c_str());
            out += ':';
            jsonString(out, node.attribute->value.c_str());
        } else if (node.kind == XelNodeText) {
            text += node.text->value;
        } else if (node.kind == XelNodeElement && !node.element->declaration) {
            if (!children.empty()) children += ',';
            children += dump(*node.element);
        }
    }
    out += "},";
    jsonString(out, text.c_str());
    out += ",[" + children + "]]";
    return out;
}

XelXMLElement const* topElement(XelXMLElement const& root) {
    for (XelNode const& node : root.nodes)
        if (node.kind == XelNodeElement && !node.element->declaration) return node.element.get();
    return nullptr;
}

void writeFile(std::string const& path, std::string const& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string readFile(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class XMLPeer : public testing::Test {
  protected:
    void SetUp() override {
        if (!onPath("python3")) GTEST_SKIP() << "python3 is not installed";
        if (!onPath("xmllint"))
            GTEST_SKIP() << "xmllint is not installed (Debian package libxml2-utils)";
        writeFile(dir.path("compare.py"), kCompareScript);
    }
    // xmllint accepts the file; its complaint otherwise.
    void expectWellFormed(std::string const& path) {
        auto r = runProgram({"sh", "-c", "xmllint --noout \"$0\" 2>&1", path});
        EXPECT_EQ(r.status, 0) << r.out << "\n" << readFile(path);
    }
    // python3 reads the file into the tree we hold.
    void expectPythonSees(std::string const& path, XelXMLElement const& root, char const* mode) {
        XelXMLElement const* top = topElement(root);
        ASSERT_NE(top, nullptr);
        writeFile(dir.path("ours.json"), dump(*top));
        auto r = runProgram({"sh", "-c", "python3 \"$0\" \"$1\" \"$2\" \"$3\" 2>&1",
                             dir.path("compare.py"), path, dir.path("ours.json"), mode});
        EXPECT_EQ(r.status, 0) << r.out << "\n" << readFile(path);
    }
    testsupport::TempFolder dir;
};

TEST_F(XMLPeer, WhatWeWriteIsWellFormedAndReadsBackTheSame) {
    char const* const values[] = {
        "plain",
        "with \"double\" quotes",
        "with 'single' quotes",
        "a < b > c",
        "Tom & Jerry &amp; &#65;",
        "na\xC3\xAFve \xE2\x82\xAC \xF0\x9F\x98\x80 \xE4\xB8\xAD",
        "line one\nline two\r\nthree\rfour",
        "\ttabs\tand  spaces  ",
        "]]> --> <!-- <?pi?>",
        "",
    };
    auto root = XelCreateRoot();
    XelXMLElement* top = XelAddElement(*root, "options", 0);
    int n = 0;
    for (char const* value : values) {
        XelXMLElement* e = XelAddElement(*top, "value", 0);
        XelAddAttribute(*e, "v", value);
        XelAddAttribute(*e, "n", std::to_string(n++).c_str());
        XelAddText(*e, value);
        XelAddElement(*e, "child", 0);
    }
    for (int format : {0, 1}) {
        std::string path = dir.path("ours" + std::to_string(format) + ".xml");
        writeFile(path, XelCreateXMLString(*root, format));
        expectWellFormed(path);
        // Compact output carries text exactly; indented output adds the
        // indentation to the text that python3 sees.
        expectPythonSees(path, *root, format == 0 ? "exact" : "loose");
    }
}

struct TheirDocument {
    char const* name;
    char const* text;
};

// Documents as xmllint --format and python3 write them, and as people do.
TheirDocument const kTheirDocuments[] = {
    {.name = "prolog",
     .text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<velborc><common a=\"1\"/></velborc>\n"},
    {.name = "comments",
     .text =
         "<!-- head --><velborc><!-- a > b --><x>t<!--in-->u</x><!----></velborc><!-- tail -->"},
    {.name = "cdata", .text = "<r><t><![CDATA[<not> & markup]]></t><u>a<![CDATA[]]>b</u></r>"},
    {.name = "entities",
     .text = "<r v=\"&lt;&amp;&gt;&quot;&apos;&#233;&#x20AC;\">&lt;x&gt; &amp; &#10;</r>"},
    {.name = "single-quotes", .text = "<r a='x \"y\" z' b='&apos;'><c d='1'/></r>"},
    {.name = "doctype",
     .text = "<?xml version=\"1.0\"?>\n<!DOCTYPE r [\n  <!ELEMENT r ANY>\n  <!ATTLIST r a CDATA "
             "\"x>y\">\n]>\n<r a=\"1\"/>"},
    {.name = "unknown",
     .text =
         "<velborc><future version=\"9\"><deep x=\"1\">text</deep></future><common/></velborc>"},
    {.name = "crlf", .text = "<r\r\n a=\"1\r\n2\">line\r\nnext</r>\r\n"},
    {.name = "greater-than", .text = "<r>1 > 0 and 'quoted \" text</r>"},
};

class XMLPeerDocument : public XMLPeer, public testing::WithParamInterface<TheirDocument> {};

TEST_P(XMLPeerDocument, LoadsIntoTheTreePythonSeesAndKeepsItOnSave) {
    TheirDocument const& d = GetParam();
    std::string raw = dir.path("raw.xml");
    writeFile(raw, d.text);
    // Each peer writes the document in its own form: xmllint --format, and
    // python3's ElementTree (which writes no prolog, comments or DOCTYPE).
    auto a = runProgram(
        {"sh", "-c", "xmllint --format \"$0\" > \"$1\" 2>&1", raw, dir.path("xmllint.xml")});
    ASSERT_EQ(a.status, 0) << readFile(dir.path("xmllint.xml"));
    auto b = runProgram(
        {"sh", "-c",
         "python3 -c 'import sys, xml.etree.ElementTree as ET; "
         "ET.parse(sys.argv[1]).write(sys.argv[2], encoding=\"utf-8\", xml_declaration=True)' "
         "\"$0\" \"$1\" 2>&1",
         raw, dir.path("python.xml")});
    ASSERT_EQ(b.status, 0) << b.out;
    for (char const* source : {"raw.xml", "xmllint.xml", "python.xml"}) {
        SCOPED_TRACE(source);
        std::string path = dir.path(source);
        XelParseResult result;
        auto tree = XelParseXML(readFile(path).c_str(), &result);
        ASSERT_NE(tree, nullptr) << XelGetError(result.error) << " at " << result.line << ":"
                                 << result.column;
        expectPythonSees(path, *tree, "loose");
        for (int format : {0, 1}) {
            std::string back = dir.path("back.xml");
            writeFile(back, XelCreateXMLString(*tree, format));
            expectWellFormed(back);
            expectPythonSees(back, *tree, "loose");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, XMLPeerDocument, testing::ValuesIn(kTheirDocuments),
                         [](auto const& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

// Every record, holding the values that would break a careless writer.
TEST_F(XMLPeer, EveryRecordWritesADocumentThePeersRead) {
    qzInitLocale(false);
    wchar_t const* const hostile = L"a \"b\" 'c' <d> & e\n\u00e9\u20ac\U0001F600 ";
    QzPtr<testsupport::FakeCommonOptionData> common = testsupport::FakeCommonOptionData::create();
    common->addProfile(hostile);
    common->addFilter(hostile, 0x10);
    QzPtr<QzXMLElement> doc = qzCreateXMLDocument(nullptr);
    QzPtr<QzXMLElement> top = doc->addElement("velborc", false);

    QzPtr<ItemFilterData> filter = ItemFilterData::create(nullptr);
    filter->getFilter()->setName(hostile);
    filter->getFilter()->setDescription(hostile);
    filter->getFilter()->setIncludePattern(L"a;b\0<c>\0");
    filter->saveXML(top->addElement("filter", false).get(), 0);
    QzPtr<CompressProfileData> profile =
        CompressProfileData::create(common->profiles.front().get());
    profile->saveXML(top->addElement("compress_profile", false).get(), 0);
    CreateProfileData create(Qz_OPTION_CLI);
    create.reset(common.get());
    create.asciiFilter = common->filters.front().first;
    create.saveXML(top->addElement("create_profile", false).get(), 0);
    ExtractProfileData extract(Qz_OPTION_CLI);
    extract.saveXML(top->addElement("extract_profile", false).get(), 0);
    EncryptProfileData encrypt(false);
    encrypt.personalFilterIssuer = hostile;
    encrypt.setPassphrase(reinterpret_cast<unsigned char const*>("<&>\""), 4);
    encrypt.recipientIssuer.assign("<issuer>", 8);
    encrypt.recipientSerial.assign("\x01", 1);
    encrypt.saveXML(top->addElement("encrypt_profile", false).get(), 0);
    SignProfileData sign(false);
    sign.timestampURL = hostile;
    sign.saveXML(top->addElement("sign_profile", false).get(), 0);
    QzPtr<CertConfigData> config = CertConfigData::create(Qz_OPTION_GUI);
    QzPtr<QzCertStoreData> ldap = config->createStore(hostile, 1);
    static_cast<QzLdapConnectData*>(ldap->getInterface(QzIid::LdapConnect))
        ->setLogin(hostile, hostile);
    config->addStore(ldap.get(), 0xFFFFFFFF);
    config->saveXML(top->addElement("cert_config", false).get(), 0);
    MailConnectData mail;
    mail.subject = hostile;
    mail.body = hostile;
    mail.to = {QzString(hostile)};
    mail.password = hostile;
    mail.saveXML(top->addElement("mail_connect", false).get(), 0);
    FtpConnectData ftp;
    ftp.server = hostile;
    ftp.account = hostile;
    ftp.saveXML(top->addElement("ftp_connect", false).get(), 0);
    VirusScanData scan;
    scan.program = hostile;
    scan.programArguments = hostile;
    scan.saveXML(top->addElement("virus_scan", false).get(), 0);
    QzPtr<SfxOptionData> sfx = SfxOptionData::create(0x08000000, Qz_OPTION_CLI);
    sfx->setTitle(hostile);
    sfx->saveXML(top->addElement("sfx_option", false).get(), 0);
    QzPtr<MailAttachData> attach = MailAttachData::create();
    attach->name = hostile;
    attach->saveXML(top->addElement("mail_attach", false).get(), 0);

    for (unsigned int format : {0u, 1u}) {
        unsigned int n = doc->save(nullptr, 0, format);
        std::string text(n, '\0');
        doc->save(text.data(), n, format);
        text.resize(n - 1);
        std::string path = dir.path("records" + std::to_string(format) + ".xml");
        writeFile(path, text);
        expectWellFormed(path);
        auto tree = XelParseXML(text.c_str(), nullptr);
        ASSERT_NE(tree, nullptr);
        expectPythonSees(path, *tree, format == 0 ? "exact" : "loose");
    }
}

TEST_F(XMLPeer, DeepNestingWithinTheLimitLoads) {
    std::string text;
    for (unsigned int i = 0; i < XelMaxDepth; ++i)
        text += "<e d=\"" + std::to_string(i) + "\">";
    text += "core";
    for (unsigned int i = 0; i < XelMaxDepth; ++i)
        text += "</e>";
    std::string path = dir.path("deep.xml");
    writeFile(path, text);
    auto r = runProgram(
        {"sh", "-c", "xmllint --format \"$0\" > \"$1\" 2>&1", path, dir.path("deep2.xml")});
    ASSERT_EQ(r.status, 0) << readFile(dir.path("deep2.xml"));
    auto tree = XelParseXML(readFile(dir.path("deep2.xml")).c_str(), nullptr);
    ASSERT_NE(tree, nullptr);
    expectPythonSees(dir.path("deep2.xml"), *tree, "loose");
}

}  // namespace

namespace {

// Every option file the command-line store writes is well-formed XML: a
// fresh one, one with texts that need escaping, and a hand-edited one
// rewritten in place.
TEST_F(XMLPeer, OptionFilesPassXmllint) {
    qzInitLocale(false);
    QzSessionPtr session = qzCreateSession(nullptr);
    std::string const path = dir.path("velborc.xml");
    std::wstring const wpath(path.begin(), path.end());
    auto store = qzCreateCLIOptionData(session.get());
    ASSERT_TRUE(store->saveFile(wpath.c_str(), 0));
    expectWellFormed(path);
    store->setString(QzOd::HeaderText, L"a \"quoted\" <header> & more \u00e9\U0001F600");
    store->addStringItem(QzOd::Recipients, L"Tom & Jerry <t@example.test>");
    store->setString(QzOd::FtpServer, L"ftp.example.test");
    store->setString(QzOd::FtpPassword, L"p\u00e4ss<&>");
    store->setWarningText(0, L"1,2,99");
    ASSERT_TRUE(store->saveFile(wpath.c_str(), 0));
    expectWellFormed(path);
    writeFile(path,
              "<?xml version=\"1.0\"?>\n<!-- mine -->\n<velbor><extra a=\"&amp;\"/>"
              "<velborc><recipient>x &lt; y</recipient></velborc></velbor>\n");
    ASSERT_TRUE(store->loadFile(wpath.c_str(), 0));
    ASSERT_TRUE(store->saveFile(wpath.c_str(), 0));
    expectWellFormed(path);
    wchar_t const* text = nullptr;
    store->getStringItem(QzOd::Recipients, 0, &text);
    EXPECT_EQ(std::wstring(text ? text : L""), L"x < y");
}

}  // namespace
