#pragma once
// The element tree through which every option record reads and writes its
// XML: counted wrappers over the nodes of a parsed document. Every wrapper
// keeps its document alive, and an element removed from the tree stays in
// memory (detached) until the document goes, so a wrapper never refers to
// freed nodes. Names and values are NUL-terminated UTF-8 bytes; lookups by
// name and path compare names exactly.
#include "foundation/object/QzObjBase.h"
#include "options/xml/XelXML.h"

class QzXMLAttribute : public QzObject {
  public:
    virtual char const* getName() = 0;
    // Null for an attribute without value.
    virtual char const* getValue() = 0;

  protected:
    ~QzXMLAttribute() = default;
};

class QzXMLElement : public QzObject {
  public:
    // Null for a document root, after clear and after remove.
    virtual char const* getName() = 0;
    // The first text node's value; null when there is none.
    virtual char const* getText() = 0;
    // Replaces the first text node's value (null or empty: no value), or
    // appends a text node for a non-empty text.
    virtual void setText(char const* text) = 0;
    // Null for the document root.
    virtual QzPtr<QzXMLElement> getParent() = 0;
    // Deletes every node and the name.
    virtual void clear() = 0;
    // Replaces the value of the first attribute of that name in place, or
    // appends one; nothing for a null name. A null value: no value.
    virtual void addAttribute(char const* name, char const* value, unsigned int growBy = 1) = 0;
    // Base 8, 16 or else 10 (qzWriteUINT32).
    virtual void addAttributeUINT32(char const* name, unsigned int value, int base,
                                    unsigned int growBy = 1) = 0;
    virtual bool removeAttribute(char const* name) = 0;
    virtual QzPtr<QzXMLAttribute> findAttribute(char const* name) = 0;
    // Null when absent, without value, or for a null name.
    virtual char const* getAttributeValue(char const* name) = 0;
    // qzReadUINT32 of the value; the default when it holds no number.
    virtual unsigned int getAttributeUINT32(char const* name, unsigned int defaultValue) = 0;
    virtual unsigned int getAttributeCount() = 0;
    virtual QzPtr<QzXMLAttribute> getAttribute(unsigned int index) = 0;
    // With find set, the element the path names when there is one; else a
    // new child named by the whole text. Null for a null name.
    virtual QzPtr<QzXMLElement> addElement(char const* name, bool find) = 0;
    // Removes every direct child of exactly that name; true when one went.
    virtual bool removeElement(char const* name) = 0;
    // The element a "/"-separated path of exact names gives, or null.
    virtual QzPtr<QzXMLElement> findElement(char const* path) = 0;
    virtual unsigned int getElementCount() = 0;
    virtual QzPtr<QzXMLElement> getElement(unsigned int index) = 0;
    // The text of the element, compact for format 0, else indented. With a
    // null buffer or size 0 returns its length + 1 (0 when empty); else
    // copies at most size - 1 bytes and a NUL and returns length + 1.
    virtual unsigned int save(void* buffer, unsigned int size, unsigned int format) = 0;
    // A new child named like other, filled by appendChildren. Null: 104.
    virtual void append(QzXMLElement* other) = 0;
    // Deep copy of other's first text, attributes and child elements (not
    // its clear sections) into this element. Null: 104.
    virtual void appendChildren(QzXMLElement* other) = 0;
    // Detaches the element from its parent; the wrapper then refers to
    // nothing. A document root is left unchanged.
    virtual void remove() = 0;

  protected:
    ~QzXMLElement() = default;
};

// A new document parsed from UTF-8 text (null: an empty document); empty
// when the text does not parse. result, when given, receives the parser's
// code with its line and column.
QzPtr<QzXMLElement> qzCreateXMLDocument(char const* text, XelParseResult* result = nullptr);
