#pragma once
// The concrete data links and their records:
//   type 0 DataLinkArchive  an entry of an archive open for reading (124)
//   type 1 DataLinkFile     a file on disk (125)
//   type 2 DataLinkMoniker  an entry of another archive file, by name (126)
//   type 3 DataLinkStream   a caller's stream (127)
// File and moniker links persist as byte records (qzSaveDataLink,
// qzLoadDataLink).
#include "archive/datalink/QzDataLink.h"
#include "foundation/object/QzObjBase.h"

class QzStream;

// A file link with flags 0; a null path throws 104.
QzPtr<QzDataLink> qzCreateDataLinkFile(wchar_t const* path);
// A moniker link; a null archive name throws 104 (a null item name is
// empty: the archive's first entry).
QzPtr<QzDataLink> qzCreateDataLinkMoniker(wchar_t const* archiveName, wchar_t const* itemName);
// A stream link over stream (null: 104).
QzPtr<QzDataLink> qzCreateDataLinkStream(QzStream* stream);

// The record of a persistable link (file or moniker) into buffer: the bytes
// written; with a null buffer the record's length. 0 for a link that does
// not persist (archive and stream links). A null link throws 102; a buffer
// that is too short, or a name too long for its 16-bit length, 104.
unsigned int qzSaveDataLink(QzDataLink* link, void* buffer, unsigned int size);
// A link rebuilt from record: the bytes consumed. result is emptied, then
// holds a new link of the type the first byte names (1 file, 2 moniker;
// any other value throws 100). A record null or of size 0 throws 102; one
// that is short or whose lengths overrun it throws 104, result then
// holding the new, empty link.
unsigned int qzLoadDataLink(QzPtr<QzDataLink, QzDataLink>& result, void const* record,
                            unsigned int size);
