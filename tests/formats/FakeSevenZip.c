/* A library with the 7z codec library's entry points and interface ids
   that fails one of the load checks: FAKE_BAD_IID gives IID_IInArchive
   another value, FAKE_BAD_BSTR a SysAllocString of 2-byte cells,
   FAKE_NO_ENTRY no CreateObject. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

typedef struct {
    uint32_t a;
    uint16_t b, c;
    uint8_t d[8];
} Guid;
#define ID(group, id)                   \
    {                                   \
        0x23170F69, 0x40C1, 0x278A, {   \
            0, 0, 0, group, 0, id, 0, 0 \
        }                               \
    }
const Guid IID_IUnknown = {0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const Guid IID_ISequentialInStream = ID(3, 1);
const Guid IID_ISequentialOutStream = ID(3, 2);
const Guid IID_IInStream = ID(3, 3);
const Guid IID_IProgress = ID(0, 5);
const Guid IID_ICryptoGetTextPassword = ID(5, 0x10);
const Guid IID_IArchiveOpenCallback = ID(6, 0x10);
const Guid IID_IArchiveExtractCallback = ID(6, 0x20);
#ifdef FAKE_BAD_IID
const Guid IID_IInArchive = ID(6, 0x61);
#else
const Guid IID_IInArchive = ID(6, 0x60);
#endif
const Guid IID_ISetProperties = ID(6, 0x03);

#ifndef FAKE_NO_ENTRY
int32_t CreateObject(const Guid* c, const Guid* i, void** out) {
    (void)c;
    (void)i;
    *out = 0;
    return (int32_t)0x80004005u;
}
#endif
int32_t VariantClear(void* v) {
    (void)v;
    return 0;
}
void SysFreeString(wchar_t* s) {
    if (s) free((char*)s - 4);
}
wchar_t* SysAllocString(const wchar_t* s) {
    size_t n = wcslen(s);
    char* p = malloc(4 + (n + 1) * sizeof(wchar_t));
    uint32_t bytes = (uint32_t)(n * sizeof(wchar_t));
#ifdef FAKE_BAD_BSTR
    bytes = (uint32_t)(n * 2);
#endif
    memcpy(p, &bytes, 4);
    memcpy(p + 4, s, (n + 1) * sizeof(wchar_t));
    return (wchar_t*)(p + 4);
}
