// Encoding the finished archive: each segment into a container of its own
// (bzip2, gzip, uuencoded or xxencoded), named after the segment with the
// encoding's extension; the segment list then names the containers, so
// that upload and mail, which come after, send them.
#include <span>

#include "archive/extract/QzArchiveOpen.h"
#include "archive/update/QzDelayArchive.h"
#include "cli/Driver.h"
#include "cli/DriverOptions.h"
#include "codec/QzCompressMethod.h"
#include "console/ConsoleWriter.h"
#include "console/Messages.h"
#include "foundation/QzArchiveFolder.h"
#include "foundation/fs/FileWipe.h"
#include "foundation/fs/QzFileSystem.h"
#include "foundation/object/QzException.h"
#include "options/store/OptionDataIds.h"

namespace {

struct Encoding {
    Qz_ARCHIVE_TYPE type;
    wchar_t const* extension;
    Qz_COMPRESS_METHOD method;
};

// Any other type is written as the type it names, with the "uue" extension.
constexpr Encoding kEncodings[] = {
    {.type = Qz_ARCHIVE_BZIP2, .extension = L"bz2", .method = Qz_COMPRESS_BZIP2},
    {.type = Qz_ARCHIVE_GZIP, .extension = L"gz", .method = Qz_COMPRESS_DEFLATE},
    {.type = Qz_ARCHIVE_XXE, .extension = L"xxe", .method = Qz_COMPRESS_STORE},
    {.type = Qz_ARCHIVE_UUE, .extension = L"uue", .method = Qz_COMPRESS_STORE},
};

Encoding encodingOf(Qz_ARCHIVE_TYPE type) {
    for (Encoding const& row : kEncodings)
        if (row.type == type) return row;
    return {.type = type, .extension = L"uue", .method = Qz_COMPRESS_STORE};
}

// The container step adds the segment as it is: it never deletes or moves
// its input on its own.
constexpr unsigned short kNoSaveActions = 0;
// addFile flags: the segment is one plain file, stored under its name.
constexpr unsigned int kAddOneFile = 3;
constexpr unsigned int kDontReplace = 3;

bool normalOutput() {
    return (consoleSettings().displayMask & QzDisplay::Normal) != 0;
}

}  // namespace

void CommandDriver::encodeArchive() {
    DriverOptions& options = driverOptions();
    buildSegmentList();
    if (m_segmentNames.size() >= 2 &&
        getFileSystem().getDriveType(m_archiveName.c_str()) == Qz_DRIVE_REMOVABLE)
        reportError(QzMsg::EncodeFailed, m_archiveName.c_str(), QzReport::Fatal);

    auto const type =
        static_cast<Qz_ARCHIVE_TYPE>(options.optInt(QzOd::EncodeType, Qz_ARCHIVE_UUE));
    // BinHex is read, never written: nothing is made, the archive stays.
    if (type == Qz_ARCHIVE_BINHEX) {
        QzString insert = m_archiveName;
        insert.append(L" (BinHex encoding cannot be written)");
        reportError(QzMsg::EncodeFailed, insert.c_str(), QzReport::Fatal);
        return;
    }
    Encoding const encoding = encodingOf(type);
    unsigned short level = 0;
    unsigned short parameters = 0;
    m_pItemOptions->getCompressMethodID(&level, &parameters);
    m_pItemOptions->setCompressProfile(nullptr);
    m_pItemOptions->setCompressMethod(encoding.method, level, parameters);
    m_pItemOptions->setSaveActions(kNoSaveActions);

    Qz_ARCHIVE_TYPE const savedType = m_archiveType;
    m_archiveType = type;
    m_pArchive = nullptr;
    bool const show = normalOutput();
    for (QzString& segment : m_segmentNames) {
        QzString container = segment;
        container.append(L".");
        container.append(encoding.extension);
        if (show) {
            printNewLine();
            printFormat(nullptr, L"Encoding Archive : %1!s!", container.c_str());
            printNewLine();
        }
        unsigned int attributes = 0;
        if (getFileSystem().getFileAttributes(attributes, container.c_str())) {
            Qz_OVERWRITE rule = options.overwrite();
            Qz_OVERWRITE runRule = options.overwrite();
            QzString typed;
            unsigned int const answer = qzOverwriteFile(rule, runRule, container.c_str(), typed);
            options.setOverwrite(runRule);
            if (answer == kDontReplace) {
                reportError(QzMsg::EncodeFailed, segment.c_str(), QzReport::Fatal);
                break;
            }
            if (!typed.isEmpty()) container = typed;
        }
        if (show) printNewLine();
        try {
            QzPtr<QzDelayArchive> archive =
                qzOpenDelayFile(m_pSession.get(), m_pContext.get(), nullptr, type, nullptr);
            if (!archive || !archive->addFile(m_pContext.get(), segment.c_str(), nullptr, nullptr,
                                              m_pItemOptions.get(), nullptr, kAddOneFile)) {
                reportError(QzMsg::EncodeFailed, segment.c_str(), QzReport::Fatal);
                continue;
            }
            archive->save(m_pContext.get(), container.c_str(), nullptr, nullptr, nullptr,
                          Qz_ITEM_SORT_NONE);
            if (show) {
                m_view.reset(archive.get());
                if (QzArchiveItem* item = archive->getItem(0, QzItemKind::All))
                    m_view.displayItem(item);
                m_view.displaySummary();
            }
        } catch (QzException const&) {
            reportError(QzMsg::EncodeFailed, segment.c_str(), QzReport::Fatal);
            continue;
        }
        // The save threw on any failure: the container is whole here, and
        // only now may the segment go.
        if (!getFileSystem().getFileAttributes(attributes, container.c_str())) continue;
        if (options.moveArchive()) {
            if (show) {
                printFinishLine();
                printNewLine();
                printFormat(nullptr, L"Moving %1!llu! files...\n", 1ull);
            }
            qzFileWipe(m_pContext.get(), nullptr, nullptr, segment.c_str(),
                       static_cast<Qz_FILE_WIPE>(options.fileWipe()));
            if (show) print(L"Move finished\n");
        }
        segment = container;
    }
    m_view.reset(nullptr);
    m_archiveType = savedType;
}
