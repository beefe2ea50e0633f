// The target of a save and the replacement of the old archive by the new.
#include "archive/update/DelaySaveTarget.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "archive/FormatRegistry.h"
#include "archive/QzVolumeSet.h"
#include "archive/extract/ExtractArchive.h"
#include "archive/update/ArchiveReplace.h"
#include "archive/update/CreateArchive.h"
#include "archive/update/CreateArchiveFile.h"
#include "archive/update/QzArchiveCreate.h"
#include "archive/update/QzDelayArchive.h"
#include "archive/update/WriterFactory.h"
#include "foundation/fs/FileStream.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

// The delay flags forbid the save (no update in place, not savable), or a
// split set names no last segment.
constexpr unsigned int kNotAllowed = 1008;
// The segment size of options that asks for no split set.
constexpr uint64_t kOneFile = ~0ull;

// Whether a new archive at target is written to a temporary beside it and
// renamed when complete: one file (no split set) whose name is free or a
// regular file (never a device, a FIFO or a link, which are written as
// they are or refused there).
bool newThroughTemp(QzString const& target, QzArchiveOptions* options) {
    if (options->getSegmentSize() != kOneFile) return false;
    struct stat st {};
    if (::lstat(qzfs::narrow(target.c_str()).c_str(), &st) != 0) return errno == ENOENT;
    return S_ISREG(st.st_mode);
}

}  // namespace

DelaySaveTarget::DelaySaveTarget(Archive const& archive, QzString const& target,
                                 wchar_t const* given)
    : m_archive(archive), m_target(target), m_given(given) {}

DelaySaveTarget::~DelaySaveTarget() {
    if (!m_replaced && !m_kept && !m_tempName.isEmpty())
        ::unlink(qzfs::narrow(m_tempName.c_str()).c_str());
}

uint64_t DelaySaveTarget::splitSegmentSize() {
    auto* const reader = qzQuery<ExtractArchive>(m_archive.source);
    QzStream* const stream = reader ? reader->archiveStream() : nullptr;
    if (!stream || stream->getSegmentCount() < 2) return 0;
    auto* const volumes = qzQuery<QzVolumeSet>(stream);
    if (!volumes || (volumes->getFlags() & QzVolumeMode::Spanned)) return 0;
    // The set may have been named by another segment than its last.
    wchar_t const* const last = volumes->getSegmentName(volumes->getSegmentCount() - 1);
    if (!last || !*last) throw QzException(kNotAllowed);
    m_lastSegment = QzString(last);
    // Every segment but the last holds the segment size.
    return stream->seek(0, Qz_SEEK_END, 0);
}

void DelaySaveTarget::decide(QzArchiveOptions* options, QzStat const* stat) {
    m_statIn = stat;
    m_inPlace = !m_archive.path.isEmpty() && qzIsSameFile(m_archive.path.c_str(), m_target.c_str());
    m_splitSize = m_inPlace ? splitSegmentSize() : 0;
    // A new archive goes through a temporary beside its name too, so that a
    // run stopped half-way never leaves a partial archive under it; not a
    // split set, nor a name that is no regular file.
    m_asNew = !m_inPlace && newThroughTemp(m_target, options);
    m_throughTemp = (m_inPlace && m_splitSize == 0) || m_asNew;
    m_finalName = m_asNew ? m_target : m_archive.path;
    if (m_inPlace) {
        if (!(m_archive.delayFlags & QzDelayFlag::UpdateInPlace)) throw QzException(kNotAllowed);
        options->setSegmentSize(m_splitSize);
        if (!stat) {
            m_ownStat.setUsageMask(0xFFFF);
            if (m_archive.source)
                m_archive.source->getStat(&m_ownStat);
            else
                m_ownStat.setUsageMask(0);
            m_statIn = &m_ownStat;
        }
    }
    if (!(m_inPlace && m_splitSize == 0) && !(m_archive.delayFlags & QzDelayFlag::Savable))
        throw QzException(kNotAllowed);
    if (m_throughTemp) m_temp = qzCreateTempBeside(m_finalName.c_str(), m_tempName);
}

void DelaySaveTarget::name(QzStat& fileStat) const {
    wchar_t const* writeTo = m_given;
    if (m_inPlace) writeTo = m_splitSize ? m_lastSegment.c_str() : m_archive.path.c_str();
    fileStat.setName(m_throughTemp ? m_finalName.c_str() : writeTo, QZ_COUNT_ALL);
}

QzPtr<QzCreateArchiveFile> DelaySaveTarget::openWriter(ArchiveContext* context,
                                                       Qz_ARCHIVE_TYPE type, QzStat& fileStat,
                                                       QzArchiveOptions* options) const {
    if (m_throughTemp) {
        QzPtr<QzCreateArchive> const made =
            qzCreateArchiveStreamFor(m_archive.session, context, m_temp.get(), type, fileStat,
                                     options, m_archive.archiveFlags);
        auto* base = qzQuery<CreateArchive>(made);
        if (!base) throw QzException(QzErr::InvalidArgument);
        return QzPtr<QzCreateArchiveFile>(CreateArchiveFile::create(base).get());
    }
    wchar_t const* writeTo = m_given;
    if (m_inPlace) writeTo = m_splitSize ? m_lastSegment.c_str() : m_archive.path.c_str();
    return qzCreateArchiveFileEx(m_archive.session, context, writeTo, type, &fileStat, options,
                                 m_archive.archiveFlags);
}

bool DelaySaveTarget::replace(ArchiveContext* context, QzStat const& fileStat, Qz_FILE_WIPE wipe) {
    if (!m_throughTemp) return false;
    try {
        qzReplaceArchiveFile(context, m_archive.face, m_finalName.c_str(), m_tempName.c_str(),
                             &fileStat, m_asNew ? Qz_FILE_WIPE_NONE : wipe, 0);
    } catch (QzFileException const& e) {
        // The copy across file systems failed: the temporary holds the only
        // complete new archive, and the failure names it for the user.
        m_kept = e.code == kQzReplaceCopyFailed;
        throw;
    }
    m_replaced = true;
    return true;
}

void DelaySaveTarget::reopen(QzExtractArchiveFile* written, bool shared) const {
    // The old reader kept its file open until the new one was in place, so
    // that a failed replacement left it readable.
    if (auto* old = qzQuery<ExtractArchive>(m_archive.source)) old->closeStream();
    if (!written) return;
    auto* reader = qzQuery<ExtractArchive>(written);
    if (reader) reader->closeStream();
    QzPtr<QzStream> file = FileStream::create(m_finalName.c_str(), Qz_FILE_READ, shared ? 1 : 0,
                                              Qz_FILE_OPEN_EXISTING, nullptr, nullptr, 0);
    QzPtr<QzStream> reading = file;
    if (QzLayerOpen const layer = qzOuterLayer(m_archive.type))
        reading = layer(m_archive.session, file.get());
    if (reader) reader->initializeStream(reading.get());
}

void DelaySaveTarget::releaseOldSet() const {
    if (auto* old = qzQuery<ExtractArchive>(m_archive.source)) old->closeStream();
}
