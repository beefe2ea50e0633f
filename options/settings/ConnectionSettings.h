#pragma once
// The settings records of the command-line option data: mailing finished
// archives, uploading them over FTP, and the external virus scanner. Each
// lives inside its owner and is loaded from and saved into one element.
#include <cstdint>
#include <vector>

#include "foundation/object/QzInterfaceIds.h"
#include "foundation/object/QzString.h"
#include "options/xml/QzXMLElement.h"
#include "options/xml/XMLRecordFields.h"

// "mail_connect".
class MailConnectData final : public QzOptionMember {
  public:
    MailConnectData() { reset(); }
    ~MailConnectData() = default;

    // 2119.
    void* getInterface(unsigned int id) override {
        return id == QzIid::MailConnectDataClass ? this : nullptr;
    }

    void reset();
    // Null element: 104.
    bool loadXML(QzXMLElement* element, unsigned int flags);
    void saveXML(QzXMLElement* element, unsigned int flags) const;

    QzString server;
    QzString user;
    SimpleSecureString password;
    std::vector<QzString> to;
    std::vector<QzString> cc;
    std::vector<QzString> bcc;
    QzString from;
    QzString replyTo;
    QzString subject;
    QzString body;
    uint32_t flags = 0;
};

// "ftp_connect".
class FtpConnectData final : public QzOptionMember {
  public:
    FtpConnectData() { reset(); }
    ~FtpConnectData() = default;

    // 2118.
    void* getInterface(unsigned int id) override {
        return id == QzIid::FtpConnectDataClass ? this : nullptr;
    }

    void reset();
    // Null element: 104.
    bool loadXML(QzXMLElement* element, unsigned int flags);
    void saveXML(QzXMLElement* element, unsigned int flags) const;

    QzString server;
    QzString user;
    SimpleSecureString password;
    SimpleSecureString account;
    QzString remotePath;
    uint32_t flags = 0;
    uint32_t timeout = 3000;
};

// "virus_scan": the program, its arguments and a description, each the text
// of a child found by its exact name.
class VirusScanData final : public QzOptionMember {
  public:
    VirusScanData() { reset(); }
    ~VirusScanData() = default;

    // 2110.
    void* getInterface(unsigned int id) override {
        return id == QzIid::VirusScanDataClass ? this : nullptr;
    }

    void reset();
    // Null element: 104.
    bool loadXML(QzXMLElement* element, unsigned int flags);
    void saveXML(QzXMLElement* element, unsigned int flags) const;

    uint32_t flags = 0;
    QzString program;
    QzString description;
    QzString programArguments;
};
