// The counted wrappers of the element tree.
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "options/xml/QzXMLElement.h"
#include "options/xml/XMLValueCodecs.h"

namespace {

// Owns a parsed tree and, until it goes, every node removed from it.
class XMLDocument final : public QzImplements<QzObject> {
  public:
    void* getInterface(unsigned int) override { return nullptr; }
    static QzPtr<XMLDocument> create(std::unique_ptr<XelXMLElement> root) {
        QzPtr<XMLDocument> document(new XMLDocument);
        document->root = std::move(root);
        return document;
    }
    // Takes a node's record out of the tree, keeping it alive.
    void retire(XelNode& node) {
        if (node.element) {
            // Without a parent the detached element looks like a root: getParent answers null and
            // a second remove does nothing.
            node.element->parent = nullptr;
            removedElements.push_back(std::move(node.element));
        }
        if (node.attribute) removedAttributes.push_back(std::move(node.attribute));
        node.text.reset();
        node.clear.reset();
        node.kind = XelNodeEmpty;
    }
    // Wrappers refer to the document but the document never refers to wrappers, so the counted
    // references form no cycle.
    std::unique_ptr<XelXMLElement> root;

  private:
    XMLDocument() = default;
    ~XMLDocument() override = default;
    // Grows with every removal and shrinks only when the document goes, so long editing of one
    // document keeps all its removed records in memory.
    std::vector<std::unique_ptr<XelXMLElement>> removedElements;
    std::vector<std::unique_ptr<XelAttribute>> removedAttributes;
};

class XMLAttribute final : public QzImplements<QzXMLAttribute> {
  public:
    XMLAttribute(QzPtr<XMLDocument> doc, XelAttribute* a)
        : document(std::move(doc)), attribute(a) {}
    void* getInterface(unsigned int) override { return nullptr; }
    char const* getName() override { return attribute->name.c_str(); }
    char const* getValue() override {
        // Separates an attribute without value, which gives null, from one whose value is the
        // empty string.
        return attribute->hasValue ? attribute->value.c_str() : nullptr;
    }

  private:
    ~XMLAttribute() override = default;
    QzPtr<XMLDocument> document;
    // Borrowed from the tree; the document reference beside it keeps the record alive, even after
    // the attribute is removed from its element.
    XelAttribute* attribute;
};

QzPtr<QzXMLAttribute> wrapAttribute(QzPtr<XMLDocument> const& document, XelAttribute* attribute) {
    if (!attribute) return {};
    return QzPtr<QzXMLAttribute>(new XMLAttribute(document, attribute));
}

class XMLElement final : public QzImplements<QzXMLElement> {
  public:
    XMLElement(QzPtr<XMLDocument> doc, XelXMLElement* e) : document(std::move(doc)), node(e) {}
    void* getInterface(unsigned int) override { return nullptr; }

    // Answers null for a removed element where most other methods throw through live().
    char const* getName() override { return node && node->hasName ? node->name.c_str() : nullptr; }
    char const* getText() override {
        if (!node) return nullptr;
        for (XelNode& n : node->nodes)
            if (n.kind == XelNodeText) return n.text->value.c_str();
        return nullptr;
    }
    void setText(char const* text) override {
        XelXMLElement& e = live();
        // Only the first text node is changed; further text nodes between child elements stay as
        // they are.
        for (XelNode& n : e.nodes) {
            if (n.kind == XelNodeText) {
                n.text->value = text ? text : "";
                return;
            }
        }
        if (text && *text) guarded([&] { XelAddText(e, text); });
    }
    QzPtr<QzXMLElement> getParent() override { return wrap(live().parent); }
    // The element keeps its place in its parent and only loses its contents and name. The nodes
    // are retired before the vector is emptied, since wrappers of children and attributes may
    // still be in use.
    void clear() override {
        XelXMLElement& e = live();
        for (XelNode& n : e.nodes)
            document->retire(n);
        e.nodes.clear();
        e.name.clear();
        e.hasName = false;
    }
    void addAttribute(char const* name, char const* value, unsigned int) override {
        XelXMLElement& e = live();
        if (!name) return;
        // Changing the record in place keeps the attribute's position and lets existing wrappers
        // of it see the new value.
        if (XelAttribute* a = XelFindAttribute(e, name)) {
            a->hasValue = value != nullptr;
            a->value = value ? value : "";
            return;
        }
        guarded([&] { XelAddAttribute(e, name, value); });
    }
    void addAttributeUINT32(char const* name, unsigned int value, int base,
                            unsigned int growBy) override {
        // The longest digits are octal: 4294967295 is 37777777777, 11 characters, which leaves
        // five bytes of the buffer over, including one for the NUL.
        char text[16];
        qzWriteUINT32(text, value, base);
        addAttribute(name, text, growBy);
    }
    bool removeAttribute(char const* name) override {
        XelXMLElement& e = live();
        if (!name) return false;
        for (size_t i = 0; i < e.nodes.size(); ++i) {
            if (e.nodes[i].kind == XelNodeAttribute && e.nodes[i].attribute->name == name) {
                // Retiring must come before the erase, which would otherwise destroy the attribute
                // record with its slot. Only the first attribute of that name goes.
                document->retire(e.nodes[i]);
                e.nodes.erase(e.nodes.begin() + static_cast<std::ptrdiff_t>(i));
                return true;
            }
        }
        return false;
    }
    QzPtr<QzXMLAttribute> findAttribute(char const* name) override {
        return wrapAttribute(document, XelFindAttribute(live(), name));
    }
    char const* getAttributeValue(char const* name) override {
        XelAttribute* a = XelFindAttribute(live(), name);
        return a && a->hasValue ? a->value.c_str() : nullptr;
    }
    unsigned int getAttributeUINT32(char const* name, unsigned int defaultValue) override {
        unsigned int value = defaultValue;
        char const* text = getAttributeValue(name);
        if (text && qzReadUINT32(text, value)) return value;
        // The default is returned by name, so nothing a failed read may have left in value reaches
        // the caller.
        return defaultValue;
    }
    unsigned int getAttributeCount() override { return count(XelNodeAttribute); }
    QzPtr<QzXMLAttribute> getAttribute(unsigned int index) override {
        XelNode* n = nth(XelNodeAttribute, index);
        return wrapAttribute(document, n ? n->attribute.get() : nullptr);
    }
    QzPtr<QzXMLElement> addElement(char const* name, bool find) override {
        XelXMLElement& e = live();
        if (!name) return {};
        // Without find a second child of the same name is simply added, which is how the record
        // lists get their repeated elements.
        if (find)
            if (XelXMLElement* found = XelFindElement(e, name)) return wrap(found);
        XelXMLElement* child = nullptr;
        guarded([&] { child = XelAddElement(e, name, 0); });
        return wrap(child);
    }
    bool removeElement(char const* name) override {
        XelXMLElement& e = live();
        if (!name) return false;
        bool removed = false;
        // The index advances only when nothing was erased, because an erase moves the next node
        // into slot i. Stepping on regardless would miss the second of two adjacent matches.
        for (size_t i = 0; i < e.nodes.size();) {
            XelNode& n = e.nodes[i];
            if (n.kind == XelNodeElement && n.element->hasName && n.element->name == name) {
                document->retire(n);
                e.nodes.erase(e.nodes.begin() + static_cast<std::ptrdiff_t>(i));
                removed = true;
            } else {
                ++i;
            }
        }
        return removed;
    }
    QzPtr<QzXMLElement> findElement(char const* path) override {
        XelXMLElement& e = live();
        return path ? wrap(XelFindElement(e, path)) : QzPtr<QzXMLElement>();
    }
    unsigned int getElementCount() override { return count(XelNodeElement); }
    QzPtr<QzXMLElement> getElement(unsigned int index) override {
        XelNode* n = nth(XelNodeElement, index);
        return wrap(n ? n->element.get() : nullptr);
    }
    unsigned int save(void* buffer, unsigned int size, unsigned int format) override {
        std::string text;
        try {
            text = XelCreateXMLString(live(), static_cast<int>(format));
        } catch (std::bad_alloc const&) {
            return 0;
        }
        // The result is length + 1 in 32 bits, so a text of 0xFFFFFFFF bytes would wrap round to
        // 0; such sizes are refused here.
        if (text.size() >= 0xFFFFFFFFu) return 0;
        auto length = static_cast<unsigned int>(text.size());
        if (!buffer || size == 0) return length ? length + 1 : 0;
        // A short buffer gets a cut text but the full size as answer: 10 bytes into a buffer of 4
        // copy 3 bytes and a NUL and return 11. A caller sees the cut by comparing the answer with
        // its buffer size.
        unsigned int copy = length < size ? length : size - 1;
        std::memcpy(buffer, text.data(), copy);
        static_cast<char*>(buffer)[copy] = '\0';
        return length ? length + 1 : 0;
    }
    void append(QzXMLElement* other) override {
        if (!other) throw QzException(QzErr::InvalidArgument);
        QzPtr<QzXMLElement> child = addElement(other->getName(), false);
        // addElement gives null for a null name, so a document root, which has none, cannot be
        // appended this way; its contents can be copied with appendChildren.
        if (!child) throw QzException(QzErr::MissingObject);
        child->appendChildren(other);
    }
    // Merges into what is already here: the first text is replaced, attributes of the same name
    // are overwritten, and child elements are added as new ones even beside children of the same
    // name. It calls itself once per nesting level. If it throws midway, what was copied by then
    // stays.
    void appendChildren(QzXMLElement* other) override {
        if (!other) throw QzException(QzErr::InvalidArgument);
        live();
        setText(other->getText());
        for (unsigned int i = 0, n = other->getAttributeCount(); i < n; ++i) {
            QzPtr<QzXMLAttribute> a = other->getAttribute(i);
            if (!a) throw QzException(QzErr::MissingObject);
            addAttribute(a->getName(), a->getValue(), 1);
        }
        for (unsigned int i = 0, n = other->getElementCount(); i < n; ++i) {
            QzPtr<QzXMLElement> source = other->getElement(i);
            if (!source) throw QzException(QzErr::MissingObject);
            QzPtr<QzXMLElement> child = addElement(source->getName(), false);
            if (!child) throw QzException(QzErr::MissingObject);
            child->appendChildren(source.get());
        }
    }
    void remove() override {
        XelXMLElement& e = live();
        XelXMLElement* parent = e.parent;
        if (!parent) return;
        for (size_t i = 0; i < parent->nodes.size(); ++i) {
            // The parent's slot is found by address, not by name, so among siblings of one name
            // exactly this element goes.
            if (parent->nodes[i].kind == XelNodeElement && parent->nodes[i].element.get() == &e) {
                document->retire(parent->nodes[i]);
                parent->nodes.erase(parent->nodes.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
        // Only this wrapper lets go. Other wrappers of the same element still reach it, now
        // detached and held by the document.
        node = nullptr;
    }

  private:
    ~XMLElement() override = default;

    // The element; a wrapper whose element was removed throws 102.
    XelXMLElement& live() const {
        if (!node) throw QzException(QzErr::MissingObject);
        return *node;
    }
    template <class F>
    static void guarded(F const& f) {
        try {
            f();
        } catch (std::bad_alloc const&) {
            throw QzException(QzErr::OutOfMemory);
        }
    }
    // Makes a new wrapper on every call, so two wrappers of one element have different addresses
    // and comparing them does not show whether the element is the same.
    QzPtr<QzXMLElement> wrap(XelXMLElement* e) const {
        if (!e) return {};
        return QzPtr<QzXMLElement>(new XMLElement(document, e));
    }
    unsigned int count(XelNodeKind kind) const {
        // A removed element counts as empty here, while nth throws for it, so a loop bounded by
        // the count ends before it asks for a node.
        if (!node) return 0;
        unsigned int n = 0;
        for (XelNode const& x : node->nodes)
            if (x.kind == kind) ++n;
        return n;
    }
    XelNode* nth(XelNodeKind kind, unsigned int index) const {
        for (XelNode& x : live().nodes)
            if (x.kind == kind && index-- == 0) return &x;
        return nullptr;
    }

    QzPtr<XMLDocument> document;
    // Borrowed from the document and null once this wrapper has removed its element; every access
    // goes through live() or a null check.
    XelXMLElement* node;
};

}  // namespace

QzPtr<QzXMLElement> qzCreateXMLDocument(char const* text, XelParseResult* result) {
    try {
        std::unique_ptr<XelXMLElement> root;
        if (!text) {
            root = XelCreateRoot();
            if (result) *result = {};
        } else {
            root = XelParseXML(text, result);
            // A parse failure is an empty pointer and not an exception; the reason is in result if
            // the caller passed one.
            if (!root) return {};
        }
        // The address is taken before the move, which leaves root empty; the tree itself stays
        // where it is on the heap, so top remains valid.
        XelXMLElement* top = root.get();
        QzPtr<XMLDocument> document = XMLDocument::create(std::move(root));
        return QzPtr<QzXMLElement>(new XMLElement(document, top));
    } catch (std::bad_alloc const&) {
        throw QzException(QzErr::OutOfMemory);
    }
}
