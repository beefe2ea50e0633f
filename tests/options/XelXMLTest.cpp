// The parser and writer: grammar, errors with their positions, the escapes
// that keep values intact, and the nesting limit.
#include <gtest/gtest.h>

#include <string>

#include "options/xml/XelXML.h"

namespace {

XelXMLElement const* child(XelXMLElement const& e, size_t index) {
    size_t n = 0;
    for (XelNode const& node : e.nodes)
        if (node.kind == XelNodeElement && n++ == index) return node.element.get();
    return nullptr;
}

std::string firstText(XelXMLElement const& e) {
    for (XelNode const& node : e.nodes)
        if (node.kind == XelNodeText) return node.text->value;
    return "<none>";
}

struct ErrorCase {
    char const* text;
    uint32_t error;
    uint32_t line = 0;
    uint32_t column = 0;
};

class XelParseError : public testing::TestWithParam<ErrorCase> {};

TEST_P(XelParseError, StopsWithTheCodeAndPosition) {
    ErrorCase const& c = GetParam();
    XelParseResult result;
    EXPECT_EQ(XelParseXML(c.text, &result), nullptr);
    EXPECT_EQ(result.error, c.error) << c.text;
    if (c.line) {
        EXPECT_EQ(result.line, c.line) << c.text;
        EXPECT_EQ(result.column, c.column) << c.text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, XelParseError,
    testing::Values(ErrorCase{.text = "<a>x<", .error = XelErrorInvalidTag, .line = 1, .column = 6},
                    ErrorCase{.text = "<>", .error = XelErrorMissingStartName},
                    ErrorCase{.text = "<a></>", .error = XelErrorMissingEndName},
                    ErrorCase{.text = "<a></a b>", .error = XelErrorMissingEndName},
                    ErrorCase{.text = "<a =\"1\"/>", .error = XelErrorUnexpectedToken},
                    ErrorCase{.text = "<a b=\"1\r\nc/>\r\n\r\n",
                              .error = XelErrorUnmatchedQuote,
                              .line = 4,
                              .column = 1},
                    ErrorCase{.text = "<a b=\"1\rc/>\r",
                              .error = XelErrorUnmatchedQuote,
                              .line = 1,
                              .column = 13},
                    ErrorCase{.text = "<a><!-- no end</a>", .error = XelErrorUnmatchedEnd},
                    ErrorCase{.text = "<a><![CDATA[ no end</a>", .error = XelErrorUnmatchedEnd},
                    ErrorCase{.text = "<a></b>", .error = XelErrorUnmatchedEnd},
                    ErrorCase{.text = "</a>", .error = XelErrorUnmatchedEnd},
                    ErrorCase{.text = "<a b=></a>", .error = XelErrorUnexpectedToken},
                    ErrorCase{.text = "<a <b/></a>", .error = XelErrorUnexpectedToken},
                    ErrorCase{.text = "< !--c --><r/>", .error = XelErrorMissingStartName},
                    ErrorCase{.text = "<!ELEMENT r ANY>", .error = XelErrorMissingStartName}));

TEST(XelParse, EmptyAndBlankTextGiveAnEmptyRoot) {
    for (char const* text : {"", " \t\r\n "}) {
        XelParseResult result;
        auto root = XelParseXML(text, &result);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(result.error, 0u);
        EXPECT_TRUE(root->nodes.empty());
    }
}

TEST(XelParse, AttributesWithAndWithoutValueAndBothQuotes) {
    auto root = XelParseXML("< a  x = \"1\" y='2' z w=\"\" u=v />", nullptr);
    ASSERT_NE(root, nullptr);
    XelXMLElement& a = *const_cast<XelXMLElement*>(child(*root, 0));
    EXPECT_EQ(a.name, "a");
    struct {
        char const* name;
        bool hasValue;
        char const* value;
    } const want[] = {
        {"x", true, "1"}, {"y", true, "2"}, {"z", false, ""}, {"w", false, ""}, {"u", true, "v"}};
    for (auto const& w : want) {
        XelAttribute* attribute = XelFindAttribute(a, w.name);
        ASSERT_NE(attribute, nullptr) << w.name;
        EXPECT_EQ(attribute->hasValue, w.hasValue) << w.name;
        EXPECT_EQ(attribute->value, w.value) << w.name;
    }
    EXPECT_EQ(XelCreateXMLString(*root, 0), "<a x=\"1\" y=\"2\" z=\"\" w=\"\" u=\"v\"/>");
}

TEST(XelParse, TextKeepsQuotesEqualsGreaterThanAndLineBreaks) {
    auto root = XelParseXML("<a>\n  it's \"x\" = 1 > 0\n  next line  \n</a>", nullptr);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(firstText(*child(*root, 0)), "it's \"x\" = 1 > 0\n  next line");
}

TEST(XelParse, PrologEndsAtItsCloseAndDoesNotSwallowTheDocument) {
    auto root =
        XelParseXML("<?xml version=\"1.0\" encoding='UTF-8'?>\n<r a=\"1\"><c/></r>", nullptr);
    ASSERT_NE(root, nullptr);
    XelXMLElement const* prolog = child(*root, 0);
    XelXMLElement const* r = child(*root, 1);
    ASSERT_NE(prolog, nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(prolog->declaration, 1);
    EXPECT_EQ(prolog->name, "xml");
    EXPECT_EQ(r->name, "r");
    EXPECT_NE(child(*r, 0), nullptr);
    EXPECT_EQ(XelCreateXMLString(*root, 0),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r a=\"1\"><c/></r>");
}

TEST(XelParse, EntitiesAndCharacterReferencesAreDecodedAndNothingElse) {
    auto root = XelParseXML(
        "<a v=\"&lt;&amp;&gt;&quot;&apos;&#65;&#x42;&#xe9;&#128512;\">&lt;t&gt; &amp;amp; "
        "&unknown; &#0; &#xD800; &</a>",
        nullptr);
    ASSERT_NE(root, nullptr);
    XelXMLElement& a = *const_cast<XelXMLElement*>(child(*root, 0));
    EXPECT_EQ(XelFindAttribute(a, "v")->value, "<&>\"'AB\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(firstText(a), "<t> &amp; &unknown; &#0; &#xD800; &");
}

TEST(XelParse, AttributeLineEndsAndTabsBecomeSpacesAsXMLReadsThem) {
    auto root = XelParseXML("<a v=\"1\r\n2\t3\n4\r5\">x\r\ny\rz</a>", nullptr);
    ASSERT_NE(root, nullptr);
    XelXMLElement& a = *const_cast<XelXMLElement*>(child(*root, 0));
    EXPECT_EQ(XelFindAttribute(a, "v")->value, "1 2 3 4 5");
    EXPECT_EQ(firstText(a), "x\ny\nz");
}

TEST(XelParse, ClearSectionsCommentsAndDoctype) {
    auto root = XelParseXML(
        "<!DOCTYPE r [ <!ENTITY e \"a>b\"> ]><!----><r><PRE> <x> </PRE><pre>p</pre>"
        "a<![CDATA[ <&> ]]>b</r>",
        nullptr);
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->nodes.size(), 3u);
    EXPECT_EQ(root->nodes[0].kind, XelNodeClear);
    EXPECT_EQ(root->nodes[0].clear->value, " r [ <!ENTITY e \"a>b\"> ]");
    EXPECT_EQ(root->nodes[1].kind, XelNodeClear);
    EXPECT_EQ(root->nodes[1].clear->value, "");
    XelXMLElement const& r = *child(*root, 0);
    ASSERT_EQ(r.nodes.size(), 3u);
    EXPECT_EQ(r.nodes[0].kind, XelNodeClear);
    EXPECT_EQ(r.nodes[0].clear->value, " <x> ");
    EXPECT_EQ(r.nodes[1].element->name, "pre");
    // CDATA is text: it joins the run around it verbatim.
    EXPECT_EQ(r.nodes[2].kind, XelNodeText);
    EXPECT_EQ(r.nodes[2].text->value, "a <&> b");
}

TEST(XelParse, UnfinishedElementsStayAsRead) {
    auto root = XelParseXML("<a><b x=\"1\">text", nullptr);
    ASSERT_NE(root, nullptr);
    XelXMLElement const* b = child(*child(*root, 0), 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(firstText(*b), "text");
}

TEST(XelParse, NestingIsLimitedWithAnErrorNotAStackOverflow) {
    auto nested = [](unsigned int depth) {
        std::string text;
        for (unsigned int i = 0; i < depth; ++i)
            text += "<e>";
        for (unsigned int i = 0; i < depth; ++i)
            text += "</e>";
        return text;
    };
    XelParseResult result;
    EXPECT_NE(XelParseXML(nested(XelMaxDepth).c_str(), &result), nullptr);
    EXPECT_EQ(XelParseXML(nested(XelMaxDepth + 1).c_str(), &result), nullptr);
    EXPECT_EQ(result.error, XelErrorTooDeep);
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    EXPECT_EQ(XelParseXML(deep.c_str(), &result), nullptr);
    EXPECT_EQ(result.error, XelErrorTooDeep);
    EXPECT_STREQ(XelGetError(XelErrorTooDeep), "Elements nested too deeply");
    EXPECT_STREQ(XelGetError(77), "Unknown");
}

TEST(XelWrite, CompactAndIndentedForms) {
    auto root = XelCreateRoot();
    XelXMLElement* a = XelAddElement(*root, "a", 0);
    XelAddAttribute(*a, "k", "v");
    XelAddText(*a, "t");
    XelXMLElement* b = XelAddElement(*a, "b", 0);
    XelAddAttribute(*b, "e", nullptr);
    XelAddElement(*a, "c", 0);
    XelAddText(*XelAddElement(*a, "d", 0), "");
    XelAddCData(*a, "x]]>y");
    EXPECT_EQ(XelCreateXMLString(*root, 0),
              "<a k=\"v\">t<b e=\"\"/><c/><d></d><![CDATA[x]]]]><![CDATA[>y]]></a>");
    EXPECT_EQ(XelCreateXMLString(*root, 1),
              "<a k=\"v\">\nt\n\t<b "
              "e=\"\"/>\n\t<c/>\n\t<d>\n\t</d>\n<![CDATA[x]]]]><![CDATA[>y]]>\n</a>\n");
}

TEST(XelWrite, EscapesEverythingThatWouldRestructureTheDocument) {
    std::string const hostile = "  \"a\" 'b' <c> & d\te\nf\rg\x01  ";
    auto root = XelCreateRoot();
    XelXMLElement* a = XelAddElement(*root, "a", 0);
    XelAddAttribute(*a, "v", hostile.c_str());
    XelAddText(*a, hostile);
    XelAddElement(*a, "sibling", 0);
    for (int format : {0, 1}) {
        std::string text = XelCreateXMLString(*root, format);
        XelParseResult result;
        auto back = XelParseXML(text.c_str(), &result);
        ASSERT_NE(back, nullptr) << text;
        XelXMLElement& b = *const_cast<XelXMLElement*>(child(*back, 0));
        EXPECT_EQ(XelFindAttribute(b, "v")->value, hostile) << text;
        EXPECT_EQ(firstText(b), hostile) << text;
        EXPECT_NE(child(b, 0), nullptr);
        EXPECT_EQ(child(b, 1), nullptr);
    }
}

TEST(XelWrite, AnElementNamedLikeAClearTagStaysAnElement) {
    auto root = XelParseXML("< PRE><x/></PRE>< Script>t</Script>", nullptr);
    ASSERT_NE(root, nullptr);
    std::string text = XelCreateXMLString(*root, 0);
    EXPECT_EQ(text, "<PRE ><x/></PRE><Script >t</Script>");
    auto back = XelParseXML(text.c_str(), nullptr);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(XelCreateXMLString(*back, 0), text);
}

TEST(XelPath, SegmentsMatchWholeNamesOnly) {
    auto root = XelParseXML("<r><program_args/><program><x/></program></r>", nullptr);
    ASSERT_NE(root, nullptr);
    XelXMLElement* program = XelFindElement(*root, "r/program");
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->name, "program");
    EXPECT_EQ(XelFindElement(*root, "r/program/x/"), child(*program, 0));
    EXPECT_EQ(XelFindElement(*root, "/r"), nullptr);
    EXPECT_EQ(XelFindElement(*root, "r/prog"), nullptr);
    XelXMLElement* made = XelCreateElements(*root, "r/new/deeper");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made, XelFindElement(*root, "r/new/deeper"));
}

}  // namespace
