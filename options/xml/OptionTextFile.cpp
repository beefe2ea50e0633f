// The option file's text, written beside the file and renamed over it.
#include "options/xml/OptionTextFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cwchar>

#include "archive/update/ArchiveReplace.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzException.h"

// Rendering takes two passes, one for the size and one for the bytes. A text of 4 bytes gives size
// 5 with its NUL; the second pass must answer 5 again, and the string is then cut back to 4.
bool qzRenderOptionText(QzXMLElement* document, std::string& text) {
    text.clear();
    unsigned int const size = document->save(nullptr, 0, 1);
    if (size == 0) return true;
    text.assign(size, '\0');
    if (document->save(text.data(), size, 1) != size) return false;
    text.resize(size - 1);
    return true;
}

bool qzWriteOptionText(wchar_t const* path, std::string const& text) {
    if (!path || !*path || !g_pFileSystem) return false;
    QzString folder(path);
    wchar_t const* slash = wcsrchr(path, L'/');
    // A slash at the very start is kept, so "/a" gives "/", while "/a/b" gives "/a". A bare name
    // uses the current folder. The temporary thus lands in the target's own folder.
    if (slash)
        folder.truncate(static_cast<unsigned int>(slash - path) + (slash == path ? 1 : 0));
    else
        folder = L".";
    QzString tempName;
    QzFileDescriptor fd = g_pFileSystem->createTempFile(tempName, folder.c_str());
    std::string const temp = qzfs::narrow(tempName.c_str());
    bool written = true;
    // A write may take only part of the text, so the loop continues from done; an interrupted call
    // is repeated, and any other result of 0 or less gives up.
    for (size_t done = 0; done < text.size();) {
        ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            written = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (!written || ::fchmod(fd.get(), 0600) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    fd.close(tempName.c_str());
    QzStat mode;
    mode.setUsageMask(0);
    // The Unix mode sits in the upper 16 bits of the attributes: S_IFREG with 0600 is 0x8180,
    // which gives 0x81800000.
    mode.setAttributes(static_cast<uint32_t>(S_IFREG | 0600) << 16);
    try {
        qzReplaceArchiveFile(nullptr, nullptr, path, tempName.c_str(), &mode, Qz_FILE_WIPE_NONE, 0);
    } catch (QzException const&) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

// On false the string still has the full requested size, with zero bytes after what was read, so
// its contents count only on true. A size of 0 succeeds without a read.
bool qzReadOptionText(int fd, size_t size, std::string& text) {
    text.assign(size, '\0');
    for (size_t done = 0; done < size;) {
        ssize_t n = ::read(fd, text.data() + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}
