// Recipient groups: items made from certificates, adding and removing
// recipients, and resolving a group into certificates.
#include <string>
#include <vector>

#include "certs/BaseCert.h"
#include "certs/CertConstants.h"
#include "certs/CertFactories.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "options/groups/RecipientGroups.h"
#include "options/settings/CertStoreMgr.h"

namespace {

// The certificates an item may stand for, by the kind searched.
constexpr unsigned int kFindX509 = QzCertLookup::Encryption | QzCertLookup::X509;
constexpr unsigned int kFindOpenPGP = QzCertLookup::Encryption | QzCertLookup::OpenPGP;
// A resolution's store and how certificates go into it.
constexpr unsigned int kMemoryStore = 0x20;
constexpr unsigned int kAddCopy = 6;
wchar_t const kNoPrimaryKey[] = L"0000000000000000";

// Gives an empty text when there is no BaseCert behind the certificate or when getText throws a
// QzException; other exceptions pass through.
QzString textOf(QzCertificate* certificate, unsigned int property) {
    QzString text;
    if (BaseCert* cert = qzBaseCert(certificate)) {
        try {
            cert->getText(text, property);
        } catch (QzException const&) {
            // A certificate without the property has no such text.
            text = L"";
        }
    }
    return text;
}

// False also when there is no BaseCert, so such a certificate takes the X.509 path; its key then
// comes out empty and init refuses it.
bool isOpenPGP(QzCertificate* certificate) {
    BaseCert* cert = qzBaseCert(certificate);
    return cert && cert->getType() == QzCertKind::OpenPGP;
}

// Any non-zero flags value turns on the strict lookup; the value itself goes to the manager
// separately.
unsigned int lookupFlags(unsigned int kind, unsigned int flags) {
    return kind | (flags ? QzCertLookup::Strict : 0);
}

// The certificates of both kinds for a recipient text.
std::vector<QzCertificatePtr> findBoth(CertStoreMgr& manager, wchar_t const* recipient,
                                       unsigned int flags) {
    std::vector<QzCertificatePtr> all;
    std::vector<QzCertificatePtr> some;
    for (unsigned int kind : {kFindX509, kFindOpenPGP}) {
        // The copy into all relies on some holding only this call's results; leftovers of the
        // X.509 pass would be entered twice.
        manager.findPublicCert(recipient, some, lookupFlags(kind, flags), flags);
        all.insert(all.end(), some.begin(), some.end());
    }
    return all;
}

void tell(RecipientGroups::Callback callback, RecipientGroups::RESULT result, QzString const& text,
          void* data) {
    // The text pointer may belong to a temporary string, so a callback that wants to keep the text
    // must copy it.
    if (callback) callback(result, text.c_str(), data);
}

}  // namespace

QzString qzRecipientKeyOf(QzCertificate* certificate) {
    if (!isOpenPGP(certificate)) return textOf(certificate, QzCertProp::KeySHA1);
    // A subkey's certificate gives its primary key's id, a primary key's
    // its own.
    QzString key = textOf(certificate, QzCertProp::SecondKeyID);
    // An absent property, which textOf turns into an empty text, and the value kNoPrimaryKey both
    // lead to the certificate's own key id.
    if (key.isEmpty() || QzString::compare(key.c_str(), kNoPrimaryKey) == 0)
        key = textOf(certificate, QzCertProp::KeyID);
    return key;
}

// Expects a newly made item: the kind is combined into flags, and with both kinds set the masked
// value would be 3, which saveXML refuses. An X.509 certificate without a search text is refused
// because resolve could not search for it later.
bool RecipientGroup::Item::init(QzCertificate* certificate, wchar_t const* searched) {
    if (!certificate) return false;
    key = L"";
    bool const pgp = isOpenPGP(certificate);
    if (!pgp && (!searched || !*searched)) return false;
    key = qzRecipientKeyOf(certificate);
    flags |= pgp ? kOpenPGP : kX509;
    if (key.isEmpty()) return false;
    if (searched && *searched) {
        text = searched;
    } else {
        // Reached only for OpenPGP, since X.509 without a search text has already returned: the
        // e-mail address, or the subject when there is none.
        text = textOf(certificate, QzCertProp::Email);
        if (text.isEmpty()) text = textOf(certificate, QzCertProp::SubjectText);
    }
    return true;
}

QzCertificateIteratorPtr RecipientGroup::resolve(QzSession* session, CertStoreMgr* manager,
                                                 unsigned int flags) {
    // The new store replaces the old one only after the loop, so an exception on the way keeps the
    // previous resolution. The found marks are changed item by item and are not put back.
    if (manager) {
        QzCertificateStorePtr store = qzCreateCertificateStore(session, kMemoryStore, nullptr);
        if (!store) throw QzException(QzErr::MissingObject);
        std::vector<QzCertificatePtr> found;
        for (auto const& [key, item] : items) {
            bool const pgp = (item->flags & kKindMask) == kOpenPGP;
            QzString query;
            // A key of 0123456789ABCDEF is searched as 0x0123456789ABCDEF; an X.509 item is
            // searched by the text that once found it, which can match other certificates as well.
            if (pgp)
                query = (std::wstring(L"0x") + item->key.c_str()).c_str();
            else
                query = item->text;
            item->flags &= ~kFound;
            manager->findPublicCert(query.c_str(), found,
                                    lookupFlags(pgp ? kFindOpenPGP : kFindX509, flags), flags);
            for (QzCertificatePtr const& certificate : found) {
                QzString const own = qzRecipientKeyOf(certificate.get());
                // Keeps only certificates whose key is the item's own. If a text finds three
                // certificates and one has the stored hash, that one is added and the item is
                // marked as found.
                if (own.isEmpty() ||
                    QzString::compareIgnoreCase(own.c_str(), item->key.c_str()) != 0)
                    continue;
                store->add(certificate.get(), kAddCopy, nullptr);
                item->flags |= kFound;
            }
        }
        resolved = store;
    }
    // With a null manager and no earlier resolution the answer is an empty pointer, which the
    // caller must test for.
    return resolved ? resolved->getIterator(0) : QzCertificateIteratorPtr();
}

// Creates the group first, then sets the description and adds members, and at the end removes the
// group if it is still empty. An unknown recipient for a new group therefore reports
// GROUP_CREATED, CERT_NOT_FOUND and GROUP_EMPTY_REMOVED in turn.
RecipientGroups::RESULT RecipientGroups::add(CertStoreMgr& manager, wchar_t const* groupName,
                                             wchar_t const* recipient, unsigned int options,
                                             unsigned int flags, wchar_t const* description,
                                             Callback callback, void* data) {
    if (!groupName) throw QzException(QzErr::MissingObject);
    QzPtr<RecipientGroup> group = getGroup(groupName, false);
    if (!group) {
        group = getGroup(groupName, true);
        if (!group) {
            tell(callback, GROUP_NOT_FOUND, QzString(groupName), data);
            return GROUP_NOT_FOUND;
        }
        tell(callback, GROUP_CREATED, QzString(groupName), data);
    }
    // A null description leaves the present one alone. An empty one clears a description that is
    // set, but is no change, and is not reported, where there is none.
    if (description && (group->description.isEmpty()
                            ? *description != 0
                            : QzString::compare(group->description.c_str(), description) != 0)) {
        group->description = description;
        tell(callback, GROUP_DESCRIPTION_SET, group->description, data);
    }
    bool found = false;
    if (recipient) {
        std::vector<QzCertificatePtr> certificates;
        // With kGroupReference the list stays empty, which leads to the group branch below.
        // Without it certificates come first, and a group of that name is used only when none is
        // found.
        if (!(options & kGroupReference)) certificates = findBoth(manager, recipient, flags);
        found = !certificates.empty();
        for (QzCertificatePtr const& certificate : certificates) {
            RecipientGroup::ItemPtr item = RecipientGroup::Item::create();
            if (!item->init(certificate.get(), recipient)) continue;
            QzString const shown = textOf(certificate.get(), QzCertProp::DisplayName);
            // An item already there stays, with its text and flags; the new one is dropped.
            bool const added = group->items.emplace(item->key, item).second;
            tell(callback, added ? ITEM_ADDED : ITEM_EXISTS, shown, data);
        }
        if (certificates.empty()) {
            QzPtr<RecipientGroup> other = getGroup(recipient, false);
            if (!other) {
                tell(callback, CERT_NOT_FOUND, QzString(recipient), data);
            } else {
                found = true;
                // A copy of the other group's items: the group may be this one.
                RecipientGroup::Items const theirs = other->items;
                for (auto const& [key, item] : theirs) {
                    // Both groups then share one Item object, so a found mark set by resolving one
                    // group shows in the other.
                    bool const added = group->items.emplace(key, item).second;
                    tell(callback, added ? ITEM_ADDED : ITEM_EXISTS, item->text, data);
                }
            }
        }
    }
    // A group that has items outlives an unknown recipient and answers CERT_NOT_FOUND; only an
    // empty group goes on to be removed.
    if (!group->items.empty()) return found ? RESULT_OK : CERT_NOT_FOUND;
    removeGroup(group->name.c_str());
    tell(callback, GROUP_EMPTY_REMOVED, QzString(groupName), data);
    return GROUP_EMPTY_REMOVED;
}

RecipientGroups::RESULT RecipientGroups::remove(CertStoreMgr& manager, wchar_t const* groupName,
                                                wchar_t const* recipient, unsigned int options,
                                                unsigned int flags, Callback callback, void* data) {
    // Answers with a result here, where add throws for a null group name.
    if (!groupName) return INVALID_ARGUMENT;
    QzPtr<RecipientGroup> group = getGroup(groupName, false);
    if (!group) {
        tell(callback, GROUP_NOT_FOUND, QzString(groupName), data);
        return GROUP_NOT_FOUND;
    }
    if (!recipient) {
        removeGroup(group->name.c_str());
        tell(callback, GROUP_REMOVED, QzString(groupName), data);
        return GROUP_REMOVED;
    }
    std::vector<QzCertificatePtr> certificates;
    if (!(options & kGroupReference)) certificates = findBoth(manager, recipient, flags);
    if (!certificates.empty()) {
        bool removed = false;
        for (QzCertificatePtr const& certificate : certificates) {
            // A throwaway item, made so that the key is derived just as add derived it; only its
            // key is used.
            RecipientGroup::ItemPtr item = RecipientGroup::Item::create();
            if (!item->init(certificate.get(), recipient)) continue;
            QzString const shown = textOf(certificate.get(), QzCertProp::DisplayName);
            bool const gone = group->items.erase(item->key) != 0;
            // One hit is enough. If three certificates are found and one is in the group, the
            // callback gets one ITEM_REMOVED and two ITEM_NOT_FOUND, and the call goes on to the
            // empty test below.
            removed = removed || gone;
            tell(callback, gone ? ITEM_REMOVED : ITEM_NOT_FOUND, shown, data);
        }
        if (!removed) return ITEM_NOT_FOUND;
    } else {
        QzPtr<RecipientGroup> other = getGroup(recipient, false);
        if (!other) {
            tell(callback, CERT_NOT_FOUND, QzString(recipient), data);
            return CERT_NOT_FOUND;
        }
        // The loop below erases from this group while it walks the other; were they the same map,
        // the erase would invalidate the loop's own iterator.
        if (other.get() == group.get()) return INVALID_ARGUMENT;
        for (auto const& [key, item] : other->items) {
            bool const gone = group->items.erase(key) != 0;
            tell(callback, gone ? ITEM_REMOVED : ITEM_NOT_FOUND, item->text, data);
        }
    }
    // A group that lost its last item is removed as well, and that result takes the place of
    // ITEM_REMOVED.
    if (!group->items.empty()) return ITEM_REMOVED;
    removeGroup(group->name.c_str());
    tell(callback, GROUP_EMPTY_REMOVED, QzString(groupName), data);
    return GROUP_EMPTY_REMOVED;
}
