// stream_copy [MIB]: copying one file of MIB mebibytes (default 256) of
// pseudo-random bytes, made in TMPDIR, to a second file: through our file
// streams (a buffered stream of 64 KiB before the target, qzStreamCopyTo
// moving the data), and with `dd bs=32k` on the same file. The source is read
// once first so that both copies find it in the page cache; each side's
// figure is the best of three runs, run in turn. mbps is megabytes (10^6
// bytes) per second; ratio is ours over dd's, above 1 when ours is faster.
// Our copy is compared with the source once; the files are deleted at the
// end.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/fs/FileStream.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/object/QzString.h"
#include "foundation/streams/QzStream.h"
#include "library/QzRegisterFormats.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRuns = 3;
constexpr uint32_t kBufferedSize = 65536;
constexpr size_t kChunk = 1 << 20;

// Thrown, so that the files are deleted on the way out.
[[noreturn]] void fail(char const* what) {
    throw std::runtime_error(what);
}

// A file made with mkstemp in TMPDIR, deleted when this goes.
class TempFile {
  public:
    explicit TempFile(char const* tag) {
        char const* const tmp = std::getenv("TMPDIR");
        path = std::string(tmp && *tmp ? tmp : "/tmp") + "/stream_copy-" + tag + "-XXXXXX";
        int const fd = mkstemp(path.data());
        if (fd < 0) fail("cannot make a file in TMPDIR");
        close(fd);
        wide = QzString(path.c_str(), static_cast<unsigned int>(path.size()), QZ_CP_LOCALE);
    }
    ~TempFile() { unlink(path.c_str()); }
    TempFile(TempFile const&) = delete;
    TempFile& operator=(TempFile const&) = delete;

    std::string path;
    QzString wide;
};

void writeAll(int fd, unsigned char const* data, size_t size) {
    while (size > 0) {
        ssize_t const n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail("cannot write the source file");
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void makeSource(std::string const& path, uint64_t bytes) {
    int const fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) fail("cannot open the source file");
    std::mt19937_64 generator(20240611);
    std::vector<uint64_t> chunk(kChunk / sizeof(uint64_t));
    for (uint64_t done = 0; done < bytes; done += kChunk) {
        for (uint64_t& word : chunk)
            word = generator();
        writeAll(fd, reinterpret_cast<unsigned char const*>(chunk.data()),
                 static_cast<size_t>(std::min<uint64_t>(kChunk, bytes - done)));
    }
    if (close(fd) != 0) fail("cannot close the source file");
}

// Up to size bytes from fd; fewer only at the end of the file.
size_t readUpTo(int fd, unsigned char* data, size_t size) {
    size_t got = 0;
    while (got < size) {
        ssize_t const n = read(fd, data + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("cannot read a file");
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

class ReadFile {
  public:
    explicit ReadFile(std::string const& path) : fd(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (fd < 0) fail("cannot open a file to read it");
    }
    ~ReadFile() { close(fd); }
    ReadFile(ReadFile const&) = delete;
    ReadFile& operator=(ReadFile const&) = delete;
    int fd;
};

// Reads the file once, which leaves it in the page cache.
void warm(std::string const& path) {
    ReadFile file(path);
    std::vector<unsigned char> buffer(kChunk);
    while (readUpTo(file.fd, buffer.data(), buffer.size()) != 0) {
    }
}

bool sameContents(std::string const& a, std::string const& b) {
    ReadFile first(a);
    ReadFile second(b);
    std::vector<unsigned char> x(kChunk);
    std::vector<unsigned char> y(kChunk);
    for (;;) {
        size_t const n = readUpTo(first.fd, x.data(), x.size());
        size_t const m = readUpTo(second.fd, y.data(), y.size());
        if (n != m || std::memcmp(x.data(), y.data(), n) != 0) return false;
        if (n == 0) return true;
    }
}

double copyOurs(TempFile const& from, TempFile const& to, uint64_t bytes) {
    auto const start = Clock::now();
    QzPtr<QzStream> in =
        qzCreateFileStream(from.wide, Qz_FILE_READ, 0, Qz_FILE_OPEN_EXISTING, nullptr, nullptr, 0);
    QzPtr<QzStream> out =
        qzCreateFileStream(to.wide, Qz_FILE_WRITE, 0, Qz_FILE_CREATE_ALWAYS, nullptr, nullptr, 0);
    QzPtr<QzStream> buffered = qzCreateBufferedStream(out.get(), kBufferedSize);
    uint64_t got = 0;
    uint64_t put = 0;
    qzStreamCopyTo(in.get(), buffered.get(), bytes, &got, &put);
    buffered->close();
    out->close();
    in->close();
    double const seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (got != bytes || put != bytes) fail("our copy moved the wrong number of bytes");
    return seconds;
}

double copyDd(TempFile const& from, TempFile const& to) {
    std::string const in = "if=" + from.path;
    std::string const out = "of=" + to.path;
    std::vector<char*> argv = {const_cast<char*>("dd"), const_cast<char*>(in.c_str()),
                               const_cast<char*>(out.c_str()), const_cast<char*>("bs=32k"),
                               nullptr};
    auto const start = Clock::now();
    pid_t const child = fork();
    if (child < 0) fail("cannot fork");
    if (child == 0) {
        // dd's transfer report is not ours to print.
        int const quiet = open("/dev/null", O_WRONLY);
        if (quiet >= 0) {
            dup2(quiet, STDOUT_FILENO);
            dup2(quiet, STDERR_FILENO);
        }
        execvp("dd", argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) fail("cannot wait for dd");
    double const seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("dd failed (is it installed?)");
    return seconds;
}

double mbps(uint64_t bytes, double seconds) {
    return static_cast<double>(bytes) / seconds / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    qzRegisterFormats();
    uint64_t mib = 256;
    if (argc == 2) {
        char* end = nullptr;
        mib = std::strtoull(argv[1], &end, 10);
        if (!end || *end) mib = 0;
    }
    if (argc > 2 || mib == 0 || mib > (1u << 20)) {
        std::fprintf(stderr, "usage: stream_copy [MIB]\n");
        return 2;
    }
    qzInitLocale(false);
    uint64_t const bytes = mib << 20;

    try {
        TempFile const source("source");
        TempFile const target("target");
        makeSource(source.path, bytes);
        warm(source.path);

        double ours = 1e300;
        double dd = 1e300;
        for (int run = 0; run < kRuns; ++run) {
            ours = std::min(ours, copyOurs(source, target, bytes));
            // Our last copy is checked before dd writes over it.
            if (run == kRuns - 1 && !sameContents(source.path, target.path))
                fail("our copy differs from the source");
            dd = std::min(dd, copyDd(source, target));
        }
        double const oursRate = mbps(bytes, ours);
        double const ddRate = mbps(bytes, dd);
        std::printf("op=copy impl=ours mib=%llu mbps=%.1f\n", static_cast<unsigned long long>(mib),
                    oursRate);
        std::printf("op=copy impl=dd mib=%llu mbps=%.1f\n", static_cast<unsigned long long>(mib),
                    ddRate);
        std::printf("ratio=%.3f\n", oursRate / ddRate);
    } catch (QzException const& e) {
        std::fprintf(stderr, "stream_copy: failed with code %u\n", e.code);
        return 1;
    } catch (std::exception const& e) {
        std::fprintf(stderr, "stream_copy: %s\n", e.what());
        return 1;
    }
    return 0;
}
