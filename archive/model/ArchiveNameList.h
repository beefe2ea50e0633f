#pragma once
// The sorted list of entries that a folder keeps per kind. Entries are
// ordered by name under the folder's name order and found by binary search.
//
// Loading an archive inserts its entries in the archive's order, which need
// not be sorted; inserting each one into the middle of one vector would move
// half the vector every time and make a large folder quadratic to load.
// So entries that do not sort after the last one go to a small sorted side
// list, which is merged into the main list (one pass of moves, no
// comparisons) once it grows past about the square root of the main list,
// or when an operation needs positions. Lookups search both lists. Entries
// that arrive in order go straight to the end of the main list.
//
// The list holds plain pointers; the folder owns the references.
#include <algorithm>
#include <cstddef>
#include <cwchar>
#include <vector>

#include "foundation/text/QzBoundedString.h"

// The folder's name order: exact when caseSensitive, else by upper-cased
// characters. -1, 0 or 1. Null names sort as empty ones.
inline int qzArchiveCompareNames(wchar_t const* a, wchar_t const* b, bool caseSensitive) noexcept {
    if (!a) a = L"";
    if (!b) b = L"";
    if (caseSensitive) {
        int const r = std::wcscmp(a, b);
        return (r > 0) - (r < 0);
    }
    return wcsicmp(a, b);
}

template <class T>
class ArchiveNameList {
  public:
    std::size_t size() const noexcept { return sorted.size() + pending.size(); }
    bool empty() const noexcept { return sorted.empty() && pending.empty(); }

    // An entry of that name, or null.
    T* find(wchar_t const* name, bool cs) const {
        if (T* hit = findIn(sorted, name, cs)) return hit;
        return findIn(pending, name, cs);
    }

    // Whether name sorts after every entry, and so is the name of none: the
    // usual order of an archive, in which the test for a duplicate costs one
    // comparison instead of a search.
    bool sortsAfterAll(wchar_t const* name, bool cs) const {
        return pending.empty() &&
               (sorted.empty() || qzArchiveCompareNames(name, sorted.back()->getName(), cs) > 0);
    }

    // Inserts after any entries of an equal name.
    void insert(T* entry, bool cs) {
        wchar_t const* name = entry->getName();
        if (pending.empty() &&
            (sorted.empty() || qzArchiveCompareNames(name, sorted.back()->getName(), cs) >= 0)) {
            sorted.push_back(entry);
            return;
        }
        pending.insert(upperBound(pending, name, cs), entry);
        if (pending.size() > pendingLimit()) settle(cs);
    }

    // Puts replacement where old is (they have equal names). False when old
    // is not in the list.
    bool replace(T* old, T* replacement, bool cs) {
        wchar_t const* name = old->getName();
        for (std::vector<T*>* list : {&sorted, &pending}) {
            for (auto it = lowerBound(*list, name, cs);
                 it != list->end() && qzArchiveCompareNames((*it)->getName(), name, cs) == 0;
                 ++it) {
                if (*it == old) {
                    (*list)[static_cast<std::size_t>(it - list->begin())] = replacement;
                    return true;
                }
            }
        }
        return false;
    }

    // The whole list in order; merges the side list first.
    std::vector<T*> const& ordered(bool cs) {
        settle(cs);
        return sorted;
    }

    // Removes the entry at index of ordered(). The list must be settled.
    void eraseAt(std::size_t index) { sorted.erase(sorted.begin() + index); }

    // Visits every entry, in no particular order.
    template <class F>
    void forEach(F&& visit) const {
        for (T* entry : sorted)
            visit(entry);
        for (T* entry : pending)
            visit(entry);
    }

    // Empties the list and hands back what it held, in order.
    std::vector<T*> takeAll(bool cs) {
        settle(cs);
        std::vector<T*> all;
        all.swap(sorted);
        return all;
    }

    void reserve(std::size_t count) { sorted.reserve(count); }

  private:
    static typename std::vector<T*>::const_iterator lowerBound(std::vector<T*> const& list,
                                                               wchar_t const* name, bool cs) {
        return std::lower_bound(list.begin(), list.end(), name, [cs](T* e, wchar_t const* n) {
            return qzArchiveCompareNames(e->getName(), n, cs) < 0;
        });
    }
    static typename std::vector<T*>::iterator upperBound(std::vector<T*>& list, wchar_t const* name,
                                                         bool cs) {
        return std::upper_bound(list.begin(), list.end(), name, [cs](wchar_t const* n, T* e) {
            return qzArchiveCompareNames(n, e->getName(), cs) < 0;
        });
    }
    static T* findIn(std::vector<T*> const& list, wchar_t const* name, bool cs) {
        auto it = lowerBound(list, name, cs);
        if (it != list.end() && qzArchiveCompareNames((*it)->getName(), name, cs) == 0) return *it;
        return nullptr;
    }

    std::size_t pendingLimit() const noexcept {
        std::size_t root = 1;
        while (root * root < sorted.size())
            root <<= 1;
        return 64 + root;
    }

    // Merges the side list into the main one: each pending entry's place is
    // found by binary search, then the main list is rebuilt in one pass.
    // Pending entries go after main entries of an equal name.
    void settle(bool cs) {
        if (pending.empty()) return;
        std::vector<std::size_t> places;
        places.reserve(pending.size());
        for (T* entry : pending) {
            wchar_t const* name = entry->getName();
            auto it =
                std::upper_bound(sorted.begin(), sorted.end(), name, [cs](wchar_t const* n, T* e) {
                    return qzArchiveCompareNames(n, e->getName(), cs) < 0;
                });
            places.push_back(static_cast<std::size_t>(it - sorted.begin()));
        }
        std::vector<T*> merged;
        merged.reserve(sorted.size() + pending.size());
        std::size_t from = 0;
        for (std::size_t i = 0; i < pending.size(); ++i) {
            merged.insert(merged.end(), sorted.begin() + from, sorted.begin() + places[i]);
            from = places[i];
            merged.push_back(pending[i]);
        }
        merged.insert(merged.end(), sorted.begin() + from, sorted.end());
        sorted.swap(merged);
        pending.clear();
    }

    std::vector<T*> sorted;
    std::vector<T*> pending;  // sorted too
};
