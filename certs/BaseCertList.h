#pragma once
// The index in which an in-memory store keeps the certificates of one
// kind: groups of certificates that share a hash-map id, in the order they
// were stored, in ascending order of id. It takes no lock; its owner
// serialises every call and every walk over the groups.
#include <cstdint>
#include <map>
#include <vector>

#include "certs/BaseCert.h"
#include "foundation/object/QzObjBase.h"

class BaseCertList {
  public:
    using Group = QzSmartObject<std::vector<BaseCertPtr>>;
    using GroupPtr = QzPtr<Group, Group>;
    // Whether incoming takes the place of an equal existing certificate.
    using Replace = bool (*)(BaseCert* existing, BaseCert* incoming);

    BaseCertList() = default;
    BaseCertList(BaseCertList const&) = delete;
    BaseCertList& operator=(BaseCertList const&) = delete;
    ~BaseCertList() = default;

    // The certificate the list holds for certificate afterwards: itself, or
    // an equal one stored before; empty for null. added is 1 when it was
    // stored (appended or put in an equal one's place). always appends
    // without an equality test. A stored certificate with a private key is
    // never replaced by one without. Out of memory: 101.
    BaseCertPtr add(BaseCert* certificate, unsigned int& added, bool always, Replace replace);
    // The group of id, or empty; detach takes it out of the map.
    GroupPtr findCertList(uint32_t id, bool detach);
    // Removes the first certificate equal to certificate; true when one was.
    bool remove(BaseCert* certificate);
    void clear() noexcept;

    uint32_t getCount() const noexcept { return count; }
    std::map<uint32_t, GroupPtr> const& groups() const noexcept { return map; }

  private:
    uint32_t count = 0;
    std::map<uint32_t, GroupPtr> map;
};
