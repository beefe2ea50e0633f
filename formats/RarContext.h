#pragma once
// The record of one open unrar handle (RarContext) and the process-wide map
// in which the unrar callback finds it by the number it was given. The
// map's mutex is held only while a record is added, removed or looked up,
// never while unrar runs, so the callback can look its record up from
// inside an unrar call.
#include <cstdint>
#include <mutex>
#include <vector>

#include "archive/model/QzArchiveItem.h"
#include "formats/Unrar.h"
#include "foundation/QzArchiveContext.h"
#include "foundation/object/QzObjBase.h"

class RarExtractArchive;

class RarContext final : public QzImplements<QzObject> {
    friend struct QzMaker;

  public:
    // No memory: 101.
    static QzPtr<RarContext> create(QzArchiveContext* context, RarExtractArchive* reader,
                                    QzArchiveItem* item);

    void* getInterface(unsigned int) override { return nullptr; }

    RarParam key = 0;
    QzArchiveContext* context = nullptr;  // not counted
    QzPtr<RarExtractArchive> reader;
    QzPtr<QzArchiveItem> currentItem;  // empty while the directory is listed
    uint32_t errorCode = 0;            // left by the callback for the reader
    uint32_t lastVolumeIndex = 0;
    uint32_t volumeRetries = 0;

  private:
    RarContext() = default;
    ~RarContext() override;
};

class RarContextMap {
  public:
    RarContextMap() = default;
    // Cleans up the readers of the contexts still registered.
    ~RarContextMap();
    RarContextMap(RarContextMap const&) = delete;
    RarContextMap& operator=(RarContextMap const&) = delete;

    // Gives the context a key no registered context has (never -1) and adds
    // it. No memory: 101; an empty entry on the way: 102.
    void add(RarContext* context);
    // The first context with key, counted, or null.
    QzPtr<RarContext> find(RarParam key);
    // Removes the context with key; nothing when there is none.
    void remove(RarParam key);

    // For tests: where the next key search starts.
    void setNextKey(RarParam key);

  private:
    RarParam nextKey = 0;
    std::vector<QzPtr<RarContext>> contexts;
    std::mutex lock;
};

extern RarContextMap g_RarContextMap;

// Registers a context for the life of one unrar handle; the handle is
// closed and the context removed when it goes, whatever happens.
class RarHandleScope {
  public:
    RarHandleScope(void* handle, RarContext* context);
    ~RarHandleScope();
    RarHandleScope(RarHandleScope const&) = delete;
    RarHandleScope& operator=(RarHandleScope const&) = delete;

    void* handle() const noexcept { return unrar; }

  private:
    void* unrar;
    RarParam key;
};

// The callback unrar calls on every handle the reader opens, with the key
// of its context: a passphrase (message 2, buffer p1 of p2 bytes) through
// the context's password listener, a volume that is not where it should be
// (message 0, name buffer p1 of kRarVolumeNameSize bytes, p2 ask or notify)
// through its split listener. 0 lets unrar go on, -1 stops it. Nothing a
// listener throws passes into unrar: its code is left as the context's
// error code and unrar is stopped.
int MyRarCallback(unsigned int message, RarParam key, RarParam p1, RarParam p2);

// The volume index of a volume file name: the number after "part" minus
// one, ".rar" 0, ".r00" 1, ".r01" 2 and so on; 0xFFFFFFFF when the name
// says nothing of it.
uint32_t qzRarVolumeIndex(wchar_t const* fileName);
