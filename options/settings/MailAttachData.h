#pragma once
// The windowed program's settings for the attachments of outgoing mail: a
// settings word, a minimum size, pattern and domain lists of attachments to
// skip or compress, and the name and extension of the archive that takes
// them. Kept so that its document and policies carrying it lose nothing.
#include <cstdint>

#include "foundation/object/QzInterfaceIds.h"
#include "foundation/object/QzString.h"
#include "options/xml/QzXMLElement.h"

enum Qz_MAIL_FILTER : uint32_t {
    Qz_MAIL_SKIP_PATTERN = 0,
    Qz_MAIL_COMPRESS_PATTERN = 1,
    Qz_MAIL_SKIP_DOMAIN = 2,
    Qz_MAIL_COMPRESS_DOMAIN = 3,
};

class QzMailAttachData : public QzObject {
  public:
    virtual unsigned int getFlags() = 0;
    // word = (word without mask) with value.
    virtual void setFlags(unsigned int value, unsigned int mask) = 0;
    virtual void setFlags(unsigned int value) = 0;
    virtual unsigned long long getMinSize() = 0;
    virtual void setMinSize(unsigned long long size) = 0;
    virtual wchar_t const* getSkipPattern() = 0;
    virtual void setSkipPattern(wchar_t const* patterns) = 0;
    virtual wchar_t const* getCompressPattern() = 0;
    virtual void setCompressPattern(wchar_t const* patterns) = 0;
    virtual void reset() = 0;
    virtual bool isDirty() = 0;
    virtual void setDirty(bool dirty) = 0;

  protected:
    ~QzMailAttachData() = default;
};

class QzMailAttachData2 : public QzMailAttachData {
  public:
    // Null for a kind outside Qz_MAIL_FILTER.
    virtual wchar_t const* getFilter(Qz_MAIL_FILTER kind) = 0;
    virtual void setFilter(Qz_MAIL_FILTER kind, wchar_t const* text) = 0;

  protected:
    ~QzMailAttachData2() = default;
};

class MailAttachData final : public QzImplements<QzMailAttachData2> {
  public:
    static QzPtr<MailAttachData> create();
    // 2017, 2122 and 2116.
    void* getInterface(unsigned int id) override;

    unsigned int getFlags() override { return flags; }
    void setFlags(unsigned int value, unsigned int mask) override {
        flags = (flags & ~mask) | value;
        dirty = true;
    }
    void setFlags(unsigned int value) override {
        flags = value;
        dirty = true;
    }
    unsigned long long getMinSize() override { return minSize; }
    void setMinSize(unsigned long long size) override {
        minSize = size;
        dirty = true;
    }
    wchar_t const* getSkipPattern() override { return skipPatterns; }
    void setSkipPattern(wchar_t const* patterns) override { setList(skipPatterns, patterns); }
    wchar_t const* getCompressPattern() override { return compressPatterns; }
    void setCompressPattern(wchar_t const* patterns) override {
        setList(compressPatterns, patterns);
    }
    // The defaults; the two domain lists and the dirty flag stay.
    void reset() override;
    bool isDirty() override { return dirty; }
    void setDirty(bool value) override { dirty = value; }
    wchar_t const* getFilter(Qz_MAIL_FILTER kind) override;
    void setFilter(Qz_MAIL_FILTER kind, wchar_t const* text) override;

    // Null element: 104. Both leave the record clean.
    bool loadXML(QzXMLElement* element, unsigned int flags);
    void saveXML(QzXMLElement* element, unsigned int flags);

    // Read and written by the owner directly; not part of the dirty state.
    QzString name;
    QzString extension;

  private:
    MailAttachData() { reset(); }
    ~MailAttachData() override = default;
    // Runs of ";" become one, and none stays at either end.
    void setList(QzString& field, wchar_t const* text);

    bool dirty = false;
    uint32_t flags = 0;
    uint64_t minSize = 0;
    QzString skipPatterns;
    QzString compressPatterns;
    QzString skipDomains;
    QzString compressDomains;
};
