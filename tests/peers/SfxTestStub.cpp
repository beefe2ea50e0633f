// A small self-extractor stub for the tests: a real program that prints the
// four bytes stamped into its own header and the size of the file it runs
// from, so that a test sees the stub ran from the self-extractor itself.
#include <sys/types.h>

#include <cstdint>
#include <cstdio>

int main() {
    std::FILE* self = std::fopen("/proc/self/exe", "rb");
    if (!self) return 2;
    unsigned char header[12];
    if (std::fread(header, 1, sizeof header, self) != sizeof header) return 3;
    if (fseeko(self, 0, SEEK_END) != 0) return 4;
    off_t const size = ftello(self);
    std::fclose(self);
    std::printf("test stub: marker %c%c%c%c, %jd bytes\n", header[8], header[9], header[10],
                header[11], static_cast<intmax_t>(size));
    return 0;
}
