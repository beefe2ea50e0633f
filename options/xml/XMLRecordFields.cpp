// Field readers and writers of the option records.
#include "options/xml/XMLRecordFields.h"

#include "archive/model/RecordFields.h"
#include "foundation/object/QzException.h"

void qzRequireElement(QzXMLElement const* element) {
    if (!element) throw QzException(QzErr::InvalidArgument);
}

void qzRememberElement(QzPtr<QzXMLElement>& remembered, QzXMLElement* element, unsigned int flags) {
    if (remembered.get() != element && !(flags & QzOptionSave::NewDocument)) remembered = element;
}

bool qzReadTextAttribute(QzXMLElement* element, char const* name, QzString& out) {
    char const* value = element->getAttributeValue(name);
    if (!value) return false;
    qzDecodeUTF8(out, value);
    return true;
}

void qzWriteTextAttribute(QzXMLElement* element, char const* name, wchar_t const* text) {
    if (!text || !*text) {
        element->addAttribute(name, "");
        return;
    }
    QzBuffer utf8;
    qzEncodeUTF8(utf8, text);
    element->addAttribute(name, reinterpret_cast<char const*>(utf8.getData()));
}

bool qzReadNameAttribute(QzXMLElement* element, char const* name, _NAME_CODE const* table,
                         unsigned int& code) {
    char const* value = element->getAttributeValue(name);
    return value && qzFindCodeByName(table, value, &code);
}

void qzReadNameField(QzXMLElement* element, char const* name, _NAME_CODE const* table,
                     uint32_t& field) {
    unsigned int code = 0;
    if (qzReadNameAttribute(element, name, table, code)) field = code;
}

void qzReadUINT32Field(QzXMLElement* element, char const* name, uint32_t& field) {
    unsigned int value = 0;
    if (char const* text = element->getAttributeValue(name); text && qzReadUINT32(text, value))
        field = value;
}

void qzWriteNameAttribute(QzXMLElement* element, char const* name, _NAME_CODE const* table,
                          unsigned int code) {
    char const* text = nullptr;
    if (qzFindNameByCode(table, code, &text)) element->addAttribute(name, text);
}

bool qzReadUINT64Attribute(QzXMLElement* element, char const* name, unsigned long long& value) {
    char const* text = element->getAttributeValue(name);
    return text && qzReadUINT64(text, value);
}

void qzWriteUINT64Attribute(QzXMLElement* element, char const* name, unsigned long long value,
                            unsigned long long emptyValue) {
    char text[24] = "";
    if (value != emptyValue) qzWriteUINT64(text, value, 10);
    element->addAttribute(name, text);
}

bool qzReadElementText(QzXMLElement* element, QzString& out) {
    char const* text = element->getText();
    if (!text || !*text) return false;
    qzDecodeUTF8(out, text);
    return true;
}

void xor_buff(unsigned char const* in, unsigned char* out, unsigned int length) noexcept {
    // Byte i is XORed with the low byte of (length - i): length mod 256 first,
    // one less each place, 1 last. XOR makes it its own inverse.
    for (unsigned int i = 0; i < length; ++i)
        out[i] = static_cast<unsigned char>(in[i] ^ static_cast<unsigned char>(length - i));
}

void qzObscureText(SimpleSecureBuffer& out, wchar_t const* text) {
    out.release();
    unsigned int n = QzString::length(text);
    if (n == 0) return;
    if (n > 0x3FFFFFFFu) throw QzException(QzErr::InvalidArgument);
    SimpleSecureBuffer plain;
    auto* p = static_cast<unsigned char*>(plain.allocate(n * 4, false));
    unsigned char* at = p;
    for (unsigned int i = 0; i < n; ++i)
        at = qzrecord::storeUINT32(at, static_cast<uint32_t>(text[i]));
    auto* o = static_cast<unsigned char*>(out.allocate(n * 4, false));
    xor_buff(p, o, n * 4);
}

void qzRevealText(QzBuffer const& in, QzString& out) {
    out.truncate(0);
    unsigned int n = in.getSize() / 4;
    if (n == 0) return;
    SimpleSecureBuffer plain;
    auto* p = static_cast<unsigned char*>(plain.allocate(in.getSize(), false));
    xor_buff(in.getData(), p, in.getSize());
    SimpleSecureBuffer wide;
    auto* w = static_cast<wchar_t*>(wide.allocate(n * sizeof(wchar_t), false));
    unsigned int count = 0;
    unsigned char const* at = p;
    uint32_t remaining = n * 4;
    for (; count < n; ++count) {
        uint32_t unit = 0;
        at = qzLoadVerifyUINT32(at, remaining, unit, true);
        if (unit == 0) break;  // a NUL unit ends the text
        w[count] = static_cast<wchar_t>(unit);
    }
    if (count) out.append(w, count);
    qzCleanseMemory(p, in.getSize());
}

void qzWriteBytesAttribute(QzXMLElement* element, char const* name, QzBuffer const& bytes) {
    if (bytes.getSize() == 0) {
        element->addAttribute(name, "");
        return;
    }
    QzBuffer text;
    qzEncodeBase64(text, bytes.getData(), bytes.getSize());
    element->addAttribute(name, reinterpret_cast<char const*>(text.getData()));
}

bool qzReadBytesAttribute(QzXMLElement* element, char const* name, QzBuffer& out) {
    char const* value = element->getAttributeValue(name);
    return value && qzDecodeBase64(out, value, 0xFFFFFFFFu) > 0;
}

void qzWriteObscuredAttribute(QzXMLElement* element, char const* name, wchar_t const* text) {
    SimpleSecureBuffer obscured;
    qzObscureText(obscured, text);
    qzWriteBytesAttribute(element, name, obscured);
}

void qzWriteSecretAttribute(QzXMLElement* element, char const* name, wchar_t const* text,
                            unsigned int saveFlags) {
    if (saveFlags & QzOptionSave::NoSecrets)
        element->removeAttribute(name);
    else
        qzWriteObscuredAttribute(element, name, text);
}

void qzReadObscuredAttribute(QzXMLElement* element, char const* name, QzString& out) {
    out.truncate(0);
    SimpleSecureBuffer obscured;
    if (qzReadBytesAttribute(element, name, obscured)) qzRevealText(obscured, out);
}
