// Arbitrary text loaded as the option file into a command-line option store.
// A load must never crash; what loads is saved, and the saved text, loaded
// into a fresh store and saved again, must give the same text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/QzSession.h"
#include "foundation/object/QzException.h"
#include "library/QzRegisterFormats.h"
#include "options/store/CLIOptionData.h"

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

std::string textOf(CLIOptionData& store) {
    QzPersistMemory* memory = &store;
    unsigned int size = memory->sizeMax(0x1);
    std::string text(size, '\0');
    require(memory->save(text.data(), size, 0x1) == size);
    if (size) text.resize(size - 1);
    return text;
}

QzSession* session() {
    static QzSessionPtr made = [] {
        qzInitLocale(false);
        return qzCreateSession(nullptr);
    }();
    return made.get();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qzRegisterFormats();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size == 0 || size > 0x100000) return 0;
    std::string const input(reinterpret_cast<char const*>(data), size);
    QzPtr<CLIOptionData> store = qzCreateCLIOptionData(session());
    QzPersistMemory* memory = store.get();
    try {
        if (memory->load(input.data(), static_cast<unsigned int>(input.size()), 0) == 0) return 0;
    } catch (QzException const&) {
        return 0;  // a value the records refuse
    }
    std::string const first = textOf(*store);
    QzPtr<CLIOptionData> again = qzCreateCLIOptionData(session());
    QzPersistMemory* reload = again.get();
    require(reload->load(first.data(), static_cast<unsigned int>(first.size()), 0) == first.size());
    require(textOf(*again) == first);
    return 0;
}
