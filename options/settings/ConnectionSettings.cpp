// Mail, FTP and virus-scan settings.
#include "options/settings/ConnectionSettings.h"

#include <cstring>

#include "foundation/object/QzException.h"

namespace {
void writeChildText(QzXMLElement* e, char const* name, QzString const& text, bool find) {
    QzPtr<QzXMLElement> child = e->addElement(name, find);
    if (!child) throw QzException(QzErr::MissingObject);
    QzBuffer utf8;
    qzEncodeUTF8(utf8, text.c_str());
    child->setText(utf8.isEmpty() ? "" : reinterpret_cast<char const*>(utf8.getData()));
}
}  // namespace

void MailConnectData::reset() {
    server.truncate(0);
    user.truncate(0);
    password.truncate(0);
    to.clear();
    cc.clear();
    bcc.clear();
    from.truncate(0);
    replyTo.truncate(0);
    subject.truncate(0);
    body.truncate(0);
    flags = 0;
}

bool MailConnectData::loadXML(QzXMLElement* e, unsigned int) {
    qzRequireElement(e);
    reset();
    flags = e->getAttributeUINT32("flags", 0);
    qzReadTextAttribute(e, "server", server);
    qzReadTextAttribute(e, "user", user);
    qzReadObscuredAttribute(e, "password", password);
    for (unsigned int i = 0, n = e->getElementCount(); i < n; ++i) {
        QzPtr<QzXMLElement> child = e->getElement(i);
        if (!child) throw QzException(QzErr::MissingObject);
        char const* name = child->getName();
        if (!name) continue;
        std::vector<QzString>* list = std::strcmp(name, "to") == 0    ? &to
                                      : std::strcmp(name, "cc") == 0  ? &cc
                                      : std::strcmp(name, "bcc") == 0 ? &bcc
                                                                      : nullptr;
        QzString text;
        if (list) {
            if (qzReadElementText(child.get(), text)) list->push_back(text);
        } else if (std::strcmp(name, "subject") == 0) {
            qzReadElementText(child.get(), subject);
        } else if (std::strcmp(name, "body") == 0) {
            qzReadElementText(child.get(), body);
        }
    }
    qzReadTextAttribute(e, "from", from);
    qzReadTextAttribute(e, "reply_to", replyTo);
    return true;
}

void MailConnectData::saveXML(QzXMLElement* e, unsigned int saveFlags) const {
    qzRequireElement(e);
    e->addAttributeUINT32("flags", flags, 16);
    qzWriteTextAttribute(e, "server", server);
    qzWriteTextAttribute(e, "user", user);
    qzWriteSecretAttribute(e, "password", password, saveFlags);
    for (char const* name : {"to", "cc", "bcc"})
        while (e->removeElement(name)) {
        }
    for (auto [name, list] : {std::pair{"to", &to}, std::pair{"cc", &cc}, std::pair{"bcc", &bcc}})
        for (QzString const& entry : *list)
            writeChildText(e, name, entry, false);
    qzWriteTextAttribute(e, "from", from);
    qzWriteTextAttribute(e, "reply_to", replyTo);
    writeChildText(e, "subject", subject, true);
    writeChildText(e, "body", body, true);
}

void FtpConnectData::reset() {
    server.truncate(0);
    user.truncate(0);
    password.truncate(0);
    account.truncate(0);
    remotePath.truncate(0);
    flags = 0;
    timeout = 3000;
}

bool FtpConnectData::loadXML(QzXMLElement* e, unsigned int) {
    qzRequireElement(e);
    reset();
    flags = e->getAttributeUINT32("flags", 0);
    qzReadTextAttribute(e, "server", server);
    qzReadTextAttribute(e, "user", user);
    qzReadTextAttribute(e, "remote_path", remotePath);
    qzReadObscuredAttribute(e, "password", password);
    qzReadObscuredAttribute(e, "auth", account);
    timeout = e->getAttributeUINT32("timeout", 3000);
    return true;
}

void FtpConnectData::saveXML(QzXMLElement* e, unsigned int saveFlags) const {
    qzRequireElement(e);
    e->addAttributeUINT32("flags", flags, 16);
    qzWriteTextAttribute(e, "server", server);
    qzWriteTextAttribute(e, "user", user);
    qzWriteSecretAttribute(e, "password", password, saveFlags);
    qzWriteSecretAttribute(e, "auth", account, saveFlags);
    qzWriteTextAttribute(e, "remote_path", remotePath);
    e->addAttributeUINT32("timeout", timeout, 10);
}

void VirusScanData::reset() {
    flags = 0;
    program.truncate(0);
    description.truncate(0);
    programArguments.truncate(0);
}

bool VirusScanData::loadXML(QzXMLElement* e, unsigned int) {
    qzRequireElement(e);
    reset();
    qzReadUINT32Field(e, "flags", flags);
    // Exact names: "program" is never "program_args".
    for (auto [name, field] :
         {std::pair{"program", &program}, std::pair{"program_args", &programArguments},
          std::pair{"description", &description}})
        if (QzPtr<QzXMLElement> child = e->findElement(name))
            qzReadElementText(child.get(), *field);
    return true;
}

void VirusScanData::saveXML(QzXMLElement* e, unsigned int) const {
    qzRequireElement(e);
    e->addAttributeUINT32("flags", flags, 16);
    writeChildText(e, "program", program, true);
    writeChildText(e, "program_args", programArguments, true);
    writeChildText(e, "description", description, true);
}
