// The windowed program's option document and a policy for it against
// python3's ElementTree and xmllint: a document python3 changes and extends
// loads and saves back with every element and attribute kept.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "foundation/QzSession.h"
#include "options/gui/GUIOptionData.h"
#include "options/policy/PolicyData.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempFolder.h"

namespace {

using testsupport::onPath;
using testsupport::runProgram;

// Changes values of our document and adds what no record of ours knows.
char const* const kExtendScript = R"PY(
import sys, xml.etree.ElementTree as ET
tree = ET.parse(sys.argv[1])
root = tree.getroot()
w = root.find('velborw')
w.set('mru', '3')
w.set('flags', '0x2105')
w.set('temp_path', '/var/tmp/w\u00e9')
w.set('future_setting', 'kept \u20ac')
ET.SubElement(w, 'unknown_child', {'a': '1'})
root.find('office').set('open_filter', '*.odt;*.ods')
ET.SubElement(root.find('common'), 'later', {'b': '2'}).text = 'words'
ET.SubElement(root, 'another_program', {'version': '9'})
view = root.find('view')
for c in list(view.findall('column'))[3:]:
    view.remove(c)
view.find('column').set('width', '120')
tree.write(sys.argv[2], encoding='utf-8', xml_declaration=True)
)PY";

// Equal trees: tags, attributes, texts without white space, children in order.
char const* const kCompareScript = R"PY(
import sys, xml.etree.ElementTree as ET
def conv(e):
    return [e.tag, dict(e.attrib), ''.join((e.text or '').split()), [conv(c) for c in e]]
a = conv(ET.parse(sys.argv[1]).getroot())
b = conv(ET.parse(sys.argv[2]).getroot())
if a != b:
    print('before:', a)
    print('after: ', b)
    sys.exit(1)
)PY";

// Must agree with the policy test below, which sets these lock flags and the count of 4. The list
// of child tags is compared in order, so moving or adding a section means changing it here. A
// failed assert ends python3 with a nonzero status, which the fixture reports.
char const* const kPolicyScript = R"PY(
import sys, xml.etree.ElementTree as ET
p = ET.parse(sys.argv[1]).getroot()
assert p.tag == 'policy', p.tag
assert p.get('lock_flags') == '0x1000010', p.attrib
assert [c.tag for c in p] == ['velborw', 'common', 'mail_attach', 'office', 'view', 'virus_scan'], [c.tag for c in p]
assert p.find('velborw').get('mru') == '4'
)PY";

// Widens byte by byte without decoding UTF-8, so it fits only ASCII paths.
std::wstring wide(std::string const& s) {
    return std::wstring(s.begin(), s.end());
}

// Supplies a session, a temporary folder and the two outside programs, which judge our XML with
// parsers that share no code with ours.
class GUIDocumentPeer : public testing::Test {
  protected:
    static void SetUpTestSuite() { qzInitLocale(false); }
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so no test sees the session that
        // was not yet created.
        if (!onPath("python3")) GTEST_SKIP() << "python3 is not installed";
        if (!onPath("xmllint"))
            GTEST_SKIP() << "xmllint is not installed (Debian package libxml2-utils)";
        session = qzCreateSession(nullptr);
    }
    void write(std::string const& name, char const* text) {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // another program opens the file.
        std::ofstream(dir.path(name), std::ios::binary) << text;
    }
    // sh takes the words after the command text as $0, $1 and $2, so quoted paths may contain
    // spaces. Error output is merged into r.out, which puts a python3 traceback into the failure
    // message.
    int python(std::string const& script, std::string const& a, std::string const& b = "") {
        auto r =
            runProgram({"sh", "-c", "python3 \"$0\" \"$1\" \"$2\" 2>&1", dir.path(script), a, b});
        EXPECT_EQ(r.status, 0) << r.out;
        return r.status;
    }
    void expectWellFormed(std::string const& path) {
        auto r = runProgram({"sh", "-c", "xmllint --noout \"$0\" 2>&1", path});
        EXPECT_EQ(r.status, 0) << r.out;
    }
    QzSessionPtr session;
    testsupport::TempFolder dir;
};

// The path is fresh.xml, changed by python3 into theirs.xml, loaded into a second store and saved
// as ours.xml. The comparison is between the last two, so additions unknown to our records must
// survive as well.
TEST_F(GUIDocumentPeer, ALoadAndSaveKeepsEveryElementAndAttribute) {
    write("extend.py", kExtendScript);
    write("compare.py", kCompareScript);
    std::string const fresh = dir.path("fresh.xml"), theirs = dir.path("theirs.xml"),
                      ours = dir.path("ours.xml");
    QzPtr<GUIOptionData> store = qzCreateGUIOptionData(session.get());
    ASSERT_EQ(store->save(wide(fresh).c_str(), 0), 1u);
    expectWellFormed(fresh);
    ASSERT_EQ(python("extend.py", fresh, theirs), 0);

    QzPtr<GUIOptionData> loaded = qzCreateGUIOptionData(session.get());
    // load reports success as 0, while save reports it as 1.
    ASSERT_EQ(loaded->load(wide(theirs).c_str(), 0), 0u);
    EXPECT_EQ(loaded->mru, 3u);
    EXPECT_EQ(loaded->flags, 0x2105u);
    auto* view = static_cast<QzViewOptionData*>(loaded->getInterface(QzIid::ViewOptionData));
    // The script removes all columns after the third, so 3 shows that loaded columns replace the
    // default set and are not added to it.
    EXPECT_EQ(view->getColumnCount(), 3u);
    ASSERT_EQ(loaded->save(wide(ours).c_str(), 0), 1u);
    expectWellFormed(ours);
    python("compare.py", theirs, ours);

    // A fresh document (flag 0x1) holds only what the set writes.
    std::string const bare = dir.path("bare.xml");
    // Uses the same loaded store as before, so only the flag explains why the foreign parts are
    // gone.
    ASSERT_EQ(loaded->save(wide(bare).c_str(), 0x1), 1u);
    std::ifstream in(bare);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().find("another_program"), std::string::npos);
    EXPECT_EQ(text.str().find("future_setting"), std::string::npos);
}

TEST_F(GUIDocumentPeer, APolicyForTheWindowedProgramIsWellFormed) {
    write("policy.py", kPolicyScript);
    QzPtr<PolicyData> policy = qzCreatePolicyData(session.get(), Qz_OPTION_GUI);
    policy->setLockFlags(0x1000010);
    policy->optionData()->setInt32(QzOd::RecentCount, 4);
    unsigned int const size = policy->sizeMax(0);
    std::string text(size, '\0');
    // The size counts the terminating zero, which the next statement cuts off. Left in, it would
    // reach the file, and XML allows no such character.
    ASSERT_EQ(policy->save(text.data(), size, 0), size);
    text.resize(size - 1);
    std::string const path = dir.path("policy.xml");
    std::ofstream(path, std::ios::binary) << text;
    expectWellFormed(path);
    python("policy.py", path);

    // Read back into a new record: the same words and values.
    QzPtr<PolicyData> back = qzCreatePolicyData(session.get(), Qz_OPTION_GUI);
    ASSERT_TRUE(back->loadXML(qzCreateXMLDocument(text.c_str()).get(), 0));
    EXPECT_EQ(back->getLockFlags(), 0x1000010u);
    // Starts at a value other than 4, so a read that stores nothing fails the check.
    uint32_t mru = 0;
    back->optionData()->getInt32(QzOd::RecentCount, &mru);
    EXPECT_EQ(mru, 4u);
}

}  // namespace
