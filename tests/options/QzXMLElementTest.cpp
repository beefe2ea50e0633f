// The element tree: lookups by exact name, attribute and text editing, save
// into short buffers, deep copies, and wrappers that outlive their document
// or the element they wrap.
#include <gtest/gtest.h>

#include <string>

#include "foundation/object/QzException.h"
#include "options/xml/QzXMLElement.h"

namespace {

// Calls save twice: once with no buffer to learn the length, then into a string of exactly that
// size. The length counts the terminating null, so the last resize drops it: 11 bytes leave 10
// characters. A length of 0 has to return early, because n - 1 would wrap round to a huge size.
std::string saved(QzXMLElement* element, unsigned int format = 0) {
    unsigned int n = element->save(nullptr, 0, format);
    if (n == 0) return {};
    std::string text(n, '\0');
    EXPECT_EQ(element->save(text.data(), n, format), n);
    text.resize(n - 1);
    return text;
}

TEST(XMLDocument, NullTextIsEmptyAndBadTextGivesNothing) {
    QzPtr<QzXMLElement> empty = qzCreateXMLDocument(nullptr);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->getElementCount(), 0u);
    // The document root is an element without a name, here also without children, so there is
    // nothing to write and the length is 0, not 1 for a lone terminator.
    EXPECT_EQ(empty->getName(), nullptr);
    EXPECT_EQ(empty->save(nullptr, 0, 0), 0u);
    XelParseResult result;
    EXPECT_FALSE(qzCreateXMLDocument("<a b=\"x></a>", &result));
    EXPECT_EQ(result.error, XelErrorUnmatchedQuote);
}

TEST(XMLElement, AttributesReplaceInPlaceAndReadAsNumbers) {
    QzPtr<QzXMLElement> doc = qzCreateXMLDocument(nullptr);
    QzPtr<QzXMLElement> e = doc->addElement("e", false);
    e->addAttribute("a", "1");
    e->addAttribute("b", "2");
    // The second "a" changes the value where the first one stands; the saved order stays a, b.
    e->addAttribute("a", "3");
    // A null value and an empty one are written alike, but the null one still reads back as null.
    // The null name below adds nothing, which leaves four attributes.
    e->addAttribute("n", nullptr);
    e->addAttribute("empty", "");
    e->addAttribute(nullptr, "x");
    EXPECT_EQ(saved(e.get()), "<e a=\"3\" b=\"2\" n=\"\" empty=\"\"/>");
    EXPECT_EQ(e->getAttributeCount(), 4u);
    EXPECT_STREQ(e->getAttribute(1)->getName(), "b");
    EXPECT_FALSE(e->getAttribute(4));
    EXPECT_EQ(e->getAttributeValue("n"), nullptr);
    // The last argument is the base to write in. Reading takes no base, so the written text alone
    // has to tell 31 in hexadecimal from 15 in octal.
    e->addAttributeUINT32("h", 31, 16);
    e->addAttributeUINT32("o", 15, 8);
    e->addAttributeUINT32("d", 7, 10);
    EXPECT_EQ(e->getAttributeUINT32("h", 0), 31u);
    EXPECT_EQ(e->getAttributeUINT32("o", 0), 15u);
    EXPECT_EQ(e->getAttributeUINT32("d", 0), 7u);
    // 4294967296 is 2^32, one more than 32 bits hold. It must read as the default and not wrap to
    // 0, just as -5 must not become a large positive number.
    e->addAttribute("big", "4294967296");
    e->addAttribute("neg", "-5");
    for (char const* name : {"missing", "n", "empty", "big", "neg"})
        EXPECT_EQ(e->getAttributeUINT32(name, 9), 9u) << name;
    EXPECT_TRUE(e->removeAttribute("a"));
    EXPECT_FALSE(e->removeAttribute("a"));
    EXPECT_FALSE(e->findAttribute("a"));
    // Indexes close up after a removal: "b" moves from 1 to 0.
    EXPECT_STREQ(e->getAttribute(0)->getName(), "b");
}

TEST(XMLElement, LookupsAreByExactName) {
    // The longer name program_args stands before program, so a lookup that compared only the
    // beginning would return the wrong element. "velbor" tests the same against velborc.
    QzPtr<QzXMLElement> doc =
        qzCreateXMLDocument("<r><program_args v=\"1\"/><program v=\"2\"/><velborc/></r>");
    ASSERT_TRUE(doc);
    QzPtr<QzXMLElement> found = doc->findElement("r/program");
    ASSERT_TRUE(found);
    EXPECT_STREQ(found->getAttributeValue("v"), "2");
    EXPECT_FALSE(doc->findElement("r/velbor"));
    QzPtr<QzXMLElement> r = doc->findElement("r");
    // With true an element of that name is returned if there is one, seen by its v of 2; with
    // false another is added regardless, which makes four children.
    EXPECT_STREQ(r->addElement("program", true)->getAttributeValue("v"), "2");
    r->addElement("program", false);
    EXPECT_EQ(r->getElementCount(), 4u);
    // One call removes both elements called program, going from four to two, so the second call
    // finds none and returns false.
    EXPECT_TRUE(r->removeElement("program"));
    EXPECT_EQ(r->getElementCount(), 2u);
    EXPECT_FALSE(r->removeElement("program"));
    EXPECT_FALSE(r->findElement(nullptr));
    EXPECT_FALSE(r->addElement(nullptr, true));
    EXPECT_STREQ(r->getElement(1)->getName(), "velborc");
    EXPECT_FALSE(r->getElement(2));
}

TEST(XMLElement, RemoveElementTakesDirectChildrenOnly) {
    QzPtr<QzXMLElement> doc = qzCreateXMLDocument("<r><x/><y><x/></y><x/></r>");
    QzPtr<QzXMLElement> r = doc->findElement("r");
    EXPECT_TRUE(r->removeElement("x"));
    EXPECT_EQ(saved(r.get()), "<r><y><x/></y></r>");
}

TEST(XMLElement, SetTextReplacesTheFirstTextNode) {
    QzPtr<QzXMLElement> doc = qzCreateXMLDocument("<a/><b>one<c/>two</b>");
    QzPtr<QzXMLElement> a = doc->findElement("a");
    // Empty text on an element without any leaves it self-closed in the output.
    a->setText("");
    EXPECT_EQ(saved(a.get()), "<a/>");
    a->setText("new");
    EXPECT_STREQ(a->getText(), "new");
    QzPtr<QzXMLElement> b = doc->findElement("b");
    // Null empties only the first text node. getText then gives an empty string and does not move
    // on to "two", which is still there behind c.
    b->setText(nullptr);
    EXPECT_STREQ(b->getText(), "");
    EXPECT_EQ(saved(b.get()), "<b><c/>two</b>");
}

TEST(XMLElement, SaveIntoShortBuffersCutsAndReportsTheLength) {
    QzPtr<QzXMLElement> doc = qzCreateXMLDocument("<a b=\"1\"/>");
    unsigned int n = doc->save(nullptr, 0, 0);
    EXPECT_EQ(n, 11u);
    char buffer[16] = "xxxxxxxxxxxxxxx";
    // Ten bytes take nine characters and the terminator, but the result is still the full 11, so a
    // caller sees the cut by comparing it with the buffer size. The x filling would show up in the
    // comparison if the terminator were not written.
    EXPECT_EQ(doc->save(buffer, n - 1, 0), n);
    EXPECT_STREQ(buffer, "<a b=\"1\"/");
    EXPECT_EQ(saved(doc.get(), 1), "<a b=\"1\"/>\n");
}

TEST(XMLElement, AppendCopiesDeeplyWithoutClearSections) {
    QzPtr<QzXMLElement> source =
        qzCreateXMLDocument("<s k=\"v\">text<!--c--><n a=\"1\"><m/></n></s>");
    QzPtr<QzXMLElement> target = qzCreateXMLDocument("<t/>");
    QzPtr<QzXMLElement> t = target->findElement("t");
    // Text, attributes and nested elements are copied under t; the XML comment is left behind.
    t->append(source->findElement("s").get());
    source = nullptr;  // the copy shares nothing with the source
    EXPECT_EQ(saved(t.get()), "<t><s k=\"v\">text<n a=\"1\"><m/></n></s></t>");
    EXPECT_THROW(t->append(nullptr), QzException);
    QzPtr<QzXMLElement> root = qzCreateXMLDocument(nullptr);
    try {
        t->append(root.get());
        FAIL() << "a root has no name";
    } catch (QzException const& e) {
        EXPECT_EQ(e.code, QzErr::MissingObject);
    }
}

TEST(XMLElement, WrappersKeepTheirDocumentAlive) {
    QzPtr<QzXMLElement> element;
    QzPtr<QzXMLAttribute> attribute;
    {
        QzPtr<QzXMLElement> doc = qzCreateXMLDocument("<a k=\"v\"><b/></a>");
        element = doc->findElement("a/b");
        attribute = doc->findElement("a")->findAttribute("k");
    }
    // The document has no other holder now; writing through the wrappers
    // must reach live nodes (the sanitizer run proves it).
    element->addAttribute("x", "y");
    EXPECT_STREQ(element->getAttributeValue("x"), "y");
    EXPECT_STREQ(attribute->getValue(), "v");
    // Going upwards works too, so a wrapper keeps the whole tree and not just its own node.
    EXPECT_STREQ(element->getParent()->getName(), "a");
}

TEST(XMLElement, WrappersIntoRemovedOrClearedElementsStayUsable) {
    QzPtr<QzXMLElement> doc = qzCreateXMLDocument("<r><a k=\"v\"><b/></a><c/></r>");
    QzPtr<QzXMLElement> r = doc->findElement("r");
    QzPtr<QzXMLElement> a = doc->findElement("r/a");
    QzPtr<QzXMLElement> b = doc->findElement("r/a/b");
    QzPtr<QzXMLAttribute> k = a->findAttribute("k");
    // A second wrapper of the same node. remove() empties only the wrapper it is called on, so
    // this one can still be written through afterwards.
    QzPtr<QzXMLElement> other = doc->findElement("r/a");
    a->remove();
    EXPECT_EQ(a->getName(), nullptr);
    EXPECT_EQ(a->getText(), nullptr);
    EXPECT_THROW(a->addAttribute("z", "1"), QzException);
    // Another wrapper of the removed element and one below it write into the
    // detached subtree, never into freed memory, and not into the document.
    other->addAttribute("z", "1");
    b->setText("t");
    EXPECT_STREQ(k->getValue(), "v");
    EXPECT_EQ(saved(r.get()), "<r><c/></r>");
    QzPtr<QzXMLElement> c = doc->findElement("r/c");
    // clear() leaves r in place without a name: it is still the document's one child, yet nothing
    // is written for it. That is why the save below gives 0 while the count is 1.
    r->clear();
    EXPECT_EQ(r->getName(), nullptr);
    c->addAttribute("after", "clear");
    EXPECT_EQ(doc->save(nullptr, 0, 0), 0u);
    doc->remove();  // a root stays as it is
    EXPECT_EQ(doc->getElementCount(), 1u);
    EXPECT_FALSE(r->getParent()->getParent());
}

}  // namespace
