#pragma once
// The small XML library beneath every option document: a byte-level node
// tree, the parser that builds one from text and the writer that turns one
// back into text. Text is UTF-8 to the layers above; the library decodes the
// five predefined entities and numeric character references on input and
// escapes what would restructure the document on output, and expands
// nothing else (no DTD, no external entity). Failures are error codes.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum XelNodeKind : uint32_t {
    XelNodeEmpty = 0,
    XelNodeAttribute = 1,
    XelNodeElement = 2,
    XelNodeText = 3,
    XelNodeClear = 4,
};

enum XelError : uint32_t {
    XelErrorNone = 0,
    XelErrorNoData = 1,
    XelErrorFirstToken = 2,
    XelErrorMissingStartName = 3,
    XelErrorMissingEndName = 4,
    XelErrorUnmatchedQuote = 5,
    XelErrorUnmatchedEnd = 6,
    XelErrorUnexpectedToken = 7,
    XelErrorInvalidTag = 8,
    XelErrorNoElements = 9,
    XelErrorTooDeep = 10,
};

// Elements may nest this deep below the document root; one more is error 10.
constexpr unsigned int XelMaxDepth = 256;

// A passage kept verbatim: its open and close strings.
struct XelClearTag {
    char const* open;
    char const* close;
};

struct XelAttribute {
    std::string name;
    std::string value;
    bool hasValue = false;  // false: an attribute without value
};

struct XelText {
    std::string value;  // empty: writes nothing
};

struct XelClear {
    XelClearTag const* tag = nullptr;  // a row of the clear-tag table
    std::string value;
};

struct XelXMLElement;

// One node of an element: exactly the record of its kind is set (none for
// an empty node). Records are held by pointer so that growing the array
// never moves them.
struct XelNode {
    XelNodeKind kind = XelNodeEmpty;
    std::unique_ptr<XelAttribute> attribute;
    std::unique_ptr<XelXMLElement> element;
    std::unique_ptr<XelText> text;
    std::unique_ptr<XelClear> clear;
};

// An element, or the document root (no name, no parent). Attributes, text,
// clear sections and child elements share the node array in document order.
struct XelXMLElement {
    std::string name;
    bool hasName = false;
    uint16_t declaration = 0;  // opened with "<?"
    std::vector<XelNode> nodes;
    XelXMLElement* parent = nullptr;
};

struct XelParseResult {
    uint32_t error = 0;
    uint32_t line = 0;
    uint32_t column = 0;
    // Elements the text left open at its end (read as far as they went):
    // line and column then tell where the text ended.
    uint32_t openElements = 0;
};

// The clear-tag table, ended by a row of two nulls.
XelClearTag const* XelGetClearTags() noexcept;
char const* XelGetError(uint32_t code) noexcept;

// The root of a new tree, or null when the text does not parse (result, when
// given, then holds the code and the line and column where it stopped). A
// null text is error 1. Out of memory is reported as std::bad_alloc.
std::unique_ptr<XelXMLElement> XelParseXML(char const* text, XelParseResult* result);
// The text of the element and its subtree: compact for format 0, else
// indented with tabs from level 0.
std::string XelCreateXMLString(XelXMLElement const& element, int format);

std::unique_ptr<XelXMLElement> XelCreateRoot();
// The element a path of "/"-separated segments names: each segment picks the
// first child element whose name equals it exactly. Null when none.
XelXMLElement* XelFindElement(XelXMLElement& element, char const* path);
// As XelFindElement, appending each missing element on the way.
XelXMLElement* XelCreateElements(XelXMLElement& element, char const* path);
XelAttribute* XelFindAttribute(XelXMLElement& element, char const* name);
XelXMLElement* XelAddElement(XelXMLElement& parent, std::string name, uint16_t declaration);
XelAttribute* XelAddAttribute(XelXMLElement& element, std::string name, char const* value);
XelText* XelAddText(XelXMLElement& element, std::string value);
XelClear* XelAddClear(XelXMLElement& element, std::string value, XelClearTag const* tag);
XelClear* XelAddCData(XelXMLElement& element, std::string value);
