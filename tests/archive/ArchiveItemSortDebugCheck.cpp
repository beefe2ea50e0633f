// Compiled with -D_GLIBCXX_DEBUG: the C++ library's debug mode checks the
// ranges and the predicate of each sort. The full-name comparators sort
// paths that once formed a cycle ("a/" < "a!" < "a#/q" < "a/": names within
// one folder, joined texts across folders), in every starting order; each
// result must be ordered pairwise, and the laws of a strict weak order must
// hold over all triples.
//
// This file sees the library only through interfaces: no library type whose
// layout holds a standard container is used here, so the debug mode's other
// container layouts cannot meet the library's. A plain main, not gtest, for
// the same reason.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "archive/model/ArchiveItemSort.h"
#include "foundation/QzArchiveFolder.h"

namespace {

class StubFolder final : public QzArchiveFolder {
  public:
    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }
    void* getInterface(unsigned int) override { return nullptr; }
    QzPtr<QzIterator> itemIterator(unsigned int, bool, Qz_ITEM_SORT, unsigned int) override {
        return QzPtr<QzIterator>();
    }
    unsigned int itemCount(unsigned int, bool) override { return 0; }
    QzArchiveItem* getItem(unsigned int, unsigned int) override { return nullptr; }
    QzArchiveItem* findItem(wchar_t const*, unsigned int) override { return nullptr; }
};

// An entry with a fixed parent and full name, as a tree would give them.
class StubItem final : public QzArchiveItem {
  public:
    StubItem(wchar_t const* full, wchar_t const* own, StubFolder* in)
        : fullName(full), name(own), parent(in) {}

    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }
    void* getInterface(unsigned int) override { return nullptr; }
    QzArchiveRootFolder* getArchive() override { return nullptr; }
    unsigned int getAttributes() override { return 0; }
    unsigned int getCheckSum() override { return 0; }
    wchar_t const* getComment() override { return nullptr; }
    Qz_COMPRESS_METHOD getCompressMethodID() override { return Qz_COMPRESS_STORE; }
    wchar_t const* getCompressMethodName(QzString& out, unsigned int) override { return out; }
    double getCompressRatio() override { return 0; }
    uint64_t getCompressSize() override { return 0; }
    QzDate getDate(Qz_DATE_TYPE) override { return QzDate(); }
    Qz_ENCRYPT_METHOD getEncryptMethod(unsigned int*, unsigned int*) override {
        return static_cast<Qz_ENCRYPT_METHOD>(0);
    }
    wchar_t const* getEncryptMethodName(QzString& out, unsigned int) override { return out; }
    unsigned int getFlags() override {
        return fullName.back() == L'/' ? QzItemFlag::Folder : QzItemFlag::File;
    }
    bool getFullName(QzString& out, QzArchiveFolder*, bool clear) override {
        if (clear) out.truncate(0);
        out.append(fullName.c_str());
        return true;
    }
    wchar_t const* getName() override { return name.c_str(); }
    QzArchiveFolder* getParentFolder() override { return parent; }
    uint64_t getSize() override { return 0; }
    void getStat(QzStat&, unsigned short, QzArchiveFolder*) override {}
    uint64_t getStreamOffset(unsigned short) override { return 0; }
    unsigned int getStreamSegment(unsigned short) override { return 0; }
    unsigned int getUsageMask() override { return 0; }

    std::wstring fullName;

  private:
    std::wstring name;
    StubFolder* parent;
};

int failures = 0;

void fail(char const* what, char const* comparator, StubItem* a, StubItem* b) {
    if (++failures > 20) return;  // the first ones tell the story
    std::fprintf(stderr, "%s: %s: %ls / %ls\n", comparator, what, a->fullName.c_str(),
                 b->fullName.c_str());
}

void check(char const* label, QzArchiveItemLess less, std::vector<StubItem*> items) {
    auto const lessItem = [less](StubItem* a, StubItem* b) { return less(a, b); };
    for (StubItem* x : items)
        for (StubItem* y : items)
            for (StubItem* z : items) {
                if (lessItem(x, x)) fail("not irreflexive", label, x, x);
                if (lessItem(x, y) && lessItem(y, x)) fail("not asymmetric", label, x, y);
                if (lessItem(x, y) && lessItem(y, z) && !lessItem(x, z))
                    fail("not transitive", label, x, z);
            }
    std::sort(items.begin(), items.end(), std::less<StubItem*>());
    do {
        std::vector<StubItem*> sorted = items;
        std::sort(sorted.begin(), sorted.end(), lessItem);
        for (std::size_t i = 0; i < sorted.size(); ++i)
            for (std::size_t j = i + 1; j < sorted.size(); ++j)
                if (lessItem(sorted[j], sorted[i]))
                    fail("sorted out of order", label, sorted[j], sorted[i]);
    } while (std::next_permutation(items.begin(), items.end(), std::less<StubItem*>()));
}

}  // namespace

int main() {
    StubFolder root;
    StubFolder folderA;
    StubFolder folderHash;
    StubItem a(L"a/", L"a", &root);
    StubItem bang(L"a!", L"a!", &root);
    StubItem q(L"a#/q", L"q", &folderHash);
    StubItem hash(L"a#/", L"a#", &root);
    StubItem inA(L"a/b", L"b", &folderA);
    StubItem upper(L"A!", L"A!", &root);
    std::vector<StubItem*> const items = {&a, &bang, &q, &hash, &inA, &upper};

    check("full name", qzArchiveItemLessFullName, {&a, &bang, &q});
    check("full name", qzArchiveItemLessFullName, items);
    check("full name, case ignored", qzArchiveItemLessFullNameICase, items);
    check("full name, collated", qzArchiveItemLessFullNameLocale, items);
    if (failures) {
        std::fprintf(stderr, "%d failed checks\n", failures);
        return 1;
    }
    std::puts("the full-name orders are strict weak orders");
    return 0;
}
