#pragma once
// The configured certificate stores: an ordered list of store entries - the
// one local store entry and any number of directory entries - and a flags
// word, saved as the "cert_config" element and, in memory, as its text.
// There are no built-in directories: every directory entry is one that the
// user configured.
#include <cstdint>
#include <vector>

#include "options/profiles/QzCommonOptionData.h"
#include "options/settings/CertStoreData.h"

class QzCertConfigData : public QzObject, public QzPersistMemory {
  public:
    static constexpr QzIidOf<QzCertConfigData> kIid{QzIid::CertConfig};

    virtual unsigned int getFlags() = 0;
    virtual void setFlags(unsigned int flags) = 0;
    // A new entry of type 0 (local) or 1 (directory) with the name, not
    // listed; another type throws 104.
    virtual QzPtr<QzCertStoreData> createStore(wchar_t const* name, unsigned int type) = 0;
    // Before slot index, or at the end when index is not below the count.
    virtual void addStore(QzCertStoreData* store, unsigned int index) = 0;
    // The first entry of that type and exact name; its slot to index.
    virtual QzPtr<QzCertStoreData> findStore(wchar_t const* name, unsigned int type,
                                             unsigned int* index) = 0;
    virtual unsigned int getStoreCount() = 0;
    // An index not below the count throws 104.
    virtual QzPtr<QzCertStoreData> getStore(unsigned int index) = 0;
    virtual bool removeStore(QzCertStoreData* store) = 0;
    virtual void clearStoreList() = 0;
    virtual void reset() = 0;

  protected:
    ~QzCertConfigData() = default;
};

class CertConfigData final : public QzImplements<QzCertConfigData> {
  public:
    static QzPtr<CertConfigData> create(Qz_OPTION_TYPE kind);
    // 2013, 2114, and 35 for the memory form.
    void* getInterface(unsigned int id) override;

    unsigned int getFlags() override { return flags; }
    // Stored as given: the flags that once removed built-in directories
    // have none to remove here.
    void setFlags(unsigned int value) override { flags = value; }
    QzPtr<QzCertStoreData> createStore(wchar_t const* name, unsigned int type) override;
    void addStore(QzCertStoreData* store, unsigned int index) override;
    QzPtr<QzCertStoreData> findStore(wchar_t const* name, unsigned int type,
                                     unsigned int* index) override;
    unsigned int getStoreCount() override { return static_cast<unsigned int>(stores.size()); }
    QzPtr<QzCertStoreData> getStore(unsigned int index) override;
    bool removeStore(QzCertStoreData* store) override;
    void clearStoreList() override { stores.clear(); }
    // Flags 0 and the local store entry alone.
    void reset() override;
    void clear();

    // The text of one indented "cert_config" element and its NUL.
    unsigned int sizeMax(unsigned int flags) const override;
    unsigned int save(void* data, unsigned int size, unsigned int flags) const override;
    // 0, unchanged, for text without a "cert_config" element; null data or
    // size 0 throws 104.
    unsigned int load(void const* data, unsigned int size, unsigned int flags) override;

    // Null element: 104.
    bool loadXML(QzXMLElement* element, unsigned int flags);
    void saveXML(QzXMLElement* element, unsigned int flags) const;

    Qz_OPTION_TYPE getKind() const noexcept { return kind; }

  private:
    explicit CertConfigData(Qz_OPTION_TYPE k) : kind(k) {}
    ~CertConfigData() override = default;
    QzPtr<QzXMLElement> memoryForm(unsigned int flags) const;

    uint32_t flags = 0;
    std::vector<QzPtr<QzCertStoreData>> stores;
    QzPtr<CertStoreLocalData> localStore;
    Qz_OPTION_TYPE kind;
};

// The configuration flag that removes this entry: always 0, as no entry is
// built in.
unsigned int qzGetRemoveFlagStoreLDAP(QzCertStoreData* store);
// Neither the local store entry nor a built-in one: every directory entry.
bool isCustomStore(QzCertStoreData* store, bool anyDirectory);
