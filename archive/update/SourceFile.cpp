#include "archive/update/SourceFile.h"

#include "archive/options/QzItemOptions.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {
// Whether what was opened is still the file that was found as foundType: of
// that kind (an ordinary file, or a followed link, must have led to a
// regular file), and a device of the recorded numbers. Owners and sizes are
// not compared: a filter listener may change the first, a growing file the
// second.
bool isFileFound(QzStat const& found, uint32_t foundType, QzStat const& opened) {
    uint32_t const expected =
        SourceFile::isSpecialType(foundType) ? foundType : SourceFile::kTypeRegular;
    if (SourceFile::typeOf(opened.getAttributes()) != expected) return false;
    if ((foundType == SourceFile::kTypeBlock || foundType == SourceFile::kTypeChar) &&
        (found.getUsageMask() & QzStatMask::Device)) {
        return found.getMajorDevice() == opened.getMajorDevice() &&
               found.getMinorDevice() == opened.getMinorDevice();
    }
    return true;
}
}  // namespace

bool SourceFile::isSpecialType(uint32_t type) {
    return qzIsSpecialFile(type << 16);
}

bool SourceFile::hasData(uint32_t type, uint16_t optionBits) {
    if (type == kTypeLink) return (optionBits & QzItemOptionFlags::FollowLinks) != 0;
    return !isSpecialType(type) || (optionBits & QzItemOptionFlags::ReadSpecialFiles) != 0;
}

SourceFile SourceFile::open(wchar_t const* path, QzStat const& found, uint16_t optionBits,
                            unsigned int share) {
    bool const followLinks = (optionBits & QzItemOptionFlags::FollowLinks) != 0;
    uint32_t const type = typeOf(found.getAttributes());
    bool const special = isSpecialType(type);
    SourceFile result;
    if (!hasData(type, optionBits)) {
        result.error = QzErr::WrongKind;
        return result;
    }

    uint16_t openFlags = 0;
    if (!followLinks) openFlags |= Qz_FILE_OPEN_NO_FOLLOW;
    if (!special) openFlags |= Qz_FILE_OPEN_NO_WAIT;
    // A special file's status lets the file system check it (a device needs
    // its numbers, a socket is refused) and marks the stream as unseekable.
    QzPtr<QzStream> stream =
        FileStream::create(path, Qz_FILE_READ, share, Qz_FILE_OPEN_EXISTING, &result.error,
                           special ? &found : nullptr, openFlags);
    if (!stream) return result;
    result.opened = true;
    auto* const file = qzQuery<FileStream>(stream);
    if (!file) throw QzException(QzErr::WrongKind);
    file->getExtraStat(nullptr, &result.identity);
    if (!isFileFound(found, type, result.identity.status)) {
        result.error = QzErr::WrongKind;
        return result;
    }
    result.file = file;
    result.stream = std::move(stream);
    return result;
}
