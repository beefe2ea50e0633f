#pragma once
// The field readers and writers the option records share: UTF-8 texts,
// enumerations by name, 64-bit numbers, obscured secrets, and the element
// a record remembers so that what it does not know survives a save.
#include <cstdint>

#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzString.h"
#include "options/xml/QzXMLElement.h"
#include "options/xml/XMLValueCodecs.h"

// A record that lives inside its owner: no count of its own.
class QzOptionMember : public QzObject {
  public:
    int32_t addRef() override { return 0; }
    int32_t release() override { return 0; }

  protected:
    ~QzOptionMember() = default;
};

// saveXML flags shared by every record.
namespace QzOptionSave {
constexpr unsigned int NewDocument = 0x1;  // write, do not remember the element
constexpr unsigned int NoSecrets = 0x10;   // a document others may read: no identity, no secret
}  // namespace QzOptionSave

// A null element throws 104.
void qzRequireElement(QzXMLElement const* element);
// Remembers element unless it already is the remembered one or flags say it
// belongs to a new document.
void qzRememberElement(QzPtr<QzXMLElement>& remembered, QzXMLElement* element, unsigned int flags);

// The attribute's UTF-8 text; false, out untouched, when it has no value.
bool qzReadTextAttribute(QzXMLElement* element, char const* name, QzString& out);
// The text as UTF-8 (null or empty: an empty value).
void qzWriteTextAttribute(QzXMLElement* element, char const* name, wchar_t const* text);
// The code of the name the attribute holds; false, code untouched, when it
// has no value or the table lacks the name.
bool qzReadNameAttribute(QzXMLElement* element, char const* name, _NAME_CODE const* table,
                         unsigned int& code);
// The same into a 32-bit field.
void qzReadNameField(QzXMLElement* element, char const* name, _NAME_CODE const* table,
                     uint32_t& field);
// A number (qzReadUINT32) into field; field untouched when there is none.
void qzReadUINT32Field(QzXMLElement* element, char const* name, uint32_t& field);
// Writes the code's name; nothing when the table has none.
void qzWriteNameAttribute(QzXMLElement* element, char const* name, _NAME_CODE const* table,
                          unsigned int code);
bool qzReadUINT64Attribute(QzXMLElement* element, char const* name, unsigned long long& value);
// Decimal; the empty value for emptyValue.
void qzWriteUINT64Attribute(QzXMLElement* element, char const* name, unsigned long long value,
                            unsigned long long emptyValue);
// The element's own UTF-8 text; false, out untouched, when it has none.
bool qzReadElementText(QzXMLElement* element, QzString& out);

// The keyless byte transform that obscures stored secrets: byte i of n is
// XORed with the low byte of (n - i), so applying it again with the same n
// gives the input back; in and out may be the same block. Obscuring, not
// encryption: it keeps a secret from being read at a glance, nothing more.
void xor_buff(unsigned char const* in, unsigned char* out, unsigned int length) noexcept;
// The characters as 4-byte little-endian units through xor_buff (empty text:
// empty buffer); out is secure.
void qzObscureText(SimpleSecureBuffer& out, wchar_t const* text);
// The reverse; a remainder of fewer than 4 bytes is dropped. The scratch copy
// is wiped.
void qzRevealText(QzBuffer const& in, QzString& out);
// Base64 of the obscured text, or an empty value for an empty text.
void qzWriteObscuredAttribute(QzXMLElement* element, char const* name, wchar_t const* text);
// The same, but a document saved with QzOptionSave::NoSecrets carries no
// such attribute at all.
void qzWriteSecretAttribute(QzXMLElement* element, char const* name, wchar_t const* text,
                            unsigned int saveFlags);
// Empties out, then reveals the attribute's Base64 text when it has any.
void qzReadObscuredAttribute(QzXMLElement* element, char const* name, QzString& out);
// Base64 of bytes held as they are (already obscured); empty value for none.
void qzWriteBytesAttribute(QzXMLElement* element, char const* name, QzBuffer const& bytes);
// Decodes the attribute's Base64 into out; out is kept when it decodes to
// nothing. False when there was nothing to decode.
bool qzReadBytesAttribute(QzXMLElement* element, char const* name, QzBuffer& out);
