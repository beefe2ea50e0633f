#include "foundation/fs/ConfinedRoot.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/fs/FileSystem.h"

namespace {

constexpr mode_t kSetIdBits = S_ISUID | S_ISGID;
// How often "create always" removes an entry that reappears before its
// replacement is made (another process making the same name) before it gives
// up with 301.
constexpr int kReplaceAttempts = 4;

[[noreturn]] void fail(uint32_t code, QzString const& shown, int error) {
    throw QzFileException(code, shown.c_str(), static_cast<unsigned int>(error));
}

[[noreturn]] void failSystem(int error, QzString const& shown) {
    fail(FileSystem::lookupError(static_cast<unsigned int>(error)), shown, error);
}

// A path split into checked narrow components, and its wide text for errors.
struct Components {
    std::vector<std::string> names;
    QzString shown;
};

Components split(wchar_t const* path, uint32_t length) {
    if (!path) throw QzException(QzErr::InvalidArgument);
    uint32_t const whole = QzString::length(path);
    uint32_t const count = length == QZ_COUNT_ALL ? whole : length;
    Components result;
    result.shown.append(path, whole < count ? whole : count);
    // A NUL inside the given length would cut the name short.
    if (count == 0 || whole < count) {
        fail(QzErr::InvalidArgument, result.shown, EINVAL);
    }
    QzBuffer buffer;
    unsigned int narrowLength = 0;
    char const* const text =
        qzUnicode2Code(buffer, path, count, &narrowLength, QZ_CP_LOCALE | QZ_CP_FILE_NAMES);
    std::string_view const narrow =
        text ? std::string_view(text, narrowLength) : std::string_view();
    result.names.reserve(static_cast<size_t>(std::count(narrow.begin(), narrow.end(), '/')) + 1);
    // Checked after the conversion: that is the form the system sees.
    for (size_t start = 0;;) {
        size_t const slash = narrow.find('/', start);
        std::string_view const name =
            narrow.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (name.empty() || name == "." || name == "..") {
            fail(QzErr::InvalidArgument, result.shown, EINVAL);
        }
        result.names.emplace_back(name);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return result;
}

// The folder that holds the last component, reached from the root one
// component at a time without following links. A folder of the chain is
// either lent (fd stays the chain's, the chain locked while the parent
// lives) or held as a descriptor of its own.
struct Parent {
    QzFileDescriptor held;  // empty when the parent is the root itself or lent
    std::unique_lock<std::mutex> lent;
    int fd = -1;
};

// Opens folder name under dir, never through a link.
int openFolder(int dir, std::string const& name, QzString const& shown) {
    int const fd = openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return fd;
    int const error = errno;
    if (error == ENOENT) fail(QzErr::PathNotFound, shown, error);
    struct stat st;
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        fail(QzErr::TooManyLinks, shown, ELOOP);
    }
    failSystem(error, shown);
}

// Folders kept open from the start of the chain and from its end; those in
// between are closed once the chain is longer (a chain 2,000 deep must not
// hold 2,000 descriptors). An entry whose descriptor was closed is opened
// again from the nearest open one above it.
constexpr size_t kChainHead = 32;
constexpr size_t kChainTail = 96;

// Opens folder name under dir as reached by the chain: an existing folder
// only, or (make) one made where it is missing; never through a link.
int reachFolder(int dir, std::string const& name, bool make, mode_t permissions,
                QzString const& shown, bool& made) {
    made = false;
    if (!make) return openFolder(dir, name, shown);
    made = mkdirat(dir, name.c_str(), permissions) == 0;
    if (!made && errno != EEXIST) failSystem(errno, shown);
    int const fd = openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return fd;
    int const error = errno;
    struct stat st;
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) fail(QzErr::TooManyLinks, shown, ELOOP);
        if (!S_ISDIR(st.st_mode)) fail(QzErr::FileExists, shown, EEXIST);
    }
    failSystem(error, shown);
}

}  // namespace

struct ConfinedChain {
    std::mutex lock;
    std::vector<std::string> names;      // the folders from the root down
    std::vector<QzFileDescriptor> open;  // open[i]: names[0..i], or empty when closed
};

namespace {

// The folder that holds the last of path's names (count = names - 1), or
// (makeFolders, count = names) the last name itself, made where missing.
// What the chain already holds is not looked up again: each folder in it
// was opened the confined way when first reached, and its descriptor stays
// on that folder whatever is later put at its name. lend: the chain's own
// descriptor is lent, for a caller that walks no second path while it
// holds the parent (which would wait for the chain's lock forever).
Parent reachPath(int root, ConfinedChain* chain, Components const& path, size_t count, bool make,
                 mode_t permissions, bool* lastMade = nullptr, bool lend = false) {
    bool made = false;
    if (lastMade) *lastMade = false;
    Parent parent;
    parent.fd = root;
    if (count == 0) return parent;
    if (!chain) {
        for (size_t i = 0; i < count; ++i) {
            parent.held = QzFileDescriptor(
                reachFolder(parent.fd, path.names[i], make, permissions, path.shown, made));
            parent.fd = parent.held.get();
        }
        if (lastMade) *lastMade = made;
        return parent;
    }
    std::unique_lock<std::mutex> guard(chain->lock);
    size_t same = 0;
    while (same < count && same < chain->names.size() && chain->names[same] == path.names[same])
        ++same;
    chain->names.resize(same);
    chain->open.resize(same);
    // The nearest open folder of the shared part.
    size_t from = same;
    while (from > 0 && !chain->open[from - 1])
        --from;
    int dir = from ? chain->open[from - 1].get() : root;
    for (size_t i = from; i < count; ++i) {
        QzFileDescriptor fd(
            reachFolder(dir, path.names[i], make && i >= same, permissions, path.shown, made));
        if (i + 1 == count && lastMade) *lastMade = made;
        dir = fd.get();
        if (i < same) {
            chain->open[i] = std::move(fd);
        } else {
            chain->names.push_back(path.names[i]);
            chain->open.push_back(std::move(fd));
        }
    }
    size_t const size = chain->open.size();
    for (size_t i = kChainHead; i + kChainTail < size; ++i)
        if (chain->open[i]) chain->open[i] = QzFileDescriptor();
    if (lend) {
        // The last folder reached is at the chain's end, never closed above.
        parent.fd = chain->open[count - 1].get();
        parent.lent = std::move(guard);
        return parent;
    }
    int const held = fcntl(chain->open[count - 1].get(), F_DUPFD_CLOEXEC, 0);
    if (held < 0) failSystem(errno, path.shown);
    parent.held = QzFileDescriptor(held);
    parent.fd = held;
    return parent;
}

// lend as for reachPath: only for a caller that walks no other path while
// it holds the result.
Parent walk(int root, ConfinedChain* chain, Components const& path, bool lend = true) {
    return reachPath(root, chain, path, path.names.size() - 1, false, 0, nullptr, lend);
}

// Drops path and what lies below it from the chain: the folder there is
// renamed, replaced or removed.
void forget(ConfinedChain* chain, Components const& path) {
    if (!chain) return;
    std::lock_guard<std::mutex> const guard(chain->lock);
    size_t const n = path.names.size();
    if (chain->names.size() < n) return;
    for (size_t i = 0; i < n; ++i)
        if (chain->names[i] != path.names[i]) return;
    chain->names.resize(n - 1);
    chain->open.resize(n - 1);
}

// Removes an existing entry other than a folder, so that what is made next
// replaces it rather than writing through it.
void removeExisting(int dir, std::string const& name, QzString const& shown) {
    if (unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT) return;
    failSystem(errno, shown);
}

// Runs make (0 or -1 with errno, as a system call) with the disposition's
// handling of a taken name.
template <class Make>
ConfinedRoot::Outcome makeEntry(int dir, std::string const& name, ConfinedRoot::Create how,
                                QzString const& shown, uint32_t fallback, Make make) {
    for (int attempt = 1;; ++attempt) {
        if (how == ConfinedRoot::Create::Always) removeExisting(dir, name, shown);
        if (make() == 0) return ConfinedRoot::Outcome::Done;
        int const error = errno;
        if (error == EEXIST) {
            if (how == ConfinedRoot::Create::IfAbsent) return ConfinedRoot::Outcome::Exists;
            if (how == ConfinedRoot::Create::Always && attempt < kReplaceAttempts) continue;
        }
        uint32_t code = FileSystem::lookupError(static_cast<unsigned int>(error));
        if (code == QzErr::FileUnclassified) code = fallback;
        fail(code, shown, error);
    }
}

// A link target that leads inside the root from a link depth folders below
// it: relative, ".." only before the first name, at most depth of them. Empty
// and "." components change nothing.
bool isConfinedTarget(std::string const& target, size_t depth) {
    if (target.empty() || target[0] == '/') return false;
    size_t ups = 0;
    bool named = false;
    for (size_t start = 0;;) {
        size_t const slash = target.find('/', start);
        std::string const c =
            target.substr(start, slash == std::string::npos ? slash : slash - start);
        if (c == "..") {
            if (named || ++ups > depth) return false;
        } else if (!c.empty() && c != ".") {
            named = true;
        }
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return true;
}

// The permission bits to apply and the outcome for the set-id bits.
struct ModeRequest {
    mode_t bits;
    ConfinedRoot::Outcome outcome;
};

ModeRequest modeRequest(mode_t mode, uint32_t flags) {
    mode_t bits = mode & 07777;
    if ((bits & kSetIdBits) && !(flags & ConfinedRoot::AllowSetId)) {
        return {static_cast<mode_t>(bits & ~kSetIdBits), ConfinedRoot::Outcome::NotRequested};
    }
    return {bits, ConfinedRoot::Outcome::Done};
}

// Set-id bits that were asked for and allowed but did not hold: the kernel
// drops them quietly for a process that may not set them.
ConfinedRoot::Outcome checkSetId(ModeRequest const& request, struct stat const& after) {
    if (request.outcome != ConfinedRoot::Outcome::Done) return request.outcome;
    mode_t const wanted = request.bits & kSetIdBits;
    return (after.st_mode & wanted) == wanted ? ConfinedRoot::Outcome::Done
                                              : ConfinedRoot::Outcome::NotPermitted;
}

timespec wholeSeconds(QzDate date) {
    return timespec{date.getStdTime(), 0};
}

}  // namespace

ConfinedRoot::ConfinedRoot(wchar_t const* rootPath) {
    std::string const p = qzfs::narrow(rootPath);
    int const fd = open(p.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) qzfs::throwError(errno, rootPath);
    root = QzFileDescriptor(fd);
    chain = std::make_unique<ConfinedChain>();
}

ConfinedRoot::ConfinedRoot(QzFileDescriptor rootFolder)
    : root(std::move(rootFolder)), chain(std::make_unique<ConfinedChain>()) {
    if (!root) throw QzException(QzErr::InvalidArgument);
}

ConfinedRoot::ConfinedRoot(ConfinedRoot&&) noexcept = default;
ConfinedRoot& ConfinedRoot::operator=(ConfinedRoot&&) noexcept = default;
ConfinedRoot::~ConfinedRoot() = default;

QzFileDescriptor ConfinedRoot::openRead(wchar_t const* path, uint32_t length) const {
    Components const c = split(path, length);
    Parent const parent = walk(root.get(), chain.get(), c);
    std::string const& name = c.names.back();

    // Decided before opening: opening a device or FIFO can have effects of
    // its own.
    auto const refuseUnlessRegular = [&](mode_t mode) {
        if (S_ISREG(mode)) return;
        if (S_ISLNK(mode)) fail(QzErr::TooManyLinks, c.shown, ELOOP);
        if (S_ISDIR(mode)) fail(QzErr::IsFolder, c.shown, EISDIR);
        fail(QzErr::AccessDenied, c.shown, EACCES);
    };
    struct stat st;
    if (fstatat(parent.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) failSystem(errno, c.shown);
    refuseUnlessRegular(st.st_mode);
    // O_NONBLOCK: an entry swapped for a FIFO in between must not hang here.
    int const fd =
        openat(parent.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) failSystem(errno, c.shown);
    QzFileDescriptor file(fd);
    if (fstat(fd, &st) != 0) failSystem(errno, c.shown);
    refuseUnlessRegular(st.st_mode);
    int const fl = fcntl(fd, F_GETFL);
    if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) failSystem(errno, c.shown);
    return file;
}

QzFileDescriptor ConfinedRoot::createFile(wchar_t const* path, Create how, mode_t mode,
                                          uint32_t length) const {
    Components const c = split(path, length);
    Parent const parent = walk(root.get(), chain.get(), c);
    std::string const& name = c.names.back();
    mode_t const permissions = mode & 0777 & ~kSetIdBits;
    int fd = -1;
    // O_EXCL: the file is new, so neither a link nor another name of an
    // existing file can be written through.
    Outcome const outcome = makeEntry(parent.fd, name, how, c.shown, QzErr::FileUnclassified, [&] {
        fd = openat(parent.fd, name.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, permissions);
        return fd < 0 ? -1 : 0;
    });
    if (outcome != Outcome::Done) return QzFileDescriptor();
    return QzFileDescriptor(fd);
}

bool ConfinedRoot::makeFolders(wchar_t const* path, mode_t mode, uint32_t length) const {
    Components const c = split(path, length);
    bool made = false;
    reachPath(root.get(), chain.get(), c, c.names.size(), true, mode & 0777, &made, true);
    return made;
}

ConfinedRoot::Outcome ConfinedRoot::makeSymlink(wchar_t const* path, wchar_t const* target,
                                                Create how, uint32_t length, uint32_t flags) const {
    Components const c = split(path, length);
    if (!target) fail(QzErr::InvalidArgument, c.shown, EINVAL);
    std::string const text = qzfs::narrow(target);
    if (text.empty()) fail(QzErr::LinkNotMade, c.shown, 0);
    if (!(flags & AllowAnyTarget) && !isConfinedTarget(text, c.names.size() - 1)) {
        fail(QzErr::LinkNotMade, c.shown, 0);
    }
    Parent const parent = walk(root.get(), chain.get(), c);
    std::string const& name = c.names.back();
    return makeEntry(parent.fd, name, how, c.shown, QzErr::LinkNotMade,
                     [&] { return symlinkat(text.c_str(), parent.fd, name.c_str()); });
}

bool ConfinedRoot::isConfinedLinkTarget(wchar_t const* path, wchar_t const* target) noexcept {
    if (!target) return false;
    try {
        Components const c = split(path, QZ_COUNT_ALL);
        return isConfinedTarget(qzfs::narrow(target), c.names.size() - 1);
    } catch (...) {
        return false;
    }
}

ConfinedRoot::Outcome ConfinedRoot::makeHardLink(wchar_t const* path, wchar_t const* source,
                                                 Create how) const {
    Components const c = split(path, QZ_COUNT_ALL);
    Components const s = split(source, QZ_COUNT_ALL);
    Parent const sourceParent = walk(root.get(), chain.get(), s, false);
    Parent const parent = walk(root.get(), chain.get(), c, false);
    std::string const& name = c.names.back();
    std::string const& sourceName = s.names.back();

    struct stat from;
    if (fstatat(sourceParent.fd, sourceName.c_str(), &from, AT_SYMLINK_NOFOLLOW) != 0) {
        failSystem(errno, s.shown);
    }
    if (!S_ISREG(from.st_mode)) fail(QzErr::LinkNotMade, s.shown, 0);
    // Already a name of that file (the link names its own source, or was
    // made before): removing it first would lose the file.
    struct stat existing;
    if (fstatat(parent.fd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
        existing.st_dev == from.st_dev && existing.st_ino == from.st_ino) {
        return how == Create::IfAbsent ? Outcome::Exists : Outcome::Done;
    }
    // Flags 0: linkat never follows a link at the source.
    Outcome const outcome = makeEntry(parent.fd, name, how, c.shown, QzErr::LinkNotMade, [&] {
        return linkat(sourceParent.fd, sourceName.c_str(), parent.fd, name.c_str(), 0);
    });
    if (outcome != Outcome::Done) return outcome;
    // The source may have been swapped in between: what was linked must be
    // the regular file that was checked.
    struct stat made;
    if (fstatat(parent.fd, name.c_str(), &made, AT_SYMLINK_NOFOLLOW) != 0 ||
        made.st_ino != from.st_ino || made.st_dev != from.st_dev) {
        unlinkat(parent.fd, name.c_str(), 0);
        fail(QzErr::LinkNotMade, s.shown, 0);
    }
    return Outcome::Done;
}

ConfinedRoot::Outcome ConfinedRoot::makeNode(wchar_t const* path, mode_t mode, uint32_t major,
                                             uint32_t minor, Create how, uint32_t flags,
                                             uint32_t length) const {
    Components const c = split(path, length);
    mode_t const type = mode & S_IFMT;
    uint32_t fallback = QzErr::FifoNotMade;
    if (type == S_IFCHR || type == S_IFBLK) {
        if (!(flags & AllowDevices)) return Outcome::NotRequested;
        fallback = QzErr::DeviceNotMade;
    } else if (type != S_IFIFO) {
        fail(QzErr::InvalidArgument, c.shown, EINVAL);
    }
    Parent const parent = walk(root.get(), chain.get(), c);
    std::string const& name = c.names.back();
    mode_t const full = type | (mode & 0777);
    dev_t const device = type == S_IFIFO ? 0 : makedev(major, minor);
    bool refused = false;
    Outcome const outcome = makeEntry(parent.fd, name, how, c.shown, fallback, [&] {
        int const r = mknodat(parent.fd, name.c_str(), full, device);
        // Without root or CAP_MKNOD no device node can be made: not an error.
        if (r != 0 && errno == EPERM && type != S_IFIFO) refused = true;
        return refused ? 0 : r;
    });
    return refused ? Outcome::NotPermitted : outcome;
}

ConfinedRoot::Outcome ConfinedRoot::setMode(wchar_t const* path, mode_t mode, uint32_t flags,
                                            uint32_t length) const {
    Components const c = split(path, length);
    Parent const parent = walk(root.get(), chain.get(), c);
    char const* const name = c.names.back().c_str();
    struct stat st;
    if (fstatat(parent.fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) failSystem(errno, c.shown);
    if (S_ISLNK(st.st_mode)) return Outcome::Done;
    ModeRequest const request = modeRequest(mode, flags);
    // AT_SYMLINK_NOFOLLOW: an entry swapped for a link in between is refused
    // (EOPNOTSUPP), not followed.
    if (fchmodat(parent.fd, name, request.bits, AT_SYMLINK_NOFOLLOW) != 0) {
        failSystem(errno, c.shown);
    }
    if (!(request.bits & kSetIdBits)) return request.outcome;
    if (fstatat(parent.fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) failSystem(errno, c.shown);
    return checkSetId(request, st);
}

void ConfinedRoot::setOwner(wchar_t const* path, uint32_t uid, uint32_t gid,
                            uint32_t length) const {
    Components const c = split(path, length);
    Parent const parent = walk(root.get(), chain.get(), c);
    if (fchownat(parent.fd, c.names.back().c_str(), static_cast<uid_t>(uid),
                 static_cast<gid_t>(gid), AT_SYMLINK_NOFOLLOW) != 0) {
        failSystem(errno, c.shown);
    }
}

void ConfinedRoot::setTimes(wchar_t const* path, QzDate access, QzDate modify,
                            uint32_t length) const {
    Components const c = split(path, length);
    Parent const parent = walk(root.get(), chain.get(), c);
    timespec const times[2] = {wholeSeconds(access), wholeSeconds(modify)};
    if (utimensat(parent.fd, c.names.back().c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        failSystem(errno, c.shown);
    }
}

bool ConfinedRoot::lookup(wchar_t const* path, struct stat& status, uint32_t length) const {
    Components const c = split(path, length);
    Parent parent;
    try {
        parent = walk(root.get(), chain.get(), c);
    } catch (QzFileException const& e) {
        if (e.code == QzErr::PathNotFound) return false;
        throw;
    }
    if (fstatat(parent.fd, c.names.back().c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) return true;
    if (errno == ENOENT) return false;
    failSystem(errno, c.shown);
}

void ConfinedRoot::remove(wchar_t const* path, uint32_t length) const {
    Components const c = split(path, length);
    Parent const parent = walk(root.get(), chain.get(), c);
    if (unlinkat(parent.fd, c.names.back().c_str(), 0) == 0 || errno == ENOENT) return;
    if (errno == EISDIR) fail(QzErr::IsFolder, c.shown, EISDIR);
    failSystem(errno, c.shown);
}

bool ConfinedRoot::removeEmptyFolder(wchar_t const* path, uint32_t length) const {
    Components const c = split(path, length);
    Parent const parent = walk(root.get(), chain.get(), c);
    if (unlinkat(parent.fd, c.names.back().c_str(), AT_REMOVEDIR) == 0) return true;
    if (errno == ENOTEMPTY || errno == EEXIST || errno == ENOTDIR || errno == ENOENT) return false;
    failSystem(errno, c.shown);
}

QzFileDescriptor ConfinedRoot::createTemp(wchar_t const* path, QzString& made, mode_t mode) const {
    Components const c = split(path, QZ_COUNT_ALL);
    Parent const parent = walk(root.get(), chain.get(), c);
    mode_t const permissions = mode & 0777 & ~kSetIdBits;
    static char const digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[8];
        if (getentropy(random, sizeof random) != 0) failSystem(errno, c.shown);
        std::string name = ".qz";
        for (unsigned char const r : random)
            name += digits[r % (sizeof digits - 1)];
        name += ".tmp";
        int const fd =
            openat(parent.fd, name.c_str(),
                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, permissions);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            failSystem(errno, c.shown);
        }
        QzFileDescriptor file(fd);
        QzString const wide = qzfs::wide(name);
        made.truncate(0);
        std::wstring const shown(c.shown.c_str());
        size_t const at = shown.rfind(L'/');
        size_t const slash = at == std::wstring::npos ? 0 : at + 1;
        made.append(c.shown.c_str(), static_cast<uint32_t>(slash));
        made.append(wide.c_str(), QZ_COUNT_ALL);
        return file;
    }
    fail(QzErr::FileExists, c.shown, EEXIST);
}

void ConfinedRoot::rename(wchar_t const* from, wchar_t const* to, bool replace) const {
    Components const f = split(from, QZ_COUNT_ALL);
    Components const t = split(to, QZ_COUNT_ALL);
    Parent const fromParent = walk(root.get(), chain.get(), f, false);
    Parent const toParent = walk(root.get(), chain.get(), t, false);
    forget(chain.get(), f);
    forget(chain.get(), t);
    // renameat2 never follows a link at either name: one at to is replaced.
    if (renameat2(fromParent.fd, f.names.back().c_str(), toParent.fd, t.names.back().c_str(),
                  replace ? 0 : RENAME_NOREPLACE) == 0) {
        return;
    }
    failSystem(errno, t.shown);
}

QzFileDescriptor ConfinedRoot::openSpecialWrite(wchar_t const* path) const {
    Components const c = split(path, QZ_COUNT_ALL);
    Parent const parent = walk(root.get(), chain.get(), c);
    std::string const& name = c.names.back();
    auto const refuseUnlessSpecial = [&](mode_t mode) {
        if (S_ISFIFO(mode) || S_ISCHR(mode) || S_ISBLK(mode)) return;
        if (S_ISLNK(mode)) fail(QzErr::TooManyLinks, c.shown, ELOOP);
        if (S_ISDIR(mode)) fail(QzErr::IsFolder, c.shown, EISDIR);
        if (S_ISSOCK(mode)) fail(QzErr::SocketNotMade, c.shown, ENXIO);
        fail(QzErr::AccessDenied, c.shown, EACCES);
    };
    struct stat st;
    if (fstatat(parent.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) failSystem(errno, c.shown);
    refuseUnlessSpecial(st.st_mode);
    int const fd = openat(parent.fd, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) failSystem(errno, c.shown);
    QzFileDescriptor file(fd);
    if (fstat(fd, &st) != 0) failSystem(errno, c.shown);
    refuseUnlessSpecial(st.st_mode);
    return file;
}

ConfinedRoot::Outcome ConfinedRoot::setMode(int fd, mode_t mode, uint32_t flags,
                                            wchar_t const* shown) {
    ModeRequest const request = modeRequest(mode, flags);
    if (fchmod(fd, request.bits) != 0) qzfs::throwError(errno, shown);
    // Only set-id bits can be dropped quietly by the kernel.
    if (!(request.bits & kSetIdBits)) return request.outcome;
    struct stat st;
    if (fstat(fd, &st) != 0) qzfs::throwError(errno, shown);
    return checkSetId(request, st);
}

void ConfinedRoot::setOwner(int fd, uint32_t uid, uint32_t gid, wchar_t const* shown) {
    if (fchown(fd, static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0) {
        qzfs::throwError(errno, shown);
    }
}

void ConfinedRoot::setTimes(int fd, QzDate access, QzDate modify, wchar_t const* shown) {
    timespec const times[2] = {wholeSeconds(access), wholeSeconds(modify)};
    if (futimens(fd, times) != 0) qzfs::throwError(errno, shown);
}
