#pragma once
// The entries of the certificate configuration: the local store entry
// ("local_store") and directory entries ("ldap_connect"). They hold settings
// only; the front end opens the stores.
#include <cstdint>

#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzInterfaceIds.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/object/QzString.h"
#include "options/xml/QzXMLElement.h"

// Store flag: the entry is searched for certificates.
constexpr uint32_t QZ_CERT_STORE_ENABLED = 0x1;
// Connect flag: the directory client runs StartTLS before it binds. An entry
// with a bind password always asks for it unless its server is an "ldaps://"
// address, so that the password never crosses the network in clear.
constexpr uint32_t QZ_LDAP_CONNECT_STARTTLS = 0x100;

class QzCertStoreData : public QzObject {
  public:
    virtual wchar_t const* getName() = 0;
    virtual void setName(wchar_t const* name) = 0;
    virtual wchar_t const* getDescription() = 0;
    virtual void setDescription(wchar_t const* description) = 0;
    virtual unsigned int getFlags() = 0;
    virtual void setFlags(unsigned int flags) = 0;
    // 0 local store entry, 1 directory entry.
    virtual unsigned int getType() = 0;

  protected:
    ~QzCertStoreData() = default;
};

class QzCertStoreLocalData : public QzCertStoreData {
  public:
    virtual unsigned int getOpenFlags() = 0;
    virtual void setOpenFlags(unsigned int flags) = 0;
    virtual wchar_t const* getLocation() = 0;
    virtual void setLocation(wchar_t const* location) = 0;

  protected:
    ~QzCertStoreLocalData() = default;
};

class QzLdapConnectData : public QzCertStoreData {
  public:
    static constexpr QzIidOf<QzLdapConnectData> kIid{QzIid::LdapConnect};

    virtual wchar_t const* getServer() = 0;
    virtual void setServer(wchar_t const* server) = 0;
    virtual unsigned int getPort() = 0;
    // 0 stores 389.
    virtual void setPort(unsigned int port) = 0;
    // The password in plain; the caller wipes it.
    virtual void getLogin(QzString& user, QzString& password) = 0;
    // A non-empty password also asks for StartTLS (QZ_LDAP_CONNECT_STARTTLS)
    // unless the server is an "ldaps://" address.
    virtual void setLogin(wchar_t const* user, wchar_t const* password) = 0;
    virtual wchar_t const* getBase() = 0;
    virtual void setBase(wchar_t const* base) = 0;
    virtual unsigned int getTimeout() = 0;
    virtual void setTimeout(unsigned int timeout) = 0;
    virtual unsigned int getConnectFlags() = 0;
    virtual void setConnectFlags(unsigned int flags) = 0;

  protected:
    ~QzLdapConnectData() = default;
};

class CertStoreLocalData final : public QzImplements<QzCertStoreLocalData> {
  public:
    static constexpr QzIidOf<CertStoreLocalData> kIid{QzIid::CertStoreLocalDataClass};

    static QzPtr<CertStoreLocalData> create();
    // 2015, 2016 and 2115.
    void* getInterface(unsigned int id) override;

    wchar_t const* getName() override { return name; }
    void setName(wchar_t const* text) override { name = text; }
    wchar_t const* getDescription() override { return description; }
    void setDescription(wchar_t const* text) override { description = text; }
    unsigned int getFlags() override { return flags; }
    void setFlags(unsigned int value) override { flags = value; }
    unsigned int getType() override { return 0; }
    unsigned int getOpenFlags() override { return openFlags; }
    void setOpenFlags(unsigned int value) override { openFlags = value; }
    wchar_t const* getLocation() override { return location; }
    void setLocation(wchar_t const* text) override { location = text; }

    void clear();
    // Null element: 104.
    bool loadXML(QzXMLElement* element, unsigned int flags);
    void saveXML(QzXMLElement* element, unsigned int flags);

  private:
    CertStoreLocalData() = default;
    ~CertStoreLocalData() override = default;

    QzString name;
    QzString description;
    uint32_t flags = QZ_CERT_STORE_ENABLED;
    uint32_t openFlags = 0;
    QzString location;
};

class LdapConnectData final : public QzImplements<QzLdapConnectData> {
  public:
    static constexpr QzIidOf<LdapConnectData> kIid{QzIid::LdapConnectDataClass};

    static QzPtr<LdapConnectData> create();
    // 2015, 2012 and 2113.
    void* getInterface(unsigned int id) override;

    wchar_t const* getName() override { return name; }
    void setName(wchar_t const* text) override { name = text; }
    wchar_t const* getDescription() override { return description; }
    void setDescription(wchar_t const* text) override { description = text; }
    unsigned int getFlags() override { return flags; }
    void setFlags(unsigned int value) override { flags = value; }
    unsigned int getType() override { return 1; }
    wchar_t const* getServer() override { return server; }
    void setServer(wchar_t const* text) override;
    unsigned int getPort() override { return port; }
    void setPort(unsigned int value) override { port = value ? value : 389; }
    void getLogin(QzString& user, QzString& password) override;
    void setLogin(wchar_t const* user, wchar_t const* password) override;
    wchar_t const* getBase() override { return base; }
    void setBase(wchar_t const* text) override { base = text; }
    unsigned int getTimeout() override { return timeout; }
    void setTimeout(unsigned int value) override { timeout = value; }
    unsigned int getConnectFlags() override { return connectFlags; }
    void setConnectFlags(unsigned int value) override;

    // Whether the bind would carry a password over a connection that is
    // neither LDAPS nor StartTLS; never true after setLogin or loadXML.
    bool sendsPasswordInClear() const noexcept;
    void clear();
    // Null element: 104.
    bool loadXML(QzXMLElement* element, unsigned int flags);
    void saveXML(QzXMLElement* element, unsigned int flags);

  private:
    LdapConnectData() = default;
    ~LdapConnectData() override = default;
    void requireSecureBind() noexcept;

    QzString name;
    QzString description;
    QzString server;
    uint32_t port = 389;
    QzString user;
    SimpleSecureBuffer password;  // obscured
    QzString base;
    uint32_t timeout = 0;
    uint32_t flags = QZ_CERT_STORE_ENABLED;
    uint32_t connectFlags = 0;
};
