#include "codec/QzEngine.h"

#include <cstdlib>

void* _QzTessel_zalloc(void*, unsigned int items, unsigned int size) {
    return std::calloc(items, size);
}

void _QzTessel_zfree(void*, void* address) {
    if (address) std::free(address);
}
