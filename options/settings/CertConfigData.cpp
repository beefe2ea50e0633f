// The certificate configuration.
#include "options/settings/CertConfigData.h"

#include <cstring>

#include "foundation/object/QzException.h"
#include "options/xml/XMLRecordFields.h"

QzPtr<CertConfigData> CertConfigData::create(Qz_OPTION_TYPE kind) {
    QzPtr<CertConfigData> made(new CertConfigData(kind));
    made->reset();
    return made;
}

void* CertConfigData::getInterface(unsigned int id) {
    return qzAnswer<QzPart<CertConfigData, QzIid::CertConfig, QzIid::CertConfigDataClass>,
                    QzPersistMemory>(this, id);
}

QzPtr<QzCertStoreData> CertConfigData::createStore(wchar_t const* name, unsigned int type) {
    QzPtr<QzCertStoreData> store;
    if (type == 0)
        store = CertStoreLocalData::create().get();
    else if (type == 1)
        store = LdapConnectData::create().get();
    else
        throw QzException(QzErr::InvalidArgument);
    store->setName(name);
    return store;
}

void CertConfigData::addStore(QzCertStoreData* store, unsigned int index) {
    if (!store) throw QzException(QzErr::InvalidArgument);
    if (index >= stores.size())
        stores.emplace_back(store);
    else
        stores.insert(stores.begin() + index, QzPtr<QzCertStoreData>(store));
}

QzPtr<QzCertStoreData> CertConfigData::findStore(wchar_t const* name, unsigned int type,
                                                 unsigned int* index) {
    for (size_t i = 0; i < stores.size(); ++i) {
        QzCertStoreData* s = stores[i].get();
        if (s && s->getType() == type && QzString::compare(s->getName(), name) == 0) {
            if (index) *index = static_cast<unsigned int>(i);
            return stores[i];
        }
    }
    return {};
}

QzPtr<QzCertStoreData> CertConfigData::getStore(unsigned int index) {
    if (index >= stores.size()) throw QzException(QzErr::InvalidArgument);
    return stores[index];
}

bool CertConfigData::removeStore(QzCertStoreData* store) {
    for (auto it = stores.begin(); it != stores.end(); ++it) {
        if (it->get() == store) {
            stores.erase(it);
            return true;
        }
    }
    return false;
}

void CertConfigData::clear() {
    flags = 0;
    clearStoreList();
}

void CertConfigData::reset() {
    clear();
    if (!localStore) localStore = CertStoreLocalData::create();
    stores.emplace_back(localStore.get());
}

bool CertConfigData::loadXML(QzXMLElement* e, unsigned int) {
    qzRequireElement(e);
    clear();
    if (!localStore) localStore = CertStoreLocalData::create();
    flags = e->getAttributeUINT32("flags", 0);
    bool localSeen = false;
    for (unsigned int i = 0, n = e->getElementCount(); i < n; ++i) {
        QzPtr<QzXMLElement> child = e->getElement(i);
        if (!child) throw QzException(QzErr::MissingObject);
        char const* name = child->getName();
        if (!name) continue;
        if (std::strcmp(name, "ldap_connect") == 0) {
            QzPtr<LdapConnectData> entry = LdapConnectData::create();
            entry->loadXML(child.get(), 0);
            stores.emplace_back(entry.get());
        } else if (std::strcmp(name, "local_store") == 0) {
            localStore->loadXML(child.get(), 0);
            stores.emplace_back(localStore.get());
            localSeen = true;
        }
    }
    if (!localSeen) stores.emplace_back(localStore.get());
    return true;
}

void CertConfigData::saveXML(QzXMLElement* e, unsigned int saveFlags) const {
    qzRequireElement(e);
    e->addAttributeUINT32("flags", flags, 16);
    while (e->removeElement("ldap_connect")) {
    }
    while (e->removeElement("local_store")) {
    }
    for (QzPtr<QzCertStoreData> const& store : stores) {
        if (!store) throw QzException(QzErr::MissingObject);
        if (store->getType() == 0) {
            if (auto* local = qzQuery<CertStoreLocalData>(*store)) {
                QzPtr<QzXMLElement> child = e->addElement("local_store", false);
                local->saveXML(child.get(), saveFlags);
            }
        } else if (store->getType() == 1) {
            if (auto* ldap = qzQuery<LdapConnectData>(*store)) {
                QzPtr<QzXMLElement> child = e->addElement("ldap_connect", false);
                ldap->saveXML(child.get(), saveFlags);
            }
        }
    }
}

QzPtr<QzXMLElement> CertConfigData::memoryForm(unsigned int saveFlags) const {
    QzPtr<QzXMLElement> child = qzCreateXMLDocument(nullptr)->addElement("cert_config", true);
    saveXML(child.get(), saveFlags);
    return child;
}

unsigned int CertConfigData::sizeMax(unsigned int saveFlags) const {
    return memoryForm(saveFlags)->save(nullptr, 0, 1);
}

unsigned int CertConfigData::save(void* data, unsigned int size, unsigned int saveFlags) const {
    return memoryForm(saveFlags)->save(data, size, 1);
}

unsigned int CertConfigData::load(void const* data, unsigned int size, unsigned int loadFlags) {
    if (!data || size == 0) throw QzException(QzErr::InvalidArgument);
    // The text must end with its NUL inside the data; bytes past the data
    // are never read.
    auto const* text = static_cast<char const*>(data);
    if (!std::memchr(text, '\0', size)) return 0;
    QzPtr<QzXMLElement> doc = qzCreateXMLDocument(text);
    if (!doc) return 0;
    QzPtr<QzXMLElement> element = doc->findElement("cert_config");
    if (!element) return 0;
    loadXML(element.get(), loadFlags);
    return size;
}

unsigned int qzGetRemoveFlagStoreLDAP(QzCertStoreData*) {
    return 0;
}

bool isCustomStore(QzCertStoreData* store, bool) {
    if (!store || store->getType() == 0) return false;
    return true;
}
