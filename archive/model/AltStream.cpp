/*
 * Packs the kind and name of a side stream into one entry name, as file, marker and stream, and
 * reads them back. Copying depends on this form: qzAltStreamAddExisting walks the items chained to
 * a source entry, learns each kind by parsing what the item's full name has after the entry's own,
 * and hands the matches to the writer. Building and parsing must therefore agree on the marker
 * texts and on the doubling of @ in stream names.
 */
#include "archive/model/AltStream.h"

#include <cwchar>
#include "archive/model/QzCreateArchiveAltStream.h"

#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/text/QzBoundedString.h"

namespace {

struct Marker {
    wchar_t const* text;  // after the leading "@@"
    // Must equal the character count of text: it bounds the comparison and also tells where the
    // stream name starts.
    unsigned int length;
    unsigned int kind;
};
constexpr Marker kMarkers[] = {
    {L"NTFS@STREAM@", 12, Qz_ALT_STREAM_NTFS_STREAM},
    {L"NTFS@ACL@", 9, Qz_ALT_STREAM_NTFS_ACL},
    {L"MAC@RESOURCE-FORK@", 18, Qz_ALT_STREAM_MAC_RESOURCE_FORK},
};

[[noreturn]] void invalid() {
    throw QzException(QzErr::InvalidArgument);
}

}  // namespace

// file and stream must not point into result, which is emptied before either is read; a refused
// argument leaves it empty. stream is used for the NTFS stream kind alone.
wchar_t const* qzAltStreamMakeName(QzString& result, wchar_t const* file, unsigned int kind,
                                   wchar_t const* stream) {
    result.truncate(0);
    if (!file || !*file) invalid();
    switch (kind) {
        case Qz_ALT_STREAM_NTFS_STREAM: {
            if (!stream || !*stream) invalid();
            QzString escaped(stream);
            // Stream a@b of file f gives f@@NTFS@STREAM@a@@b; the parser halves the doubled sign
            // again.
            escaped.findAndReplace(L"@", L"@@");
            result.append(file);
            result.append(L"@@NTFS@STREAM@");
            result.append(escaped);
            break;
        }
        case Qz_ALT_STREAM_NTFS_ACL:
            result.append(file);
            result.append(L"@@NTFS@ACL@");
            break;
        case Qz_ALT_STREAM_MAC_RESOURCE_FORK:
            result.append(file);
            result.append(L"@@MAC@RESOURCE-FORK@rsrc");
            break;
        default:
            invalid();
    }
    return result;
}

// file, kind and stream are written only once a marker matches, so a false result leaves them as
// they were.
bool qzAltStreamParseName(wchar_t const* name, QzString& file, unsigned int& kind,
                          QzString& stream) {
    if (!name) invalid();
    unsigned int const length = QzString::length(name);
    unsigned int from = 0;
    while (from < length) {
        // The next "@" that another "@" follows.
        unsigned int at = from;
        while (at + 1 < length && !(name[at] == L'@' && name[at + 1] == L'@'))
            ++at;
        if (at + 1 >= length) return false;
        unsigned int const markerStart = at + 2;
        for (Marker const& marker : kMarkers) {
            // at + 1 is below length here, so markerStart is at most length and the unsigned
            // difference cannot wrap.
            if (length - markerStart < marker.length) continue;
            if (wcsnicmp(name + markerStart, marker.text, marker.length) != 0) continue;
            file.truncate(0);
            file.append(name, at);
            kind = marker.kind;
            stream.truncate(0);
            stream.append(name + markerStart + marker.length);
            if (std::wcschr(stream, L'@')) stream.findAndReplace(L"@@", L"@");
            return true;
        }
        from = at + 3;
    }
    return false;
}

// For main dir/a, the name dir/a@@NTFS@ACL@ leaves @@NTFS@ACL@, which parses with an empty file
// and gives the kind; dir/ab@@NTFS@ACL@ leaves b as the file and gives 0.
unsigned int qzAltStreamKindOf(QzArchiveItem* main, QzArchiveItem* pseudo) {
    if (!main || !pseudo) invalid();
    QzString mainName;
    QzString fullName;
    main->getFullName(mainName, nullptr, true);
    pseudo->getFullName(fullName, nullptr, true);
    unsigned int const length = mainName.length();
    if (fullName.length() <= length || std::wcsncmp(fullName, mainName, length) != 0) return 0;
    QzString file;
    QzString stream;
    unsigned int kind = 0;
    // The marker must start right after main's name.
    if (!qzAltStreamParseName(fullName.c_str() + length, file, kind, stream) || !file.isEmpty())
        return 0;
    return kind;
}

bool qzAltStreamIsSafeName(wchar_t const* stream, unsigned int length) {
    if (!stream || length == 0) return false;
    for (unsigned int i = 0; i < length; ++i) {
        if (stream[i] == L'\0' || stream[i] == L'/') return false;
        // Two dots are refused anywhere in the name: a..b fails, a.b passes.
        if (stream[i] == L'.' && i + 1 < length && stream[i + 1] == L'.') return false;
    }
    return true;
}

unsigned int qzAltStreamAddFile(QzArchiveContext*, QzArchiveRootFolder* writer, QzArchiveItem*,
                                wchar_t const*, QzItemOptions*, QzArchiveRootFolder*,
                                QzArchiveItem*) {
    if (writer) writer->getInterface(QzIid::CreateArchiveAltStream);
    return 0;
}

unsigned int qzAltStreamAddExisting(QzArchiveContext* context, QzArchiveRootFolder* writer,
                                    QzArchiveItem* newEntry, QzExtractArchive* source,
                                    QzArchiveItem* sourceEntry, QzItemOptions* options) {
    if (!writer || !newEntry || !source || !sourceEntry) invalid();
    auto* target = qzQuery<QzCreateArchiveAltStream>(writer);
    // A writer without the interface or an entry without the flag is no error: nothing is copied.
    if (!target || !(sourceEntry->getFlags() & QzItemFlag::HasAltStreams)) return 0;
    auto* chain = qzQuery<QzItemCollection>(sourceEntry);
    if (!chain) return 0;

    unsigned int copied = 0;
    unsigned int const kinds = QzItemKind::All | QzItemKind::AltStreams;
    for (unsigned int i = 0;; ++i) {
        QzArchiveItem* pseudo = chain->getItem(i, kinds);
        if (!pseudo) break;
        // The kind travels in the pseudo-item's full name.
        unsigned int const kind = qzAltStreamKindOf(sourceEntry, pseudo);
        // An item whose name does not continue the entry's with a marker is passed over, without
        // ending the walk.
        if (kind == 0) continue;
        if (target->addExistingItemAltStream(context, source, pseudo, newEntry, pseudo->getName(),
                                             kind, options, 0))
            ++copied;
    }
    return copied;
}
