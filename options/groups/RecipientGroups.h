#pragma once
// Recipient groups: named lists of encryption recipients that the user
// builds once and later names instead of single certificates. An item
// stands for one recipient key: an X.509 certificate by the SHA-1 of its
// public key with the text that found it, or an OpenPGP key by the id of
// its primary key. All groups of a user live in one XML file, group.xml.
// Names and keys are compared without regard to case.
#include <cstdint>
#include <map>

#include "foundation/QzCertServices.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/object/QzString.h"
#include "options/xml/QzXMLElement.h"

class CertStoreMgr;

// Orders names and keys case-insensitively.
struct QzCaseLess {
    bool operator()(QzString const& a, QzString const& b) const {
        return QzString::compareIgnoreCase(a.c_str(), b.c_str()) < 0;
    }
};

class RecipientGroup final : public QzImplements<QzObject> {
    friend struct QzMaker;

  public:
    // The kinds of an item and its found mark.
    static constexpr uint32_t kX509 = 1;
    static constexpr uint32_t kOpenPGP = 2;
    static constexpr uint32_t kKindMask = 0x3;
    static constexpr uint32_t kFound = 0x8000;
    // The groups file's hex lengths of an item's key.
    static constexpr unsigned int kKeyIdLength = 16;
    static constexpr unsigned int kKeyHashLength = 40;

    class Item final : public QzImplements<QzObject> {
        friend struct QzMaker;

      public:
        static QzPtr<Item> create();
        void* getInterface(unsigned int) override { return nullptr; }

        // From a pgp or x509 element; false for another element or an
        // invalid one. A null element or one without a name: 102.
        bool loadXML(QzXMLElement* element);
        // A null parent: 102; an item that cannot be written: 104.
        void saveXML(QzXMLElement* parent) const;
        // Makes the item stand for the certificate; false when it cannot.
        bool init(QzCertificate* certificate, wchar_t const* text);

        QzString key;   // 16 hex digits (OpenPGP) or 40 (X.509)
        QzString text;  // the search text that found it, or a display text
        uint32_t flags = 0;

      private:
        Item() = default;
        ~Item() override = default;
    };
    using ItemPtr = QzPtr<Item>;
    using Items = std::map<QzString, ItemPtr, QzCaseLess>;

    static QzPtr<RecipientGroup> create();
    void* getInterface(unsigned int) override { return nullptr; }

    // From a group element; true when the group holds items afterwards.
    bool loadXML(QzXMLElement* element);
    // Appends the group element; a group without items writes nothing.
    void saveXML(QzXMLElement* parent) const;
    // Each item in key order until the callback answers false.
    void forEach(bool (*callback)(Item*, void*), void* data);
    // The certificates that match the items, from a memory store made for
    // the purpose; with a null manager, those of the previous resolution.
    QzCertificateIteratorPtr resolve(QzSession* session, CertStoreMgr* manager, unsigned int flags);

    QzString name;
    QzString description;
    Items items;

  private:
    friend class RecipientGroups;
    RecipientGroup() = default;
    ~RecipientGroup() override = default;

    QzCertificateStorePtr resolved;
};

// The key of a certificate as an item holds it: an OpenPGP key's primary
// key id, an X.509 certificate's public-key hash; empty when it has none.
QzString qzRecipientKeyOf(QzCertificate* certificate);

class RecipientGroups {
  public:
    // What an add or remove did, reported through the callback as it
    // happens.
    enum RESULT : unsigned int {
        RESULT_OK = 0,
        GROUP_CREATED = 1,
        GROUP_DESCRIPTION_SET = 2,
        GROUP_REMOVED = 3,
        GROUP_EMPTY_REMOVED = 4,
        ITEM_ADDED = 5,
        ITEM_REMOVED = 6,
        ITEM_EXISTS = 7,
        GROUP_NOT_FOUND = 8,
        ITEM_NOT_FOUND = 9,
        CERT_NOT_FOUND = 10,
        INVALID_ARGUMENT = 11,
    };
    using Callback = void (*)(RESULT result, wchar_t const* text, void* data);
    // The version the groups file is written with, and the highest read.
    static constexpr unsigned int kVersion = 1430;
    // Option bit of add and remove: the recipient names another group.
    static constexpr unsigned int kGroupReference = 0x1;
    // A groups file larger than this is not read.
    static constexpr uint64_t kMaxFileSize = 16u << 20;

    // Replaces the groups with the document's; true when one was loaded.
    bool loadXML(QzXMLElement* element);
    void saveXML(QzXMLElement* parent) const;
    // Reads the file; a missing or unreadable file is false, not an error.
    bool loadFile(wchar_t const* path);
    // Writes the file (mode 0600, through a temporary and a rename, so a
    // failure leaves the old one as it was).
    bool doSaveFile(wchar_t const* path) const;
    // 0 when written, 5 on any failure.
    unsigned int saveFile(wchar_t const* path) const noexcept;
    void forEach(bool (*callback)(RecipientGroup*, void*), void* data);
    // The group of that name; with create, a new one when there is none.
    // A null name: 102.
    QzPtr<RecipientGroup> getGroup(wchar_t const* name, bool create);
    // A null name removes every group.
    void removeGroup(wchar_t const* name);
    size_t count() const { return groups.size(); }

    RESULT add(CertStoreMgr& manager, wchar_t const* group, wchar_t const* recipient,
               unsigned int options, unsigned int flags, wchar_t const* description,
               Callback callback, void* data);
    RESULT remove(CertStoreMgr& manager, wchar_t const* group, wchar_t const* recipient,
                  unsigned int options, unsigned int flags, Callback callback, void* data);

  private:
    std::map<QzString, QzPtr<RecipientGroup>, QzCaseLess> groups;
};
