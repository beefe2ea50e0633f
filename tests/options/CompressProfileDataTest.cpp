// Compression profile records: methods by name, filters resolved by name and
// kind, and a save that rewrites the filters and keeps the rest.
#include <gtest/gtest.h>

#include "foundation/object/QzException.h"
#include "options/profiles/CompressProfileData.h"
#include "tests/options/OptionTestSupport.h"
#include "tests/support/OptionDoubles.h"

namespace {

using optiontest::elementOf;
using optiontest::newElement;
using optiontest::reparsed;
using optiontest::textOf;
using optiontest::wide;

// Loads compress_profile elements into CompressProfileData and saves them back, checking the
// method, the filters and the exact text. The fixture's FakeCommonOptionData stands in for the
// common options: a test registers filters there by name and kind, and loadXML turns each
// filter_ref into one of those objects. GoogleTest builds a new fixture for each test, so
// registered filters do not leak from one test to the next. Results are read through the profile
// that the record hands out with getProfile().
class CompressProfileDataTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { qzInitLocale(false); }
    QzPtr<testsupport::FakeCommonOptionData> common = testsupport::FakeCommonOptionData::create();
};

// One row of the method table: the element text and the method, level and options it must load as.
// Options default to 0, so a row names them only when it expects something else.
struct MethodCase {
    char const* xml;
    unsigned int method;
    unsigned int level;
    unsigned int options = 0;
};

// This is a suite of its own for GoogleTest, so the inherited SetUpTestSuite runs for it again.
class CompressMethodLoad : public CompressProfileDataTest,
                           public testing::WithParamInterface<MethodCase> {};

TEST_P(CompressMethodLoad, ReadsNameLevelAndOptions) {
    MethodCase const& c = GetParam();
    QzPtr<CompressProfileData> record = CompressProfileData::create(nullptr);
    record->loadXML(elementOf(c.xml).get(), common.get(), 0);
    QzCompressMethod const& m = record->getProfile()->getCompressMethod();
    EXPECT_EQ(m.getMethodID(), c.method) << c.xml;
    EXPECT_EQ(m.getLevel(), c.level) << c.xml;
    EXPECT_EQ(m.getOptions(), c.options) << c.xml;
}

// Names match without regard to case, and a missing or unknown name such as "zip" gives method 8.
// Levels are fitted to the method: bzip2 lowers 12 to 9, ppmd raises 0 to 16, store turns 7 into 0
// and implode keeps 2048. For deflate, 70000 falls back to 5, while the unreadable "x" for lzma
// gives 0 and leaves options 0x3 intact.
INSTANTIATE_TEST_SUITE_P(
    Table, CompressMethodLoad,
    testing::Values(
        MethodCase{.xml = "<compress_profile/>", .method = 8, .level = 5},
        MethodCase{.xml = "<compress_profile alg=\"DEFLATE64\"/>", .method = 9, .level = 5},
        MethodCase{.xml = "<compress_profile alg=\"zip\"/>", .method = 8, .level = 5},
        MethodCase{
            .xml = "<compress_profile alg=\"bzip2\" level=\"12\"/>", .method = 12, .level = 9},
        MethodCase{
            .xml = "<compress_profile alg=\"ppmd\" level=\"0\"/>", .method = 98, .level = 16},
        MethodCase{.xml = "<compress_profile alg=\"store\" level=\"7\" options=\"0x0\"/>",
                   .method = 0,
                   .level = 0},
        MethodCase{.xml = "<compress_profile alg=\"implode\" level=\"2048\"/>",
                   .method = 6,
                   .level = 2048},
        MethodCase{
            .xml = "<compress_profile alg=\"deflate\" level=\"70000\"/>", .method = 8, .level = 5},
        MethodCase{.xml = "<compress_profile alg=\"lzma\" level=\"x\" options=\"0x3\"/>",
                   .method = 14,
                   .level = 0,
                   .options = 3}));

TEST_F(CompressProfileDataTest, FiltersResolveByNameAndKindOne) {
    // The returned filter is kept so that the loaded reference can be compared by identity, not
    // just by name.
    QzPtr<QzItemFilter> store = common->addFilter(L"{1500-store}", 1);
    common->addFilter(L"only-kind-2", 2);
    QzPtr<CompressProfileData> record = CompressProfileData::create(nullptr);
    // One of the four children survives. The second names a filter that exists only under kind 2,
    // the third has no filter_ref, and the fourth has a valid reference but a different element
    // name.
    record->loadXML(elementOf("<compress_profile name=\"p\">"
                              "<compress_filter alg=\"store\" filter_ref=\"{1500-store}\"/>"
                              "<compress_filter alg=\"bzip2\" filter_ref=\"only-kind-2\"/>"
                              "<compress_filter alg=\"bzip2\"/>"
                              "<compress_filter_x alg=\"bzip2\" filter_ref=\"{1500-store}\"/>"
                              "</compress_profile>")
                        .get(),
                    common.get(), 0);
    QzPtr<QzCompressFilterIterator> it = record->getProfile()->getFilterIterator();
    QzCompressFilterPtr first = it->next();
    // Stops the test here if nothing loaded, since the next lines dereference the filter.
    ASSERT_TRUE(first);
    EXPECT_EQ(first->getItemFilter(), store.get());
    EXPECT_EQ(first->getCompressMethod().getMethodID(), Qz_COMPRESS_STORE);
    // An empty result marks the end of the iteration, which proves that the other three children
    // were skipped without an error.
    EXPECT_FALSE(it->next());
}

TEST_F(CompressProfileDataTest, SavesInOrderAndDropsWhatDidNotLoad) {
    common->addFilter(L"{1500-store}", 1);
    // The reference "gone" matches no registered filter, so this compress_filter does not reach
    // the profile and must vanish on saving. The keep attribute and the other element are unknown
    // to the record and must stay.
    QzPtr<QzXMLElement> doc = qzCreateXMLDocument(
        "<compress_profile keep=\"me\" name=\"p\"><compress_filter "
        "filter_ref=\"gone\"/><other/></compress_profile>");
    QzPtr<QzXMLElement> element = doc->findElement("compress_profile");
    QzPtr<CompressProfileData> record = CompressProfileData::create(nullptr);
    record->loadXML(element.get(), common.get(), 0);
    QzCompressFilterPtr filter =
        qzCreateCompressFilter(common->findFilter(L"{1500-store}", 1).get());
    filter->setCompressMethod(QzCompressMethod(Qz_COMPRESS_STORE));
    record->getProfile()->addFilter(filter.get());
    record->getProfile()->addFilter(qzCreateCompressFilter(nullptr).get());  // no name: not written
    record->saveXML(element.get(), 0);
    // Comparing the whole text fixes the order too. Attributes already present keep their places
    // and the new ones follow, and the rewritten filter comes after the element that was kept. The
    // description is written as an empty string although none was set.
    EXPECT_EQ(
        textOf(element.get()),
        "<compress_profile keep=\"me\" name=\"p\" description=\"\" alg=\"deflate\" level=\"5\" "
        "options=\"0x0\"><other/><compress_filter alg=\"store\" level=\"0\" options=\"0x0\" "
        "filter_ref=\"{1500-store}\"/></compress_profile>");
}

TEST_F(CompressProfileDataTest, SavesAndLoadsBackEqual) {
    // The rows cover a missing description, characters that XML must escape, and a profile with
    // neither name nor description. The line break matters because an XML parser turns a raw one
    // inside an attribute into a space, so the writer has to escape it.
    struct Row {
        wchar_t const* name;
        wchar_t const* description;
        QzCompressMethod method;
    } const rows[] = {
        {L"{1520-normal}", nullptr, QzCompressMethod()},
        {L"\u00fcber \"fast\" & <small>", L"line\nbreak", QzCompressMethod(Qz_COMPRESS_BZIP2)},
        {nullptr, nullptr, QzCompressMethod(Qz_COMPRESS_PPMD)},
    };
    // Filters are saved by name, so the non-ASCII letter has to survive the round trip for the
    // reference to resolve again.
    QzPtr<QzItemFilter> text = common->addFilter(L"text \u00e9", 1);
    for (Row const& row : rows) {
        QzPtr<CompressProfileData> record = CompressProfileData::create(nullptr);
        QzCompressProfile* p = record->getProfile();
        p->setName(row.name);
        p->setDescription(row.description);
        p->setCompressMethod(row.method);
        QzCompressFilterPtr filter = qzCreateCompressFilter(text.get());
        // The filter has a method of its own, different from the profile's in every row, so mixing
        // up the two would show.
        filter->setCompressMethod(Qz_COMPRESS_IMPLODE, 1024, 0);
        p->addFilter(filter.get());
        QzPtr<QzXMLElement> element = newElement("compress_profile");
        record->saveXML(element.get(), 0);
        QzPtr<CompressProfileData> back = CompressProfileData::create(nullptr);
        back->loadXML(reparsed(element.get()).get(), common.get(), 0);
        QzCompressProfile* q = back->getProfile();
        // Both sides go through wide, so the row with null strings is compared as text and not by
        // pointer.
        EXPECT_EQ(wide(q->getName()), wide(row.name));
        EXPECT_EQ(wide(q->getDescription()), wide(row.description));
        EXPECT_EQ(q->getCompressMethod().getMethodID(), row.method.getMethodID());
        EXPECT_EQ(q->getCompressMethod().getLevel(), row.method.getLevel());
        QzCompressFilterPtr got = q->getFilterIterator()->next();
        ASSERT_TRUE(got);
        // The name must lead back to the very object registered in the fixture, not to a copy.
        EXPECT_EQ(got->getItemFilter(), text.get());
        EXPECT_EQ(got->getCompressMethod().getMethodID(), Qz_COMPRESS_IMPLODE);
        EXPECT_EQ(got->getCompressMethod().getLevel(), 1024);
    }
}

TEST_F(CompressProfileDataTest, AMethodWithoutANameIsWrittenWithoutAlg) {
    QzPtr<CompressProfileData> record = CompressProfileData::create(nullptr);
    record->getProfile()->setCompressMethod(QzCompressMethod(Qz_COMPRESS_SHRINK));
    QzPtr<QzXMLElement> element = newElement("compress_profile");
    record->saveXML(element.get(), 0);
    // A null pointer means the attribute is absent, which is different from an empty one.
    EXPECT_EQ(element->getAttributeValue("alg"), nullptr);
    QzPtr<CompressProfileData> back = CompressProfileData::create(nullptr);
    back->loadXML(element.get(), common.get(), 0);
    // Without alg the element reads as deflate, so shrink does not come back from a save and a
    // load.
    EXPECT_EQ(back->getProfile()->getCompressMethod().getMethodID(), Qz_COMPRESS_DEFLATE);
    // Both the element and the common options are required, and a null for either one throws.
    EXPECT_THROW(back->loadXML(element.get(), nullptr, 0), QzException);
    EXPECT_THROW(back->loadXML(nullptr, common.get(), 0), QzException);
    // The record answers for two objects: one id yields the profile it holds, the other the record
    // itself.
    EXPECT_EQ(back->getInterface(40), back->getProfile());
    EXPECT_EQ(back->getInterface(2101), back.get());
}

}  // namespace
