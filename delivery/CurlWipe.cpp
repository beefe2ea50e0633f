// The wiping allocator handed to libcurl and its one-time start.
#include "delivery/CurlWipe.h"

#include <curl/curl.h>
#include <malloc.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

void wipedFree(void* block) {
    if (!block) return;
    OPENSSL_cleanse(block, malloc_usable_size(block));
    std::free(block);
}

void* plainMalloc(size_t size) {
    return std::malloc(size);
}

void* plainCalloc(size_t count, size_t size) {
    return std::calloc(count, size);
}

// Never grows a block in place: the old block is copied and wiped, so that
// a moved buffer leaves no copy behind.
void* wipedRealloc(void* block, size_t size) {
    if (!block) return std::malloc(size);
    void* const moved = std::malloc(size ? size : 1);
    if (!moved) return nullptr;
    std::memcpy(moved, block, std::min(size, malloc_usable_size(block)));
    wipedFree(block);
    return moved;
}

char* plainStrdup(char const* text) {
    size_t const size = std::strlen(text) + 1;
    auto* const copy = static_cast<char*>(std::malloc(size));
    if (copy) std::memcpy(copy, text, size);
    return copy;
}

}  // namespace

bool curlStartWiped() noexcept {
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] {
        started = curl_global_init_mem(CURL_GLOBAL_DEFAULT, plainMalloc, wipedFree, wipedRealloc,
                                       plainStrdup, plainCalloc) == CURLE_OK;
    });
    return started;
}
