/*
 * Answers interface queries for a CRL, writes its properties as hexadecimal text and compares two
 * CRLs, working through the getters that a derived class supplies.
 */
#include "certs/BaseCRL.h"

#include <cstring>

#include "certs/BaseCert.h"
#include "certs/CertConstants.h"

void* BaseCRL::getInterface(unsigned int id) {
    return qzAnswer<QzPersistMemory, BaseCRL>(this, id);
}

bool BaseCRL::getText(QzString& out, unsigned int kind, unsigned int index) {
    QzBuffer value;
    if (!getBlob(value, kind, index) || value.getSize() == 0) return false;
    BaseCert::encodeBase16(out, value.getData(), value.getSize(), kind);
    return true;
}

bool BaseCRL::isEqual(QzCRL* other) {
    if (!other) return false;
    if (other == static_cast<QzCRL*>(this)) return true;
    BaseCRL* base = qzBaseCRL(other);
    // Version and count are compared first because they need no buffers.
    if (!base || getVersion() != base->getVersion() || getCount() != base->getCount()) return false;
    QzBuffer own, theirs;
    // An issuer that cannot be read on either side makes the lists unequal; the sizes must match
    // before memcmp may use one length for both.
    if (!getBlob(own, QzCertProp::Issuer, 0) || !base->getBlob(theirs, QzCertProp::Issuer, 0) ||
        own.getSize() != theirs.getSize() ||
        std::memcmp(own.getData(), theirs.getData(), own.getSize()) != 0)
        return false;
    QzDate ownDate, theirDate;
    if (!getDate(ownDate, QzCertProp::CRLThisUpdate, 0) ||
        !base->getDate(theirDate, QzCertProp::CRLThisUpdate, 0))
        return false;
    return ownDate == theirDate;
}
