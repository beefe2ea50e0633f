/*
 * Finds the entry that an archive link leads to and answers whether one entry lies below another.
 * A resolver made for a single call alternates between two steps: asking an entry for its link
 * target, and looking that text up from a base folder. The lookup may have to resolve further
 * links on its way, so both steps share one hop count, which stops cycles as well as long chains.
 * A target that cannot be reached comes back as null.
 */
#include "archive/model/SHLink.h"

#include "foundation/QzArchiveFolder.h"
#include "foundation/QzArchiveRootFolder.h"

namespace {

constexpr unsigned int kMaxHops = 31;
constexpr unsigned int kLookupKinds = QzItemKind::NoLinks | QzItemKind::All;

// One resolution, with the hop count that all nested resolutions share.
class LinkResolver {
  public:
    QzArchiveItem* resolve(QzArchiveItem* entry) {
        while (entry) {
            auto* link = qzQuery<QzSHLink>(entry);
            if (!link) return entry;
            QzString target;
            unsigned int const kind = link->getLinkInfo(target);
            // An entry can answer QzSHLink and still carry no link; the chain then ends with that
            // entry as the result.
            if (kind == Qz_LINK_NONE) return entry;
            if (hops > kMaxHops) return nullptr;
            ++hops;
            QzArchiveFolder* base = kind == Qz_LINK_HARD
                                        ? static_cast<QzArchiveFolder*>(entry->getArchive())
                                        : entry->getParentFolder();
            entry = lookup(base, target);
        }
        return nullptr;
    }

  private:
    // The 31st hop leaves hops at 31 and its hit is accepted. A 32nd still passes the test in
    // resolve, raises hops to 32, and its hit is dropped here.
    QzArchiveItem* counted(QzArchiveItem* hit) const { return hops > kMaxHops ? nullptr : hit; }

    QzArchiveItem* lookup(QzArchiveFolder* folder, QzString const& text) {
        if (!folder || text.isEmpty()) return nullptr;
        if (QzArchiveItem* hit = folder->findItem(text, kLookupKinds)) return counted(hit);

        // Part by part, so that a folder reached through a link is followed.
        wchar_t const* path = text;
        unsigned int const size = text.length();
        unsigned int lastSlash = size;
        for (unsigned int i = size; i > 0; --i) {
            if (path[i - 1] == L'/') {
                lastSlash = i - 1;
                break;
            }
        }
        if (lastSlash == size) return nullptr;  // one part: the whole-text lookup said no

        // For "a/b/c" lastSlash is 3: the loop walks "a" and "b", and "c" is looked up after it.
        QzArchiveFolder* current = folder;
        QzString part;
        unsigned int i = 0;
        while (i < lastSlash) {
            unsigned int start = i;
            while (i < lastSlash && path[i] != L'/')
                ++i;
            part.truncate(0);
            part.append(path + start, i - start);
            ++i;  // past the "/"
            if (part.isEmpty() || (part.length() == 1 && path[start] == L'.')) continue;
            if (part.length() == 2 && path[start] == L'.' && path[start + 1] == L'.') {
                // Goes up from the folder reached so far, so after a followed link ".." leads to
                // the parent of the link's target, not of the link. A step above the root gives
                // null.
                auto* self = qzQuery<QzArchiveItem>(current);
                current = self ? self->getParentFolder() : nullptr;
                if (!current) return nullptr;
                continue;
            }
            QzArchiveItem* found = current->findItem(part, kLookupKinds);
            if (!found) return nullptr;
            if (auto* sub = qzQuery<QzArchiveFolder>(found)) {
                current = sub;
                continue;
            }
            // Runs on the same resolver, so nested hops count against the same limit; a link that
            // leads back to itself through its own path runs out of hops instead of recursing
            // without end.
            QzArchiveItem* target = resolve(found);
            auto* sub = qzQuery<QzArchiveFolder>(target);
            if (!sub) return nullptr;
            current = sub;
        }
        part.truncate(0);
        part.append(path + lastSlash + 1);
        if (part.isEmpty()) return nullptr;
        return counted(current->findItem(part, kLookupKinds));
    }

    unsigned int hops = 0;
};

}  // namespace

QzArchiveItem* SHLink::findLinkedItem(QzArchiveItem* entry) {
    if (!entry) return nullptr;
    LinkResolver resolver;
    return resolver.resolve(entry);
}

// Climbs from entry's parent and compares pointers, so an entry is not its own parent.
bool SHLink::isParent(QzArchiveItem* folderEntry, QzArchiveItem* entry) {
    if (!entry) return false;
    if (!folderEntry) return true;
    if (!folderEntry->getInterface(QzIid::ArchiveFolder)) return false;
    QzArchiveFolder* folder = entry->getParentFolder();
    while (folder) {
        auto* above = qzQuery<QzArchiveItem>(folder);
        if (!above) return false;
        if (above == folderEntry) return true;
        folder = above->getParentFolder();
    }
    return false;
}

QzArchiveItem* SHLink::linkedItemOf(QzArchiveItem* link, unsigned int flags) {
    QzArchiveItem* target = findLinkedItem(link);
    if (flags == 0 && target && isParent(link, target)) return nullptr;
    return target;
}
