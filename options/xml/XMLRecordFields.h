#pragma once
// The field readers and writers the option records share: UTF-8 texts,
// enumerations by name, 64-bit numbers, obscured secrets, and the element
// a record remembers so that what it does not know survives a save.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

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

// One setting of a record as the option file carries it: the attribute,
// how its value is written, the member it lives in, the bits a load keeps
// and its defaults, or, for a setting with rules of its own, its hooks. A
// record's table of these, in the order the file has them, resets, loads
// and saves those settings.
template <class Record>
struct QzXMLField {
    enum Codec : unsigned char {
        Name,     // a name of the names table
        Decimal,  // a 32-bit number
        Hex,      // a 32-bit number, written in hexadecimal
        Hex16,    // a 16-bit number (narrow), written in hexadecimal
        Wide,     // a 64-bit number (wide), empty for its default ~0
        Hook,     // the row's own load and save (pairs, clamps, obscured texts); no reset
    };
    char const* attribute;
    Codec codec;
    uint32_t Record::*number = nullptr;
    _NAME_CODE const* names = nullptr;
    uint32_t keep = 0xFFFFFFFF;
    uint32_t defaultCLI = 0;  // the command-line program's default
    uint32_t defaultGUI = 0;  // the windowed program's default
    uint16_t Record::*narrow = nullptr;
    uint64_t Record::*wide = nullptr;
    // A Hook row's reader, called in the table's order, and writer (given
    // the save flags).
    void (*load)(QzXMLElement* element, Record& record) = nullptr;
    void (*save)(QzXMLElement* element, Record const& record, unsigned int saveFlags) = nullptr;
};

template <class Record, size_t N>
void qzResetFields(Record& record, QzXMLField<Record> const (&fields)[N], bool windowed) {
    for (QzXMLField<Record> const& f : fields) {
        uint32_t const byDefault = windowed ? f.defaultGUI : f.defaultCLI;
        if (f.codec == QzXMLField<Record>::Hook)
            continue;
        else if (f.codec == QzXMLField<Record>::Wide)
            record.*f.wide = ~0ull;
        else if (f.codec == QzXMLField<Record>::Hex16)
            record.*f.narrow = static_cast<uint16_t>(byDefault);
        else
            record.*f.number = byDefault;
    }
}

// What the element has overwrites the field; what it lacks keeps it.
template <class Record, size_t N>
void qzLoadFields(QzXMLElement* element, Record& record, QzXMLField<Record> const (&fields)[N]) {
    using F = QzXMLField<Record>;
    for (F const& f : fields) {
        switch (f.codec) {
            case F::Name:
            case F::Decimal:
            case F::Hex: {
                uint32_t value = record.*f.number;
                if (f.codec == F::Name)
                    qzReadNameField(element, f.attribute, f.names, value);
                else
                    qzReadUINT32Field(element, f.attribute, value);
                record.*f.number = value & f.keep;
                break;
            }
            case F::Hex16: {
                unsigned short value = 0;
                if (char const* text = element->getAttributeValue(f.attribute);
                    text && qzReadUINT16(text, value))
                    record.*f.narrow = value;
                break;
            }
            case F::Wide: {
                unsigned long long value = 0;
                if (qzReadUINT64Attribute(element, f.attribute, value)) record.*f.wide = value;
                break;
            }
            case F::Hook:
                f.load(element, record);
                break;
        }
    }
}

template <class Record, size_t N>
void qzSaveFields(QzXMLElement* element, Record const& record,
                  QzXMLField<Record> const (&fields)[N], unsigned int saveFlags = 0) {
    using F = QzXMLField<Record>;
    for (F const& f : fields) {
        switch (f.codec) {
            case F::Name:
                qzWriteNameAttribute(element, f.attribute, f.names, record.*f.number);
                break;
            case F::Decimal:
                element->addAttributeUINT32(f.attribute, record.*f.number, 10);
                break;
            case F::Hex:
                element->addAttributeUINT32(f.attribute, record.*f.number, 16);
                break;
            case F::Hex16:
                element->addAttributeUINT32(f.attribute, record.*f.narrow, 16);
                break;
            case F::Wide:
                qzWriteUINT64Attribute(element, f.attribute, record.*f.wide, ~0ull);
                break;
            case F::Hook:
                f.save(element, record, saveFlags);
                break;
        }
    }
}

// The field of that attribute, or null.
template <class Record>
QzXMLField<Record> const* qzFindField(std::span<QzXMLField<Record> const> fields,
                                      char const* attribute) {
    for (QzXMLField<Record> const& f : fields)
        if (std::strcmp(f.attribute, attribute) == 0) return &f;
    return nullptr;
}
