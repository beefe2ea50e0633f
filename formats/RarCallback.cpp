// The unrar callback: passphrases through the password listener, volumes
// that are not where they should be through the split listener.
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <string_view>

#include "crypto/CryptoProvider.h"
#include "formats/RarContext.h"
#include "formats/RarExtractArchive.h"
#include "foundation/QzSession.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

using namespace unrar;

namespace {

// Returned to unrar: 0 lets it go on, -1 makes it give up the call it is in.
constexpr int kGoOn = 0;
constexpr int kStop = -1;
constexpr unsigned int kRequestItem = 0x1;
constexpr unsigned int kRequestArchive = 0x11;
constexpr uint32_t kFipsRefused = 510;
// No set has more volumes: a list is never padded beyond this index.
constexpr uint32_t kMaxListedVolume = 100000;

// name in the locale's code set into a buffer of kRarVolumeNameSize bytes;
// false when it does not fit.
bool writeName(char* buffer, QzString const& name) {
    QzBuffer bytes;
    unsigned int length = 0;
    char const* const text = qzUnicode2Code(bytes, name.c_str() ? name.c_str() : L"", QZ_COUNT_ALL,
                                            &length, QZ_CP_LOCALE);
    // length leaves out the closing zero, so length + 1 bytes are both tested and copied. A name
    // that does not fit is refused, not cut, since a cut name would be that of another file.
    if (!text || length + 1 > kRarVolumeNameSize) return false;
    std::memcpy(buffer, text, length + 1);
    return true;
}

// Puts a passphrase into buffer, the cached one if there is one, else the listener's.
// MyRarCallback has zeroed the buffer before, so returning kGoOn without writing hands unrar an
// empty passphrase.
int needPassword(RarContext& record, char* buffer, RarParam size) {
    if (!record.context || !buffer || size <= 0) return kGoOn;
    // Tested ahead of the cache, so that in FIPS mode not even a passphrase given earlier is
    // handed out. Here unrar is stopped, while a missing listener lets it go on.
    if (qzIsFIPS()) {
        record.errorCode = kFipsRefused;
        return kStop;
    }
    if (!record.reader) throw QzException(QzErr::MissingObject);
    RarExtractArchive& reader = *record.reader;
    auto const room = static_cast<size_t>(size);
    SimpleSecureBuffer& cached = reader.passphrase;
    // Strictly less than room, so at least one zero stays behind the passphrase: with a size of
    // 128, at most 127 bytes are copied.
    if (cached.getSize() > 0 && cached.getSize() < room) {
        std::memcpy(buffer, cached.getData(), cached.getSize());
        return kGoOn;
    }
    QzPtr<QzPasswordListener> const listener = record.context->getPasswordListener();
    if (!listener) {
        record.errorCode = QzRarError::NoListener;
        return kGoOn;
    }
    QzStat status;
    status.setUsageMask(0xFFFF);
    unsigned int request = kRequestArchive;
    // With a current item the listener is shown that entry's stat; without one, as during the
    // listing, the archive's.
    if (record.currentItem) {
        record.currentItem->getStat(status, 0, nullptr);
        request = kRequestItem;
    } else {
        reader.getStat(&status);
    }
    SimpleSecureBuffer answer;
    unsigned int const reply =
        listener->onNeedPassword(&reader, status, request, 0, 0, answer, nullptr);
    if (reply != QzPasswordListener::kAnswerPassphrase || answer.getSize() >= room) {
        record.errorCode = QzRarError::NoPassword;
        return kGoOn;
    }
    // A passphrase given for the archive is kept and answers later requests, those for items too.
    // One given for a single item is not kept, so the next item is asked for anew.
    if (!record.currentItem) cached = answer;
    std::memcpy(buffer, answer.getData(), answer.getSize());
    return kGoOn;
}

// Finds a path for the volume unrar could not open. A name already in volumeNames is tried first;
// when the same index is asked for again, that name did not help and the split listener is asked.
int askVolume(RarContext& record, char* buffer) {
    if (!buffer || !record.context) return kStop;
    QzPtr<QzSplitArchiveListener> const listener = record.context->getSplitListener();
    if (!listener) return kStop;
    QzString const requested(buffer, QZ_COUNT_ALL, QZ_CP_LOCALE);
    int const slash = QzString::lastIndexOf(requested.c_str(), L'/');
    if (slash < 0) return kStop;
    QzString folder;
    // The folder keeps its slash: "/a/set.part2.rar" gives "/a/" and "set.part2.rar", index 1.
    folder.append(requested.c_str(), static_cast<unsigned int>(slash) + 1);
    QzString const fileName(requested.c_str() + slash + 1);
    uint32_t const index = qzRarVolumeIndex(fileName.c_str());
    if (!record.reader) throw QzException(QzErr::MissingObject);
    std::vector<QzString> const& names = record.reader->volumeNames;
    // A volume that did not come: what runs into it is cut short there.
    if (record.reader->missingVolumes.count(index) != 0) {
        record.errorCode = QzErr::SegmentOpen;
        return kStop;
    }
    // The second test keeps the counter from wrapping to 0, which would read as "no retry".
    if (index == record.lastVolumeIndex && record.volumeRetries + 1 != 0) {
        ++record.volumeRetries;
    } else {
        record.lastVolumeIndex = index;
        record.volumeRetries = 0;
        // volumeRetries stays 0 on this path, so volumeOpened does not store a name that is
        // already listed.
        if (index < names.size() && !names[index].isEmpty()) {
            if (!writeName(buffer, names[index])) return kStop;
            return kGoOn;
        }
        // Not 0 from here on: it tells volumeOpened that the name came by way of the listener and
        // is worth keeping.
        record.volumeRetries = 1;
    }
    unsigned int const answer = listener->onNeedDirectory(index, false, fileName.c_str(), folder);
    if (answer == QzSplitAnswer::Unanswered) {
        // Remembered, so that later requests for this volume end above without asking again.
        // SegmentOpen is the code by which the reader tells a volume left out from other failures.
        record.reader->missingVolumes.insert(index);
        record.errorCode = QzErr::SegmentOpen;
        return kStop;
    }
    if (answer != QzSplitAnswer::Retry) return kStop;
    QzString name = folder;
    // The listener may have put another folder in place, with or without a closing slash.
    if (!name.endsWith(L'/')) name.append(L"/");
    name.append(fileName.c_str());
    return writeName(buffer, name) ? kGoOn : kStop;
}

int volumeOpened(RarContext& record, char const* buffer) {
    if (record.volumeRetries != 0 && buffer && record.reader &&
        record.lastVolumeIndex <= kMaxListedVolume) {
        std::vector<QzString>& names = record.reader->volumeNames;
        // The slots in between stay empty, which askVolume takes as unknown: index 4 in a list of
        // one makes five slots, 1 to 3 empty. The limit above also keeps out 0xFFFFFFFF, for which
        // the + 1 would wrap to 0.
        if (names.size() <= record.lastVolumeIndex) names.resize(record.lastVolumeIndex + 1);
        names[record.lastVolumeIndex] = QzString(buffer, QZ_COUNT_ALL, QZ_CP_LOCALE);
    }
    record.lastVolumeIndex = 0;
    record.volumeRetries = 0;
    return kGoOn;
}

}  // namespace

uint32_t qzRarVolumeIndex(wchar_t const* fileName) {
    std::wstring_view const name(fileName ? fileName : L"");
    // The last "part" followed by digits names the volume's number.
    for (size_t at = name.size(); at-- > 0;) {
        if (at + 4 >= name.size()) continue;
        bool part = true;
        for (size_t i = 0; i < 4 && part; ++i)
            part =
                std::towlower(static_cast<wint_t>(name[at + i])) == static_cast<wint_t>(L"part"[i]);
        if (!part || !std::iswdigit(static_cast<wint_t>(name[at + 4]))) continue;
        uint64_t number = 0;
        for (size_t i = at + 4; i < name.size() && std::iswdigit(static_cast<wint_t>(name[i]));
             ++i) {
            number = number * 10 + static_cast<uint64_t>(name[i] - L'0');
            // Checked after each digit, so the 64-bit product cannot overflow however many digits
            // follow.
            if (number > 0xFFFFFFFFu) return 0xFFFFFFFFu;
        }
        // Numbers start at 1; "part0" has no index and counts as unknown.
        return number == 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(number - 1);
    }
    // ".rar" is the first volume; ".r00" the second, ".s00" the 102nd.
    size_t const dot = name.rfind(L'.');
    if (dot == std::wstring_view::npos || name.size() - dot != 4) return 0xFFFFFFFFu;
    wchar_t const letter = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(name[dot + 1])));
    if (letter == L'r' && std::towlower(static_cast<wint_t>(name[dot + 2])) == L'a' &&
        std::towlower(static_cast<wint_t>(name[dot + 3])) == L'r')
        return 0;
    if (letter < L'r' || letter > L'z' || !std::iswdigit(static_cast<wint_t>(name[dot + 2])) ||
        !std::iswdigit(static_cast<wint_t>(name[dot + 3])))
        return 0xFFFFFFFFu;
    uint32_t const number =
        static_cast<uint32_t>((name[dot + 2] - L'0') * 10 + (name[dot + 3] - L'0'));
    // Each letter from r to z stands for a hundred volumes after the first: ".s05" is 1 + 100 + 5
    // = 106, ".z99" is 900.
    return 1 + static_cast<uint32_t>(letter - L'r') * 100 + number;
}

int MyRarCallback(unsigned int message, RarParam key, RarParam p1, RarParam p2) {
    auto* const buffer = reinterpret_cast<char*>(p1);
    if (message == UCM_NEEDPASSWORD && buffer && p2 > 0)
        std::memset(buffer, 0, static_cast<size_t>(p2));
    if (message != UCM_NEEDPASSWORD && message != UCM_CHANGEVOLUME) return kGoOn;
    // The pointer is counted, so the record outlives the listener's call even if it is removed
    // from the map meanwhile.
    QzPtr<RarContext> const record = g_RarContextMap.find(key);
    // Without a record, a passphrase request goes on with the zeroed buffer, but a volume request
    // must stop, as there is no name to give.
    if (!record) return message == UCM_NEEDPASSWORD ? kGoOn : kStop;
    // Nothing may unwind through unrar: a listener's failure stays with the
    // context, and unrar stops.
    try {
        if (message == UCM_NEEDPASSWORD) return needPassword(*record, buffer, p2);
        if (p2 == RAR_VOL_ASK) return askVolume(*record, buffer);
        if (p2 == RAR_VOL_NOTIFY) return volumeOpened(*record, buffer);
        return kGoOn;
    } catch (QzException const& e) {
        // A code of 0 would look like no error to the reader, so another takes its place.
        record->errorCode = e.code ? e.code : QzErr::MissingObject;
    } catch (...) {
        record->errorCode = 109;
    }
    if (message == UCM_NEEDPASSWORD && buffer && p2 > 0)
        std::memset(buffer, 0, static_cast<size_t>(p2));
    return kStop;
}
