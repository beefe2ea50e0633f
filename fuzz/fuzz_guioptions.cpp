// Arbitrary bytes loaded as the windowed program's option document through
// its memory form (no NUL after the block): a load never reads past the
// block or crashes, and what loads saves; once saved, a load and a save
// give the same text (a list view saved without columns loads back with
// the default ones, so the first save may differ from the second).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/object/QzException.h"
#include "fuzz/FuzzOptionSession.h"
#include "library/QzRegisterFormats.h"
#include "options/gui/GUIOptionData.h"

namespace {

std::string textOf(GUIOptionData& store) {
    QzPersistMemory* memory = &store;
    unsigned int const size = memory->sizeMax(0x1);
    std::string text(size, '\0');
    fuzzRequire(memory->save(text.data(), size, 0x1) == size);
    if (size) text.resize(size - 1);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qzRegisterFormats();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size == 0 || size > 0x100000) return 0;
    // A block of its own, so that a read past it is caught.
    std::vector<uint8_t> const block(data, data + size);
    QzPtr<GUIOptionData> store = qzCreateGUIOptionData(fuzzOptionSession());
    QzPersistMemory* memory = store.get();
    try {
        if (memory->load(block.data(), static_cast<unsigned int>(block.size()), 0) == 0) return 0;
    } catch (QzException const&) {
        return 0;
    }
    std::string text = textOf(*store);
    std::string previous;
    for (int round = 0; round < 2; ++round) {
        QzPtr<GUIOptionData> again = qzCreateGUIOptionData(fuzzOptionSession());
        QzPersistMemory* reload = again.get();
        fuzzRequire(reload->load(text.data(), static_cast<unsigned int>(text.size()), 0) ==
                    text.size());
        previous = text;
        text = textOf(*again);
    }
    fuzzRequire(text == previous);
    return 0;
}
