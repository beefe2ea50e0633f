/*
 * Files certificates in groups under their hash-map id and keeps a running count that has to equal
 * the sum of the group sizes. Adding and removing look for an equal certificate only within the
 * group of the same id, so certificates that compare equal must also share that id. A group that
 * loses its last member leaves the map through the same detach path that callers can ask for.
 */
#include "certs/BaseCertList.h"

#include <new>

#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

BaseCertPtr BaseCertList::add(BaseCert* certificate, unsigned int& added, bool always,
                              Replace replace) {
    added = 0;
    if (!certificate) return BaseCertPtr();
    uint32_t const id = certificate->getHashMapId();
    try {
        GroupPtr& group = map[id];
        if (!group) group = new Group();
        std::vector<BaseCertPtr>& members = *group.get();
        if (!always) {
            for (BaseCertPtr& existing : members) {
                if (!certificate->isEqual(existing.get())) continue;
                // Decided before replace is asked, so no callback can trade a certificate with a
                // private key for one without.
                if (existing->hasPrivateKey() && !certificate->hasPrivateKey()) return existing;
                if (replace && replace(existing.get(), certificate)) {
                    // One takes the place of one, so count stays as it is although added becomes
                    // 1.
                    existing = certificate;
                    added = 1;
                    return existing;
                }
                return existing;
            }
        }
        members.emplace_back(certificate);
    } catch (std::bad_alloc const&) {
        throw QzException(QzErr::OutOfMemory);
    }
    ++count;
    added = 1;
    return BaseCertPtr(certificate);
}

BaseCertList::GroupPtr BaseCertList::findCertList(uint32_t id, bool detach) {
    auto found = map.find(id);
    if (found == map.end()) return GroupPtr();
    GroupPtr group = found->second;
    if (detach) {
        uint32_t const size = group ? static_cast<uint32_t>(group->size()) : 0;
        count = count >= size ? count - size : 0;
        map.erase(found);
    }
    return group;
}

bool BaseCertList::remove(BaseCert* certificate) {
    uint32_t const id = certificate->getHashMapId();
    auto found = map.find(id);
    if (found == map.end() || !found->second) return false;
    std::vector<BaseCertPtr>& members = *found->second.get();
    for (auto at = members.begin(); at != members.end(); ++at) {
        if (!certificate->isEqual(at->get())) continue;
        members.erase(at);
        if (count) --count;
        // The size is 0 by now, so detaching drops the map entry without lowering count a second
        // time.
        if (members.empty()) findCertList(id, true);
        return true;
    }
    return false;
}

void BaseCertList::clear() noexcept {
    map.clear();
    count = 0;
}
