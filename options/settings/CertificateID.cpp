// Certificate identities of the profiles.
#include "options/settings/CertificateID.h"

#include "foundation/object/QzException.h"
#include "options/xml/XMLRecordFields.h"

namespace {
void readBlob(QzProfileCertificates* certificates, QzCertificate* certificate,
              unsigned int property, QzBuffer& out) {
    out.release();
    unsigned int size = 0;
    certificates->getBlob(certificate, nullptr, &size, property);
    if (size == 0) return;
    out.allocate(size, true);
    if (!certificates->getBlob(certificate, out.getData(), &size, property))
        throw QzException(QzErr::InvalidArgument);
}

void loadOne(QzXMLElement* element, char const* name, QzBuffer& out) {
    char const* value = element->getAttributeValue(name);
    if (!value) {
        out.release();
        return;
    }
    qzDecodeBase64(out, value, 0xFFFFFFFFu);
}
}  // namespace

void qzGetCertificateID(QzProfileCertificates* certificates, QzCertificate* certificate,
                        QzBuffer& issuer, QzBuffer& serial) {
    if (!certificate) {
        issuer.release();
        serial.release();
        return;
    }
    if (!certificates) throw QzException(QzErr::InvalidArgument);
    readBlob(certificates, certificate, QzCertificateProperty::IssuerName, issuer);
    readBlob(certificates, certificate, QzCertificateProperty::SerialNumber, serial);
}

void qzSaveCertificateID(QzXMLElement* element, QzBuffer const& issuer, QzBuffer const& serial) {
    qzRequireElement(element);
    if (issuer.getSize() == 0 || serial.getSize() == 0) {
        element->removeAttribute("issuer");
        element->removeAttribute("serial");
        return;
    }
    qzWriteBytesAttribute(element, "issuer", issuer);
    qzWriteBytesAttribute(element, "serial", serial);
}

bool qzLoadCertificateID(QzXMLElement* element, QzBuffer& issuer, QzBuffer& serial) {
    qzRequireElement(element);
    loadOne(element, "issuer", issuer);
    loadOne(element, "serial", serial);
    return element->getAttributeValue("issuer") && element->getAttributeValue("serial");
}

QzCertificatePtr qzHoldCertificate(QzProfileCertificates* certificates, QzCertificate* certificate,
                                   QzCertificateStorePtr& store) {
    QzCertificateStorePtr made = certificates->createMemoryStore();
    if (!made) throw QzException(QzErr::MissingObject);
    made->add(certificate, 6, nullptr);
    QzCertificateIteratorPtr it = made->getIterator(0);
    if (!it) throw QzException(QzErr::MissingObject);
    store = made;
    return it->next();
}

void qzWritePersonalFilters(QzXMLElement* element, QzString const& issuer,
                            QzString const& subject) {
    for (auto [name, text] : {std::pair{"personal_filter_issuer", &issuer},
                              std::pair{"personal_filter_subject", &subject}}) {
        if (text->isEmpty())
            element->removeAttribute(name);
        else
            qzWriteObscuredAttribute(element, name, *text);
    }
}

void qzReadPersonalFilters(QzXMLElement* element, QzString& issuer, QzString& subject) {
    qzReadObscuredAttribute(element, "personal_filter_issuer", issuer);
    qzReadObscuredAttribute(element, "personal_filter_subject", subject);
}
