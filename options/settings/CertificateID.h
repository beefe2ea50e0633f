#pragma once
// A chosen certificate remembered by its issuer name and serial number, as
// the "issuer" and "serial" attributes of a "cert_id" element.
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzString.h"
#include "options/profiles/QzProfileCertificates.h"
#include "options/xml/QzXMLElement.h"

// Both buffers emptied for a null certificate.
void qzGetCertificateID(QzProfileCertificates* certificates, QzCertificate* certificate,
                        QzBuffer& issuer, QzBuffer& serial);
// Either buffer empty removes both attributes. A null element throws 104.
void qzSaveCertificateID(QzXMLElement* element, QzBuffer const& issuer, QzBuffer const& serial);
// A missing attribute empties its buffer; one that decodes to nothing keeps
// it. True when both attributes are there. A null element throws 104.
bool qzLoadCertificateID(QzXMLElement* element, QzBuffer& issuer, QzBuffer& serial);

// Puts the certificate into a new one-certificate memory store (held in
// store) and returns the store's own copy. 102 when the store or its
// iterator cannot be made.
QzCertificatePtr qzHoldCertificate(QzProfileCertificates* certificates, QzCertificate* certificate,
                                   QzCertificateStorePtr& store);
// The personal-certificate filters, obscured; an empty one removes its
// attribute.
void qzWritePersonalFilters(QzXMLElement* element, QzString const& issuer, QzString const& subject);
void qzReadPersonalFilters(QzXMLElement* element, QzString& issuer, QzString& subject);
