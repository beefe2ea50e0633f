// The XML parser and writer of the option documents.
#include "options/xml/XelXML.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Turns option text into a tree of XelXMLElement nodes and such a tree back into text. XelParseXML
// makes a root and lets Parser move one cursor over the NUL-terminated text; the place where the
// cursor stops gives the reported line and column. The parser builds the tree through the same
// XelAdd functions that callers use. Writer walks the tree recursively into one string. Its
// escaping is the counterpart of decodeText and of the trimming in readText, so a change on one
// side needs its match on the other.
constexpr XelClearTag kClearTags[] = {
    {"<![CDATA[", "]]>"}, {"<PRE>", "</PRE>"}, {"<Script>", "</Script>"},
    {"<!--", "-->"},      {"<!DOCTYPE", ">"},  {nullptr, nullptr},
};
// Both pointers name rows by index, so they must follow when rows of the table are moved. Tags are
// compared by address, here and in the writer, not by their strings.
constexpr XelClearTag const* kCDataTag = &kClearTags[0];
constexpr XelClearTag const* kDoctypeTag = &kClearTags[4];

bool isSpace(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Bytes that end a name in a tag.
bool endsName(char c) noexcept {
    // NUL is in the set, so a name ends at the end of the text at the latest. "!" is not, so
    // "<!x>" gives the name "!x", which run has to turn away itself.
    return c == '\0' || isSpace(c) || c == '<' || c == '>' || c == '=' || c == '/' || c == '"' ||
           c == '\'' || c == '?';
}

// The first byte tells the length and each further byte carries six bits: 0x20AC takes the third
// branch and gives E2 82 AC. The caller must have ruled out surrogates and values above 0x10FFFF,
// as charReference does.
void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// A character reference "#65" or "#x41" (without "&" and ";"); 0 when it is
// not one of a character that a document may hold.
uint32_t charReference(char const* p, size_t n) noexcept {
    if (n < 2 || p[0] != '#') return 0;
    bool hex = p[1] == 'x';
    size_t i = hex ? 2 : 1;
    // "#x" without a digit is no reference.
    if (i == n) return 0;
    uint32_t cp = 0;
    for (; i < n; ++i) {
        char c = p[i];
        uint32_t d;
        if (c >= '0' && c <= '9')
            d = static_cast<uint32_t>(c - '0');
        else if (hex && c >= 'a' && c <= 'f')
            d = static_cast<uint32_t>(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F')
            d = static_cast<uint32_t>(c - 'A' + 10);
        else
            return 0;
        cp = cp * (hex ? 16 : 10) + d;
        // Tested after each digit, so cp is at most 0x10FFFF before the next step and the product
        // with 16 cannot overflow 32 bits.
        if (cp > 0x10FFFF) return 0;
    }
    // Surrogates have no UTF-8 form. As 0 stands for failure, "#0" is refused too and stays in the
    // text as written.
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
    return cp;
}

// Decodes the five predefined entities and character references; any other
// "&" is kept as it stands. Line ends become line feeds, as XML reads them;
// in attribute values every tab and line end then becomes a space.
std::string decodeText(char const* p, size_t n, bool attribute) {
    std::string out;
    // No step below writes more bytes than it reads, so n bytes are enough.
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        char c = p[i];
        if (c == '&') {
            size_t end = i + 1;
            // Allows names of up to ten bytes, enough for the eight of "#x10FFFF", so a stray "&"
            // does not search the whole text. Stopping at another "&" gives that one its own turn:
            // "a&b&lt;" becomes "a&b<".
            while (end < n && end - i <= 10 && p[end] != ';' && p[end] != '&')
                ++end;
            if (end < n && p[end] == ';') {
                char const* name = p + i + 1;
                size_t len = end - i - 1;
                static constexpr struct {
                    char const* name;
                    char value;
                } kEntities[] = {
                    {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
                bool done = false;
                for (auto const& e : kEntities) {
                    // The name ends at ";" and not at a NUL, hence the comparison by length first.
                    if (std::strlen(e.name) == len && std::memcmp(e.name, name, len) == 0) {
                        out += e.value;
                        done = true;
                        break;
                    }
                }
                if (!done) {
                    if (uint32_t cp = charReference(name, len)) {
                        appendUtf8(out, cp);
                        done = true;
                    }
                }
                if (done) {
                    // The loop's own step then passes the ";". Decoded output is not read again,
                    // so "&amp;lt;" yields "&lt;" and not "<".
                    i = end;
                    continue;
                }
            }
            out += c;
        } else if (c == '\r') {
            // Moves onto the line feed of a CR LF pair, so that the pair gives one character and
            // not two.
            if (i + 1 < n && p[i + 1] == '\n') ++i;
            out += attribute ? ' ' : '\n';
        } else if (attribute && (c == '\n' || c == '\t')) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

// Reads forward through a text it does not own, which must outlive it. Each read method starts at
// pos and leaves it behind what it took; after a failure pos is the place to report. Nothing
// resets pos or error, so an object serves for one run.
class Parser {
  public:
    explicit Parser(char const* t) : text(t), pos(t) {}

    // Parses the whole text into root; false with error set when it fails.
    bool run(XelXMLElement& root);

    char const* text;
    char const* pos;
    uint32_t error = 0;
    uint32_t openAtEnd = 0;  // elements still open where the text ended

  private:
    bool fail(uint32_t code) {
        error = code;
        return false;
    }
    void skipSpace() {
        while (isSpace(*pos))
            ++pos;
    }
    std::string readName() {
        char const* start = pos;
        while (!endsName(*pos))
            ++pos;
        return std::string(start, static_cast<size_t>(pos - start));
    }
    // The text from pos up to the next "<" (or the end), as a text node
    // without its leading and trailing whitespace; nothing when all blank.
    void readText(XelXMLElement& element);
    bool readClear(XelXMLElement& element, XelClearTag const* tag);
    // Reads attributes up to ">" or "/>" (or "?>" for a declaration). Sets
    // closed when the tag closed its element. Reaching the end of the text
    // is not an error: the element stays as read.
    bool readAttributes(XelXMLElement& element, bool& closed, bool& atEnd);
    bool readValue(XelAttribute& attribute, bool declaration);
};

void Parser::readText(XelXMLElement& element) {
    // Whitespace at the ends of a run is not part of its value (what the
    // writer must keep there it writes as references). A CDATA section is
    // text in XML: it joins the run around it verbatim.
    while (isSpace(*pos))
        ++pos;
    std::string value;
    // An empty CDATA section still makes a text node, with an empty value; the flag tells that
    // case from a run that held nothing.
    bool any = false;
    for (;;) {
        char const* start = pos;
        while (*pos && *pos != '<')
            ++pos;
        size_t openLength = std::strlen(kCDataTag->open);
        char const* close = nullptr;
        if (std::strncmp(pos, kCDataTag->open, openLength) == 0)
            close = std::strstr(pos + openLength, kCDataTag->close);
        char const* end = pos;
        // Blanks are cut from the last piece alone, because those before a CDATA section lie
        // inside the run: "a <![CDATA[b]]> c " becomes "a b c". The cut looks at the raw bytes, so
        // a trailing "&#32;" survives it.
        if (!close)
            while (end > start && isSpace(end[-1]))
                --end;
        if (end > start) {
            value += decodeText(start, static_cast<size_t>(end - start), false);
            any = true;
        }
        if (!close) break;  // an unclosed CDATA is reported as a clear section
        // Not passed through decodeText: "&lt;" inside a section stays four characters.
        value.append(pos + openLength, static_cast<size_t>(close - pos - openLength));
        any = true;
        pos = close + std::strlen(kCDataTag->close);
    }
    if (any) XelAddText(element, std::move(value));
}

// Expects pos on the open string of tag. Of CDATA just unclosed sections arrive here, as readText
// has taken the closed ones before run looks at the table. On failure pos stays right behind the
// open string, so the reported place is where the passage began and not the end of the text.
bool Parser::readClear(XelXMLElement& element, XelClearTag const* tag) {
    pos += std::strlen(tag->open);
    char const* start = pos;
    char const* close = nullptr;
    if (tag == kDoctypeTag) {
        // The internal subset in brackets may hold ">" of its own, and so
        // may quoted literals.
        char quote = 0;
        // In "<!DOCTYPE a [<!ENTITY b '>'>]>" the quotes hide the first ">", the bracket hides the
        // second, and the third closes the passage.
        int depth = 0;
        for (char const* p = start; *p; ++p) {
            if (quote) {
                if (*p == quote) quote = 0;
            } else if (*p == '"' || *p == '\'') {
                quote = *p;
            } else if (*p == '[') {
                ++depth;
            } else if (*p == ']') {
                // An unpaired "]" must not take depth below zero, or the closing ">" would no
                // longer be met at depth 0.
                if (depth) --depth;
            } else if (*p == '>' && depth == 0) {
                close = p;
                break;
            }
        }
    } else {
        close = std::strstr(start, tag->close);
    }
    if (!close) {
        pos = start;
        return fail(XelErrorUnmatchedEnd);
    }
    XelAddClear(element, std::string(start, static_cast<size_t>(close - start)), tag);
    pos = close + std::strlen(tag->close);
    return true;
}

// Expects pos behind the "=" and its blanks, and not at the end of the text; readAttributes
// handles that case before the call.
bool Parser::readValue(XelAttribute& attribute, bool declaration) {
    char const* start = pos;
    char const* end;
    if (*pos == '"' || *pos == '\'') {
        char quote = *pos++;
        start = pos;
        // Only the same quote ends the value, so the other quote, "<" and ">" may stand in it.
        char const* close = std::strchr(pos, quote);
        if (!close) {
            pos += std::strlen(pos);
            return fail(XelErrorUnmatchedQuote);
        }
        end = close;
        pos = close + 1;
    } else {
        // A "/" ends a bare value just when ">" follows: in "x=a/b/>" the value is "a/b".
        while (*pos && !isSpace(*pos) && *pos != '>' && *pos != '<' &&
               !(pos[0] == '/' && pos[1] == '>') &&
               !(declaration && pos[0] == '?' && pos[1] == '>'))
            ++pos;
        end = pos;
        if (start == end) {
            if (*pos) ++pos;
            return fail(XelErrorUnexpectedToken);
        }
    }
    // An empty quoted value leaves hasValue false, so it gives the same record as a name without
    // "=".
    if (end > start) {
        attribute.value = decodeText(start, static_cast<size_t>(end - start), true);
        attribute.hasValue = true;
    }
    return true;
}

// A true result has three meanings that the caller must tell apart: the tag stays open (both flags
// false), it closed its element, or the text ended inside it.
bool Parser::readAttributes(XelXMLElement& element, bool& closed, bool& atEnd) {
    bool declaration = element.declaration != 0;
    closed = false;
    atEnd = false;
    for (;;) {
        skipSpace();
        char c = *pos;
        if (c == '\0') {
            atEnd = true;
            return true;
        }
        // A declaration ends at "?>" alone. A plain ">" or "/>" in it falls through to the
        // unexpected-token error below.
        if (declaration && c == '?' && pos[1] == '>') {
            pos += 2;
            closed = true;
            return true;
        }
        if (c == '>' && !declaration) {
            ++pos;
            return true;
        }
        if (c == '/' && pos[1] == '>' && !declaration) {
            pos += 2;
            closed = true;
            return true;
        }
        // Text may end inside a tag without error, but not right after a "/".
        if (c == '/' && pos[1] == '\0') {
            ++pos;
            return fail(XelErrorInvalidTag);
        }
        // Blanks and the end of the text are dealt with above, so this catches bytes such as "="
        // or "<". Beyond it readName takes at least one byte, which keeps the loop moving.
        if (endsName(c)) {
            if (c == '"' || c == '\'') {
                // A quoted text where a name should stand; an unclosed one
                // is reported as such.
                if (!std::strchr(pos + 1, c)) {
                    pos += std::strlen(pos);
                    return fail(XelErrorUnmatchedQuote);
                }
            }
            ++pos;
            return fail(XelErrorUnexpectedToken);
        }
        std::string name = readName();
        // Added before its value is read, so an attribute cut off by the end of the text is kept
        // without one. A repeated name is added again; XelFindAttribute then returns the first.
        XelAttribute* attribute = XelAddAttribute(element, std::move(name), nullptr);
        skipSpace();
        if (*pos == '=') {
            ++pos;
            skipSpace();
            if (*pos == '\0') {
                atEnd = true;
                return true;
            }
            if (!readValue(*attribute, declaration)) return false;
        }
    }
}

// Does not recurse: a start tag makes its child current, an end tag goes back to the parent, and
// depth counts the elements between. Each pass takes the text before the next "<" and then the
// markup found there.
bool Parser::run(XelXMLElement& root) {
    XelXMLElement* current = &root;
    unsigned int depth = 0;
    for (;;) {
        readText(*current);
        if (*pos == '\0') {
            openAtEnd = depth;  // elements still open stay as read
            return true;
        }
        // pos is on "<".
        if (pos[1] == '\0') {
            ++pos;
            return fail(XelErrorInvalidTag);
        }
        XelClearTag const* tag = nullptr;
        // Must come before the element branch, where "<PRE>" and "<Script>" would pass as start
        // tags. The match is byte for byte, so "<pre>" makes an ordinary element.
        for (XelClearTag const* row = kClearTags; row->open; ++row) {
            if (std::strncmp(pos, row->open, std::strlen(row->open)) == 0) {
                tag = row;
                break;
            }
        }
        if (tag) {
            if (!readClear(*current, tag)) return false;
            continue;
        }
        if (pos[1] == '/') {
            pos += 2;
            skipSpace();
            std::string name = readName();
            if (name.empty()) {
                // Steps over the offending byte, but not over the terminating NUL, so pos stays
                // within the text.
                if (*pos) ++pos;
                return fail(XelErrorMissingEndName);
            }
            skipSpace();
            if (*pos != '>') {
                if (*pos) ++pos;
                return fail(XelErrorMissingEndName);
            }
            ++pos;
            // Every end tag must close the innermost open element.
            if (current == &root || name != current->name) return fail(XelErrorUnmatchedEnd);
            current = current->parent;
            --depth;
            continue;
        }
        bool declaration = pos[1] == '?';
        pos += declaration ? 2 : 1;
        skipSpace();
        std::string name = readName();
        // "<!" opens markup, never an element: one that is no clear section
        // of the table has no name.
        if (name.empty() || name[0] == '!') {
            if (*pos) ++pos;
            return fail(XelErrorMissingStartName);
        }
        // Tested before it is known whether the tag closes itself, so even "<x/>" inside 256 open
        // elements fails. The limit also bounds how deep Writer recurses on a parsed tree.
        if (depth >= XelMaxDepth) return fail(XelErrorTooDeep);
        XelXMLElement* child = XelAddElement(*current, std::move(name), declaration ? 1 : 0);
        bool closed = false;
        bool atEnd = false;
        if (!readAttributes(*child, closed, atEnd)) return false;
        if (atEnd) {
            // The element whose tag was cut off counts as open although it never became current:
            // "<a><b x" gives 2.
            openAtEnd = depth + 1;
            return true;
        }
        // A declaration never becomes current, since readAttributes closes it, meets the end of
        // the text or fails.
        if (!closed) {
            current = child;
            ++depth;
        }
    }
}

void countLinesAndColumns(char const* text, size_t count, XelParseResult& result) noexcept {
    result.line = 1;
    result.column = 1;
    for (size_t i = 0; i < count; ++i) {
        if (text[i] == '\n') {
            ++result.line;
            result.column = 1;
        } else {
            ++result.column;
        }
    }
}

// The writer. Level -1 is compact output; otherwise the element's lines
// start with level tabs.
class Writer {
  public:
    explicit Writer(bool indent) : indented(indent) {}
    void element(XelXMLElement const& element, int level);
    std::string out;

  private:
    // Compact output passes level -1, which would turn into a huge count; the test of indented has
    // to come first.
    void tabs(int level) {
        if (indented) out.append(static_cast<size_t>(level), '\t');
    }
    void lineEnd() {
        if (indented) out += '\n';
    }
    void escaped(std::string const& value, bool attribute);
    void content(XelXMLElement const& element, int level);
    bool indented;
};

// Writes the byte in decimal, a tab as "&#9;", which charReference reads back.
void appendReference(std::string& out, unsigned char c) {
    out += "&#";
    out += std::to_string(static_cast<unsigned int>(c));
    out += ';';
}

// Escapes every byte that would change the structure on reading back: the
// markup characters, the quote in attribute values, line ends and tabs that
// XML would normalise, and - in text - the whitespace at either end, which
// the reader trims.
void Writer::escaped(std::string const& value, bool attribute) {
    // These bound the part between the outer blanks. In a text of blanks alone they meet at its
    // end and every byte counts as edge, so two spaces become two "&#32;". For attributes the
    // range is the whole value.
    size_t first = 0;
    size_t last = value.size();
    if (!attribute) {
        while (first < last && isSpace(value[first]))
            ++first;
        while (last > first && isSpace(value[last - 1]))
            --last;
    }
    for (size_t i = 0; i < value.size(); ++i) {
        // As a signed char, the bytes of a UTF-8 sequence would be negative and pass for control
        // bytes below.
        unsigned char c = static_cast<unsigned char>(value[i]);
        bool edge = i < first || i >= last;
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                if (attribute)
                    out += "&quot;";
                else
                    out += '"';
                break;
            case '\t':
            case '\n':
                if (attribute || edge)
                    appendReference(out, c);
                else
                    out += static_cast<char>(c);
                break;
            case '\r':
                // The reader turns a raw carriage return into a line feed, so it needs a reference
                // inside text too.
                appendReference(out, c);
                break;
            case ' ':
                if (edge)
                    appendReference(out, c);
                else
                    out += ' ';
                break;
            default:
                // Other control bytes have no form in XML 1.0; the reference
                // keeps them for our own reader.
                if (c < 0x20)
                    appendReference(out, c);
                else
                    out += static_cast<char>(c);
        }
    }
}

void Writer::content(XelXMLElement const& element, int level) {
    // The nameless root adds no level, so its children start without tabs. The -1 of compact
    // output is handed down unchanged.
    int childLevel = element.hasName && level >= 0 ? level + 1 : level;
    for (XelNode const& node : element.nodes) {
        switch (node.kind) {
            case XelNodeText:
                if (!node.text->value.empty()) {
                    tabs(level);
                    escaped(node.text->value, false);
                    lineEnd();
                }
                break;
            case XelNodeClear: {
                XelClear const& clear = *node.clear;
                tabs(level);
                out += clear.tag->open;
                if (clear.tag == kCDataTag) {
                    // A "]]>" inside is split over two sections.
                    size_t start = 0;
                    // For "a]]>b" the first section gets "a]]" and the second ">b". Resuming at at
                    // + 2 leaves the ">" to the next section; the reader joins both again.
                    for (size_t at; (at = clear.value.find("]]>", start)) != std::string::npos;
                         start = at + 2) {
                        out.append(clear.value, start, at + 2 - start);
                        out += "]]><![CDATA[";
                    }
                    out.append(clear.value, start, std::string::npos);
                } else {
                    out += clear.value;
                }
                out += clear.tag->close;
                lineEnd();
                break;
            }
            case XelNodeElement:
                this->element(*node.element, childLevel);
                break;
            // Attributes end up here, as element has already put them into the start tag.
            default:
                break;
        }
    }
}

// A first pass writes the attributes, wherever they stand among the nodes, and learns whether
// there is anything else; content makes the second pass.
void Writer::element(XelXMLElement const& element, int level) {
    if (!element.hasName || element.name.empty()) {
        content(element, level);
        return;
    }
    tabs(level);
    out += element.declaration ? "<?" : "<";
    out += element.name;
    bool hasContent = false;
    for (XelNode const& node : element.nodes) {
        if (node.kind == XelNodeAttribute) {
            XelAttribute const& a = *node.attribute;
            if (a.name.empty()) continue;
            out += ' ';
            out += a.name;
            out += "=\"";
            // Without a value the output is an empty pair of quotes, which the reader again takes
            // as no value.
            if (a.hasValue) escaped(a.value, true);
            out += '"';
        } else if (node.kind != XelNodeEmpty) {
            hasContent = true;
        }
    }
    if (element.declaration) {
        // A declaration has no content of its own.
        out += "?>";
        lineEnd();
        return;
    }
    if (!hasContent) {
        out += "/>";
        lineEnd();
        return;
    }
    // "<PRE>" and "<Script>" would read back as clear sections.
    bool const likeClearTag =
        std::none_of(element.nodes.begin(), element.nodes.end(),
                     [](XelNode const& n) { return n.kind == XelNodeAttribute; }) &&
        (element.name == "PRE" || element.name == "Script");
    // The space keeps the tag from matching its row in the table, and readAttributes skips it when
    // reading.
    out += likeClearTag ? " >" : ">";
    lineEnd();
    content(element, level);
    tabs(level);
    out += "</";
    out += element.name;
    out += '>';
    lineEnd();
}

// The reference holds until the next append to the same element, which may move the nodes. Callers
// make their record first, so a failed allocation leaves no node whose kind has no record.
XelNode& appendNode(XelXMLElement& element, XelNodeKind kind) {
    XelNode& node = element.nodes.emplace_back();
    node.kind = kind;
    return node;
}

}  // namespace

XelClearTag const* XelGetClearTags() noexcept {
    return kClearTags;
}

// The code is the index, so the texts must keep the order of XelError. Codes past the table give
// "Unknown".
char const* XelGetError(uint32_t code) noexcept {
    static constexpr char const* kTexts[] = {
        "No error",
        "No XML data",
        "First token not start tag",
        "Missing start tag name",
        "Missing end tag name",
        "Unmatched quote",
        "Unmatched end tag",
        "Unexpected token found",
        "Invalid tag found",
        "No elements found",
        "Elements nested too deeply",
    };
    return code < sizeof kTexts / sizeof kTexts[0] ? kTexts[code] : "Unknown";
}

std::unique_ptr<XelXMLElement> XelParseXML(char const* text, XelParseResult* result) {
    if (!text) {
        if (result) *result = {XelErrorNoData, 0, 0};
        return nullptr;
    }
    auto root = XelCreateRoot();
    Parser parser(text);
    bool ok = parser.run(*root);
    if (result) {
        *result = {};
        result->error = parser.error;
        result->openElements = parser.openAtEnd;
        // Text that ends with open elements is no failure: error stays 0 and the tree is returned,
        // so a caller that needs a whole document must look at openElements. In a parse without
        // either, line and column stay 0.
        if (!ok || parser.openAtEnd)
            countLinesAndColumns(text, static_cast<size_t>(parser.pos - text), *result);
    }
    if (!ok) return nullptr;
    return root;
}

std::string XelCreateXMLString(XelXMLElement const& element, int format) {
    Writer writer(format != 0);
    writer.element(element, format != 0 ? 0 : -1);
    // A member is not moved implicitly on return, so without std::move the whole text would be
    // copied.
    return std::move(writer.out);
}

std::unique_ptr<XelXMLElement> XelCreateRoot() {
    return std::make_unique<XelXMLElement>();
}

namespace {
// The next segment of path (up to "/" or the end) and where the rest starts.
XelXMLElement* findChild(XelXMLElement& element, char const* segment, size_t length) {
    for (XelNode& node : element.nodes) {
        if (node.kind != XelNodeElement) continue;
        std::string const& name = node.element->name;
        if (node.element->hasName && name.size() == length &&
            std::memcmp(name.data(), segment, length) == 0)
            return node.element.get();
    }
    return nullptr;
}

// Goes down one segment at a time. With create, "a/b" below an element that has "a" adds just "b".
// A null or empty path, or one that begins with "/", gives null in both modes.
XelXMLElement* walkPath(XelXMLElement& element, char const* path, bool create) {
    if (!path || *path == '/' || *path == '\0') return nullptr;
    XelXMLElement* at = &element;
    while (*path) {
        char const* slash = std::strchr(path, '/');
        size_t length = slash ? static_cast<size_t>(slash - path) : std::strlen(path);
        if (length == 0) return create ? at : nullptr;  // "a//b" stops at the empty segment
        XelXMLElement* child = findChild(*at, path, length);
        if (!child) {
            if (!create) return nullptr;
            child = XelAddElement(*at, std::string(path, length), 0);
        }
        at = child;
        path += length;
        // A trailing "/" is skipped as well, so "a/b/" names the same element as "a/b".
        if (*path == '/') ++path;
    }
    return at;
}
}  // namespace

XelXMLElement* XelFindElement(XelXMLElement& element, char const* path) {
    return walkPath(element, path, false);
}

XelXMLElement* XelCreateElements(XelXMLElement& element, char const* path) {
    return walkPath(element, path, true);
}

XelAttribute* XelFindAttribute(XelXMLElement& element, char const* name) {
    if (!name) return nullptr;
    for (XelNode& node : element.nodes)
        if (node.kind == XelNodeAttribute && node.attribute->name == name)
            return node.attribute.get();
    return nullptr;
}

// The child keeps a plain pointer to its parent, which run follows at an end tag; the parent owns
// the child, so it must stay at its address while the tree lives.
XelXMLElement* XelAddElement(XelXMLElement& parent, std::string name, uint16_t declaration) {
    auto child = std::make_unique<XelXMLElement>();
    child->name = std::move(name);
    child->hasName = true;
    child->declaration = declaration;
    child->parent = &parent;
    XelNode& node = appendNode(parent, XelNodeElement);
    node.element = std::move(child);
    return node.element.get();
}

// Null leaves the attribute without a value, while "" sets hasValue with an empty one; both are
// written as empty quotes.
XelAttribute* XelAddAttribute(XelXMLElement& element, std::string name, char const* value) {
    auto attribute = std::make_unique<XelAttribute>();
    attribute->name = std::move(name);
    if (value) {
        attribute->value = value;
        attribute->hasValue = true;
    }
    XelNode& node = appendNode(element, XelNodeAttribute);
    node.attribute = std::move(attribute);
    return node.attribute.get();
}

// The value is plain text: escaping happens on writing, so callers must not escape it themselves.
XelText* XelAddText(XelXMLElement& element, std::string value) {
    auto text = std::make_unique<XelText>();
    text->value = std::move(value);
    XelNode& node = appendNode(element, XelNodeText);
    node.text = std::move(text);
    return node.text.get();
}

// Keeps the tag pointer and not its strings, so the row must outlive the node. A null tag means
// CDATA.
XelClear* XelAddClear(XelXMLElement& element, std::string value, XelClearTag const* tag) {
    auto clear = std::make_unique<XelClear>();
    clear->tag = tag ? tag : kCDataTag;
    clear->value = std::move(value);
    XelNode& node = appendNode(element, XelNodeClear);
    node.clear = std::move(clear);
    return node.clear.get();
}

// Parsing never yields such a node: a section written from it comes back as text.
XelClear* XelAddCData(XelXMLElement& element, std::string value) {
    return XelAddClear(element, std::move(value), kCDataTag);
}
