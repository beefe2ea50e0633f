#pragma once
// Shared by the option record tests: documents from text and back.
#include <gtest/gtest.h>

#include <string>

#include "foundation/object/QzString.h"
#include "options/store/CommonOptionData.h"
#include "options/xml/QzXMLElement.h"

namespace optiontest {

// The certificate a profile has after a verification that started with
// current as its certificate and with the flags and strict flags given: the
// signing or the encryption profile.
inline QzCertificate* keptAfterVerifying(CommonOptionData& store, QzProfileCertificates* search,
                                         QzCertificate* current, bool signing, unsigned int flags,
                                         unsigned int strictFlags) {
    if (signing) {
        store.signProfile.setCertificate(search, current);
        store.signProfile.flags = flags;
        store.signProfile.strictFlags = strictFlags;
    } else {
        store.encryptProfile.setRecipient(search, current);
        store.encryptProfile.flags = flags;
        store.encryptProfile.strictFlags = strictFlags;
    }
    store.setModified(false);
    store.verifyCertificates();
    return signing ? store.signProfile.getCertificate(search)
                   : store.encryptProfile.getRecipient(search);
}

// The first top-level element of a document parsed from text.
inline QzPtr<QzXMLElement> elementOf(char const* text) {
    QzPtr<QzXMLElement> doc = qzCreateXMLDocument(text);
    EXPECT_TRUE(doc) << text;
    return doc ? doc->getElement(0) : QzPtr<QzXMLElement>();
}

// A new element of that name in a new document.
inline QzPtr<QzXMLElement> newElement(char const* name) {
    return qzCreateXMLDocument(nullptr)->addElement(name, false);
}

inline std::string textOf(QzXMLElement* element) {
    unsigned int n = element->save(nullptr, 0, 0);
    if (n == 0) return {};
    std::string text(n, '\0');
    element->save(text.data(), n, 0);
    text.resize(n - 1);
    return text;
}

// Through text: what a later run of the program reads.
inline QzPtr<QzXMLElement> reparsed(QzXMLElement* element) {
    std::string text = textOf(element);
    return elementOf(text.c_str());
}

inline std::wstring wide(wchar_t const* s) {
    return s ? s : L"";
}

}  // namespace optiontest
