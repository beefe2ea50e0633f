// Raw Deflate64 from outside: the checks of fuzz_inflate in Deflate64 mode.
#include "codec/Inflate.h"

#define FUZZ_INFLATE_MODE Qz_INFLATE_DEFLATE64
#include "fuzz_inflate.cpp"
