/*
 * Separates an abstract record, which callers read and change, from the one class that holds its
 * values in memory. Setters store a value and raise a dirty flag shared by the whole record, while
 * setDirty() writes that flag directly. The XML calls carry the record in and out and clear the
 * flag, so a raised flag means changes since the last load or save. The stream calls of the same
 * interface do nothing in this class. The default engine id and the option type are handed in at
 * construction, so a record cannot be made without them.
 */
#pragma once
// The stored settings for building self-extracting archives: the stub
// (engine) to use, its settings word, the user-interface kind and the texts
// the stub shows or uses. Settings only; the options block inside a stub is
// the ZIP format's.
#include <cstdint>

#include "archive/options/QzArchiveOptions.h"
#include "foundation/object/QzInterfaceIds.h"
#include "foundation/object/QzString.h"
#include "options/profiles/QzCommonOptionData.h"
#include "options/xml/QzXMLElement.h"

class QzStream;

// Callers work against this interface and need not know the storing class. Several getters may
// answer null or 0, as the class below does for the derived texts, so a caller has to handle that.
class QzSfxOptionData : public QzSfxOptions {
  public:
    virtual unsigned int load(QzStream* stream) = 0;
    virtual void save(QzStream* stream) = 0;
    virtual unsigned int getPlatform(QzStream* stream, unsigned int flags) = 0;
    virtual unsigned short getFlags() = 0;
    virtual void setFlags(unsigned short flags) = 0;
    virtual wchar_t const* getDestination() = 0;
    virtual void setDestination(wchar_t const* text) = 0;
    virtual wchar_t const* getProgramGroups() = 0;
    virtual wchar_t const* getProgramGroupName() = 0;
    virtual wchar_t const* getProgramGroupItems() = 0;
    virtual void setProgramGroups(wchar_t const* text) = 0;
    virtual wchar_t const* getRegisterExtensions() = 0;
    virtual wchar_t const* getRegisterExtensionsDisplay() = 0;
    virtual void setRegisterExtensions(wchar_t const* text) = 0;
    virtual wchar_t const* getTitle() = 0;
    virtual void setTitle(wchar_t const* text) = 0;
    virtual wchar_t const* getRunAfter() = 0;
    virtual void setRunAfter(wchar_t const* text) = 0;
    virtual wchar_t const* getUIType() = 0;
    virtual void setUIType(wchar_t const* text) = 0;
    virtual unsigned int getSize() = 0;
    virtual unsigned int getEngineID() = 0;
    virtual void setEngineID(unsigned int id) = 0;
    virtual unsigned int getDefaultEngineID() = 0;
    virtual void reset() = 0;
    virtual bool isDirty() = 0;
    virtual void setDirty(bool dirty) = 0;

  protected:
    // Protected, so outside code cannot delete a record through this interface.
    ~QzSfxOptionData() = default;
};

// The user-interface kind a new record has.
constexpr wchar_t const* QZ_SFX_UI_EASY = L"{01D04DD2-61E7-11d1-8807-0000E8C9F421}";

// Final, with a private constructor and destructor: create() is the way to get a record, and
// outside code cannot put one on the stack or delete it directly.
class SfxOptionData final : public QzImplements<QzSfxOptionData> {
  public:
    static QzPtr<SfxOptionData> create(unsigned int defaultEngineID, Qz_OPTION_TYPE type);
    // 47, 48, 2010 and 2112.
    void* getInterface(unsigned int id) override;

    // The stream is not read and its position does not move; the 0 is a fixed answer, not a count
    // of bytes found.
    unsigned int load(QzStream*) override { return 0; }
    void save(QzStream*) override {}
    unsigned int getPlatform(QzStream*, unsigned int) override { return 0; }
    unsigned short getFlags() override { return flags; }
    // Raises the dirty flag even when the new value equals the old one, as the text setters do.
    void setFlags(unsigned short value) override {
        flags = value;
        dirty = true;
    }
    wchar_t const* getDestination() override { return destination; }
    void setDestination(wchar_t const* text) override { setText(destination, text); }
    wchar_t const* getProgramGroups() override { return programGroups; }
    // Only the whole program-groups text is kept. This class does not split it into name and
    // items, so both calls give null whatever setProgramGroups() stored.
    wchar_t const* getProgramGroupName() override { return nullptr; }
    wchar_t const* getProgramGroupItems() override { return nullptr; }
    void setProgramGroups(wchar_t const* text) override { setText(programGroups, text); }
    wchar_t const* getRegisterExtensions() override { return registerExtensions; }
    wchar_t const* getRegisterExtensionsDisplay() override { return nullptr; }
    void setRegisterExtensions(wchar_t const* text) override { setText(registerExtensions, text); }
    wchar_t const* getTitle() override { return title; }
    void setTitle(wchar_t const* text) override { setText(title, text); }
    wchar_t const* getRunAfter() override { return runAfter; }
    void setRunAfter(wchar_t const* text) override { setText(runAfter, text); }
    wchar_t const* getUIType() override { return uiType; }
    void setUIType(wchar_t const* text) override { setText(uiType, text); }
    unsigned int getSize() override { return 0; }
    unsigned int getEngineID() override { return engineID; }
    // Changes the chosen engine only; the default engine id from construction stays, and
    // getEngineID() does not fall back to it when the choice is 0.
    void setEngineID(unsigned int id) override {
        engineID = id;
        dirty = true;
    }
    unsigned int getDefaultEngineID() override { return defaultEngineID; }
    // The defaults; the dirty flag stays.
    void reset() override;
    bool isDirty() override { return dirty; }
    void setDirty(bool value) override { dirty = value; }

    // Null element: 104. Both leave the record clean.
    bool loadXML(QzXMLElement* element, unsigned int flags);
    void saveXML(QzXMLElement* element, unsigned int flags);

  private:
    SfxOptionData(unsigned int engine, Qz_OPTION_TYPE type)
        : defaultEngineID(engine), optionType(type) {}
    ~SfxOptionData() override = default;
    // Shared by the text setters so that none can store a text without raising the dirty flag.
    void setText(QzString& field, wchar_t const* text) {
        field = text;
        dirty = true;
    }

    bool dirty = false;
    uint16_t flags = 0;
    QzString destination;
    QzString programGroups;
    QzString registerExtensions;
    QzString title;
    QzString runAfter;
    QzString uiType;
    uint32_t engineID = 0;
    // Has no initializer here because the constructor must supply it, as it does for optionType.
    uint32_t defaultEngineID;
    Qz_OPTION_TYPE optionType;
};
