#pragma once
// The reader of the 7z family (types 21 7z, 22 HFS and High Sierra, 23 ISO,
// 24 UDF). It parses nothing itself: the codec library's format handler
// reads the archive through the glue, and the reader presents its items
// through the archive model. One item's data comes out of a temporary file
// in a folder of the reader's own (0700, its files 0600: they may hold
// decrypted data); all items go out in one pass straight into the caller's
// targets.
#include <cstdint>
#include <memory>
#include <vector>

#include "archive/extract/ExtractArchive.h"
#include "foundation/QzArchiveType.h"
#include "foundation/object/QzString.h"

class SevenZipLibrary;

class SevenZipExtractArchive final : public ExtractArchive {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<SevenZipExtractArchive> kIid{QzIid::SevenZipExtractArchiveClass};

    // A reader of type over the process's codec library; a library that
    // cannot be used throws its 103 with the text naming the check, no
    // memory 101.
    static QzPtr<SevenZipExtractArchive> create(Qz_ARCHIVE_TYPE type);
    // The same over a library of the caller's (null: 103).
    static QzPtr<SevenZipExtractArchive> create(Qz_ARCHIVE_TYPE type,
                                                std::shared_ptr<SevenZipLibrary const> library);

    void* getInterface(unsigned int id) override;
    Qz_ARCHIVE_TYPE getArchiveType() override { return type; }
    // The base's, with 2 while the archive stream has more than one segment.
    unsigned int getArchiveFlags() override;
    unsigned int getSegmentCount() override;
    QzPtr<QzStream> extractStream(QzArchiveContext* context, QzArchiveItem* item,
                                  unsigned int flags) override;
    unsigned int extractArchive(QzArchiveContext* context, QzExtractCallback callback, void* data,
                                unsigned int flags) override;
    // Lists the library's items: 6 for an archive whose headers need the
    // password that was not given, 1001 for one the handler does not know,
    // 4 for an abort, 510 in FIPS 140 mode; false for any other failure of
    // the library.
    bool loadDirectory(QzArchiveContext* context) override;

    // The item whose library index is index, borrowed; null when none.
    QzArchiveItem* getItemByIndex(unsigned int index);
    // Whether a read of the archive ended where a volume left out of its
    // set begins: an item whose data fails after that ran into the gap,
    // whatever its password.
    bool inputReachedGap() const;

    // The stream functions the callbacks hand to the glue, over a QzStream.
    static uint32_t readQzStreamCB(void* buffer, uint32_t count, void* stream);
    static void seekQzStreamCB(int64_t offset, uint32_t origin, uint64_t* newPosition,
                               void* stream);
    static void writeQzStreamCB(void const* data, uint32_t count, void* stream);

  private:
    SevenZipExtractArchive(Qz_ARCHIVE_TYPE archiveType,
                           std::shared_ptr<SevenZipLibrary const> codecLibrary);
    ~SevenZipExtractArchive() override;

    // The folder the temporary files are made in, without names (so that
    // a run killed before its end leaves none): the archive options'.
    QzString const& temporaryFolder();
    // The handle that extracts single items while a pass runs inside the
    // library on the main one: the same archive opened again over a clone
    // of its stream.
    void* sideHandle(QzArchiveContext* context);

    Qz_ARCHIVE_TYPE type;
    std::shared_ptr<SevenZipLibrary const> library;
    void* glue = nullptr;
    void* sideGlue = nullptr;
    QzPtr<QzStream> sideStream;
    bool passRunning = false;
    QzString tempFolder;
    // The library's items by index, borrowed from the tree.
    std::vector<QzPtr<QzArchiveItem>> byIndex;
};
