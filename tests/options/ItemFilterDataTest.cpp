// Item filter records: every criterion saves and loads back, malformed
// values leave the reset values, and content the record does not know stays.
#include <gtest/gtest.h>

#include "archive/options/ItemFilter.h"
#include "foundation/object/QzException.h"
#include "options/profiles/ItemFilterData.h"
#include "tests/options/OptionTestSupport.h"

namespace {

using optiontest::elementOf;
using optiontest::newElement;
using optiontest::reparsed;
using optiontest::textOf;
using optiontest::wide;

// Passed as numbers, one bit for each date. The date test below ties them to their elements: 2
// reads modify_date and 4 reads create_date.
constexpr auto kAccess = static_cast<Qz_DATE_TYPE>(1);
constexpr auto kModify = static_cast<Qz_DATE_TYPE>(2);
constexpr auto kCreate = static_cast<Qz_DATE_TYPE>(4);

// Makes a pattern list comparable. The list is a run of strings each ended by a NUL, with an empty
// string at the end, so "a", "b" becomes "a|b|". A null list gives the same empty result as an
// empty one.
std::wstring patterns(wchar_t const* list) {
    std::wstring out;
    // The added 1 steps over the NUL that ends the current pattern, to the next pattern or to the
    // empty string that ends the list.
    for (; list && *list; list += wcslen(list) + 1)
        out += std::wstring(list) + L"|";
    return out;
}

// Compares two filters through their getters. Time spans are compared by their total seconds. The
// kind is a field of the record and not of the filter, so callers check it themselves.
void expectSameFilter(QzItemFilter* a, QzItemFilter* b) {
    EXPECT_EQ(wide(a->getName()), wide(b->getName()));
    EXPECT_EQ(wide(a->getDescription()), wide(b->getDescription()));
    EXPECT_EQ(a->getFilterFlags(), b->getFilterFlags());
    EXPECT_EQ(a->getUsageMask(), b->getUsageMask());
    EXPECT_EQ(patterns(a->getIncludePattern()), patterns(b->getIncludePattern()));
    EXPECT_EQ(patterns(a->getExcludePattern()), patterns(b->getExcludePattern()));
    EXPECT_EQ(a->getIncludeFileTypes(), b->getIncludeFileTypes());
    EXPECT_EQ(a->getExcludeFileTypes(), b->getExcludeFileTypes());
    EXPECT_EQ(a->getMinSize(), b->getMinSize());
    EXPECT_EQ(a->getMaxSize(), b->getMaxSize());
    for (Qz_DATE_TYPE t : {kAccess, kModify, kCreate}) {
        EXPECT_EQ(a->getMinDate(t), b->getMinDate(t)) << t;
        EXPECT_EQ(a->getMaxDate(t), b->getMaxDate(t)) << t;
        EXPECT_EQ(a->getOlderDate(t).getTotalSeconds(), b->getOlderDate(t).getTotalSeconds()) << t;
        EXPECT_EQ(a->getNewerDate(t).getTotalSeconds(), b->getNewerDate(t).getTotalSeconds()) << t;
    }
}

class ItemFilterDataTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { qzInitLocale(false); }
};

// Sets values that are easy to lose in a text form, saves them, loads the result into a second
// record and compares the two filters.
TEST_F(ItemFilterDataTest, EveryCriterionSavesAndLoadsBackEqual) {
    QzPtr<ItemFilterData> record = ItemFilterData::create(nullptr);
    QzItemFilter* f = record->getFilter();
    // Quotes, angle brackets and the ampersand have to be escaped in XML, and the accented letter
    // has to survive the encoding.
    f->setName(L"na\u00efve \"filter\" <&>");
    f->setDescription(L"line one\nline two");
    f->setFilterFlags(0x7);
    // The NUL written at the end and the one the compiler adds together make the empty string that
    // ends the list. The middle pattern holds a semicolon, which also separates patterns in the
    // stored attribute, so "a;b" must come back as one pattern and not two.
    f->setIncludePattern(L"*.txt\0a;b\0\u00e9t\u00e9*\0");
    f->setExcludePattern(L"*.o\0");
    f->setIncludeFileTypes(0x90);
    f->setExcludeFileTypes(0x400);
    f->setMinSize(1);
    // ~0 stands for no upper limit and is saved as an empty value, so one less is the largest
    // limit that is still a criterion.
    f->setMaxSize(~0ull - 1);
    f->setMinDate(QzDate(static_cast<unsigned long long>(1272715200)), kModify);
    // Larger than a signed 32-bit number can hold, so a date cut to that size would not compare
    // equal.
    f->setMaxDate(QzDate(static_cast<unsigned long long>(4102444800)), kModify);
    f->setMinDate(QzDate(static_cast<unsigned long long>(86400)), kCreate);
    // A negative span must keep its sign through the saved text.
    f->setOlderDate(QzDateSpan(-3600), kCreate);
    f->setNewerDate(QzDateSpan(7200), kAccess);
    f->setMaxDate(QzDate(static_cast<unsigned long long>(999999999)), kAccess);
    record->kind = 0x10;
    QzPtr<QzXMLElement> element = newElement("filter");
    record->saveXML(element.get(), 0);
    QzPtr<ItemFilterData> back = ItemFilterData::create(nullptr);
    back->loadXML(reparsed(element.get()).get(), 0);
    expectSameFilter(f, back->getFilter());
    // Checked apart from the filter, and again as text, since the record writes its kind in
    // hexadecimal under the attribute "type".
    EXPECT_EQ(back->kind, 0x10u);
    EXPECT_STREQ(element->getAttributeValue("type"), "0x10");
}

// An absent attribute leaves the reset value. The filter is compared with a newly created one, and
// a few values are also given outright so that a changed reset does not pass unseen.
TEST_F(ItemFilterDataTest, AnEmptyElementGivesTheResetFilterOfKindOne) {
    QzPtr<ItemFilterData> record = ItemFilterData::create(nullptr);
    record->loadXML(elementOf("<filter/>").get(), 0);
    QzPtr<QzItemFilter> fresh = qzCreateItemFilter();
    expectSameFilter(record->getFilter(), fresh.get());
    EXPECT_EQ(record->kind, 1u);
    EXPECT_EQ(record->getFilter()->getFilterFlags(), 1u);
    EXPECT_EQ(record->getFilter()->getMaxSize(), ~0ull);
}

// The initial values are what a load gives for an absent attribute, so a case names only the input
// and the results it changes.
struct LoadCase {
    char const* xml;
    unsigned int flags = 1;
    unsigned long long minSize = 0;
    std::wstring include = L"";
    unsigned int usage = 0;
    unsigned int kind = 1;
};

class ItemFilterLoad : public ItemFilterDataTest, public testing::WithParamInterface<LoadCase> {};

// Each case loads one element into a new record and checks all five results, so an attribute that
// disturbs a value other than its own is noticed.
TEST_P(ItemFilterLoad, ReadsByTheNumberRules) {
    LoadCase const& c = GetParam();
    QzPtr<ItemFilterData> record = ItemFilterData::create(nullptr);
    record->loadXML(elementOf(c.xml).get(), 0);
    QzItemFilter* f = record->getFilter();
    EXPECT_EQ(f->getFilterFlags(), c.flags) << c.xml;
    EXPECT_EQ(f->getMinSize(), c.minSize) << c.xml;
    EXPECT_EQ(patterns(f->getIncludePattern()), c.include) << c.xml;
    EXPECT_EQ(f->getUsageMask(), c.usage) << c.xml;
    EXPECT_EQ(record->kind, c.kind) << c.xml;
}

// The prefix picks the base: 0x10, 16 and 020 are all 16. 4294967296 does not fit in 32 bits and
// leaves the reset flags, while "1a" reads as 20, which is 1 * 10 + 10. Without a usage attribute
// the mask follows from the criteria found, 1 for include and 0x10 for min_size; a written usage
// of 0x0 wins over that. Empty pieces between semicolons are dropped.
INSTANTIATE_TEST_SUITE_P(
    Table, ItemFilterLoad,
    testing::Values(LoadCase{.xml = "<filter flags=\"0x10\"/>", .flags = 16},
                    LoadCase{.xml = "<filter flags=\"16\"/>", .flags = 16},
                    LoadCase{.xml = "<filter flags=\"020\"/>", .flags = 16},
                    LoadCase{.xml = "<filter flags=\"4294967296\"/>", .flags = 1},
                    LoadCase{.xml = "<filter min_size=\"none\"/>", .minSize = 0},
                    LoadCase{.xml = "<filter min_size=\"1a\"/>", .minSize = 20, .usage = 0x10},
                    LoadCase{.xml = "<filter min_size=\"-5\"/>", .minSize = 0},
                    LoadCase{.xml = "<filter include=\"*.txt;*.doc\"/>",
                             .include = L"*.txt|*.doc|",
                             .usage = 1},
                    LoadCase{.xml = "<filter include=\"a;;b\"/>", .include = L"a;b|", .usage = 1},
                    LoadCase{.xml = "<filter include=\"*.txt\" usage=\"0x0\"/>",
                             .include = L"*.txt|",
                             .usage = 0},
                    LoadCase{.xml = "<filter include=\"\"/>", .include = L""},
                    LoadCase{.xml = "<filter type=\"none\"/>", .kind = 1},
                    LoadCase{.xml = "<filter type=\"0x20\"/>", .kind = 0x20}));

// A date without a time stays unset instead of meaning midnight, and a span that is not a number
// gives 0.
TEST_F(ItemFilterDataTest, DatesNeedAllSixNumbersAndAreUTC) {
    QzPtr<ItemFilterData> record = ItemFilterData::create(nullptr);
    record->loadXML(
        elementOf("<filter><modify_date min=\"2010-05-01 12:00:00\" max=\"2010-05-01\"/>"
                  "<create_date older=\"60\"/><access_date newer=\"x\"/></filter>")
            .get(),
        0);
    QzItemFilter* f = record->getFilter();
    // 1272715200 is noon UTC on that day; reading the text as local time would shift it by the
    // offset of the zone.
    EXPECT_EQ(f->getMinDate(kModify).getStdTime64(), 1272715200);
    EXPECT_FALSE(f->getMaxDate(kModify).isSet());
    EXPECT_EQ(f->getOlderDate(kCreate).getTotalSeconds(), 60);
    EXPECT_EQ(f->getNewerDate(kAccess).getTotalSeconds(), 0);
}

// A lower size of 0 and an upper size of ~0 are both written as empty text, so the limits
// themselves do not appear as numbers.
TEST_F(ItemFilterDataTest, SavingWritesEmptyValuesForNoCriterion) {
    QzPtr<ItemFilterData> record = ItemFilterData::create(nullptr);
    QzPtr<QzXMLElement> element = newElement("filter");
    record->saveXML(element.get(), 0);
    EXPECT_EQ(
        textOf(element.get()),
        "<filter flags=\"0x1\" usage=\"0x0\" include=\"\" exclude=\"\" include_filetypes=\"0x0\" "
        "exclude_filetypes=\"0x0\" min_size=\"\" max_size=\"\" type=\"0x1\">"
        "<modify_date min=\"\" max=\"\" older=\"0\" newer=\"0\"/>"
        "<create_date min=\"\" max=\"\" older=\"0\" newer=\"0\"/>"
        "<access_date min=\"\" max=\"\" older=\"0\" newer=\"0\"/></filter>");
    // The second save goes into the same element and must replace the empty value there.
    record->getFilter()->setMaxSize(1000);
    record->saveXML(element.get(), 0);
    EXPECT_STREQ(element->getAttributeValue("max_size"), "1000");
}

// The record keeps the element it was loaded from and saves into it, setting only the attributes
// it knows. That is how "future" and the extra child are still there afterwards.
TEST_F(ItemFilterDataTest, WhatTheRecordDoesNotKnowSurvivesALoadAndASave) {
    QzPtr<QzXMLElement> doc =
        qzCreateXMLDocument("<filter future=\"1\" name=\"n\"><extra a=\"b\">t</extra></filter>");
    QzPtr<QzXMLElement> element = doc->findElement("filter");
    QzPtr<ItemFilterData> record = ItemFilterData::create(nullptr);
    record->loadXML(element.get(), 0);
    record->getFilter()->setMinSize(5);
    record->saveXML(record->getElement(), 0);
    EXPECT_STREQ(element->getAttributeValue("future"), "1");
    EXPECT_STREQ(element->findElement("extra")->getText(), "t");
    EXPECT_STREQ(element->getAttributeValue("min_size"), "5");
    // A new document is written, not remembered.
    QzPtr<QzXMLElement> other = newElement("filter");
    // Saving elsewhere must not move the record to the new element, or a later save would go to
    // the wrong document. Null is refused for both directions.
    record->saveXML(other.get(), 0x1);
    EXPECT_EQ(record->getElement(), element.get());
    EXPECT_THROW(record->loadXML(nullptr, 0), QzException);
    EXPECT_THROW(record->saveXML(nullptr, 0), QzException);
}

// A record created with a filter works on that very object and not on a copy, as the equal address
// shows. An id the record does not serve answers null.
TEST_F(ItemFilterDataTest, AnswersItsInterfaces) {
    QzPtr<QzItemFilter> filter = qzCreateItemFilter();
    QzPtr<ItemFilterData> record = ItemFilterData::create(filter.get());
    EXPECT_EQ(record->getInterface(39), filter.get());
    EXPECT_EQ(record->getInterface(2105), record.get());
    EXPECT_EQ(record->getInterface(40), nullptr);
}

}  // namespace
