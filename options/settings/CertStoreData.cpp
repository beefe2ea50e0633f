// Entries of the certificate configuration.
#include "options/settings/CertStoreData.h"

#include "foundation/object/QzException.h"
#include "options/xml/XMLRecordFields.h"

QzPtr<CertStoreLocalData> CertStoreLocalData::create() {
    return QzPtr<CertStoreLocalData>(new CertStoreLocalData);
}

void* CertStoreLocalData::getInterface(unsigned int id) {
    return qzAnswer<QzPart<CertStoreLocalData, QzIid::CertStore, QzIid::CertStoreLocal,
                           QzIid::CertStoreLocalDataClass>>(this, id);
}

void CertStoreLocalData::clear() {
    name.truncate(0);
    description.truncate(0);
    flags = QZ_CERT_STORE_ENABLED;
    openFlags = 0;
    location.truncate(0);
}

bool CertStoreLocalData::loadXML(QzXMLElement* e, unsigned int) {
    qzRequireElement(e);
    clear();
    qzReadTextAttribute(e, "name", name);
    qzReadTextAttribute(e, "description", description);
    flags = e->getAttributeUINT32("flags", QZ_CERT_STORE_ENABLED);
    openFlags = e->getAttributeUINT32("open_flags", 0);
    qzReadTextAttribute(e, "location", location);
    return true;
}

void CertStoreLocalData::saveXML(QzXMLElement* e, unsigned int) {
    qzRequireElement(e);
    qzWriteTextAttribute(e, "name", name);
    qzWriteTextAttribute(e, "description", description);
    e->addAttributeUINT32("flags", flags, 16);
    e->addAttributeUINT32("open_flags", openFlags, 16);
    qzWriteTextAttribute(e, "location", location);
}

QzPtr<LdapConnectData> LdapConnectData::create() {
    return QzPtr<LdapConnectData>(new LdapConnectData);
}

void* LdapConnectData::getInterface(unsigned int id) {
    return qzAnswer<
        QzPart<LdapConnectData, QzIid::CertStore, QzIid::LdapConnect, QzIid::LdapConnectDataClass>>(
        this, id);
}

void LdapConnectData::setServer(wchar_t const* text) {
    server = text;
    requireSecureBind();
}

void LdapConnectData::setConnectFlags(unsigned int value) {
    connectFlags = value;
    requireSecureBind();
}

bool LdapConnectData::sendsPasswordInClear() const noexcept {
    return password.getSize() != 0 && !(connectFlags & QZ_LDAP_CONNECT_STARTTLS) &&
           QzString::compareIgnoreCase(server.c_str(), L"ldaps://", 8) != 0;
}

void LdapConnectData::requireSecureBind() noexcept {
    if (sendsPasswordInClear()) connectFlags |= QZ_LDAP_CONNECT_STARTTLS;
}

void LdapConnectData::getLogin(QzString& userOut, QzString& passwordOut) {
    userOut = user;
    qzRevealText(password, passwordOut);
}

void LdapConnectData::setLogin(wchar_t const* userText, wchar_t const* passwordText) {
    user = userText;
    qzObscureText(password, passwordText);
    requireSecureBind();
}

void LdapConnectData::clear() {
    name.truncate(0);
    description.truncate(0);
    server.truncate(0);
    port = 389;
    user.truncate(0);
    password.release();
    base.truncate(0);
    timeout = 0;
    flags = QZ_CERT_STORE_ENABLED;
    connectFlags = 0;
}

bool LdapConnectData::loadXML(QzXMLElement* e, unsigned int) {
    qzRequireElement(e);
    clear();
    qzReadTextAttribute(e, "name", name);
    qzReadTextAttribute(e, "description", description);
    flags = e->getAttributeUINT32("flags", QZ_CERT_STORE_ENABLED);
    qzReadTextAttribute(e, "server", server);
    port = e->getAttributeUINT32("port", 389);
    qzReadTextAttribute(e, "user", user);
    qzReadBytesAttribute(e, "password", password);
    qzReadTextAttribute(e, "base", base);
    timeout = e->getAttributeUINT32("timeout", 0);
    connectFlags = e->getAttributeUINT32("connect_flags", 0);
    requireSecureBind();
    return true;
}

void LdapConnectData::saveXML(QzXMLElement* e, unsigned int saveFlags) {
    qzRequireElement(e);
    qzWriteTextAttribute(e, "name", name);
    qzWriteTextAttribute(e, "description", description);
    e->addAttributeUINT32("flags", flags, 16);
    qzWriteTextAttribute(e, "server", server);
    e->addAttributeUINT32("port", port, 10);
    qzWriteTextAttribute(e, "user", user);
    if (saveFlags & QzOptionSave::NoSecrets)
        e->removeAttribute("password");
    else
        qzWriteBytesAttribute(e, "password", password);
    qzWriteTextAttribute(e, "base", base);
    e->addAttributeUINT32("timeout", timeout, 10);
    e->addAttributeUINT32("connect_flags", connectFlags, 10);
}
