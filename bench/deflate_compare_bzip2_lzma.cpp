// deflate_compare_bzip2_lzma FILE: our bzip2 and LZMA streams at their
// default levels against the `bzip2 -9` and `xz -6` tools on one file, both
// directions. One line per engine and direction, blank-separated key=value
// pairs as in deflate_compare; mbps is input (compress) or output (extract)
// megabytes (10^6 bytes) per second, the best of several runs. The tools' times
// include starting the process. Our lines carry the ratios to the tool.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec/BZip2CompressStream.h"
#include "codec/BZip2ExtractStream.h"
#include "codec/LZMACompressStream.h"
#include "codec/LZMAExtractStream.h"
#include "codec/QzCompressMethod.h"
#include "foundation/object/QzException.h"

#include "bench/BestTime.h"
#include "library/QzRegisterFormats.h"

namespace {

using bench::bestSeconds;
using bench::mbps;

using Bytes = std::vector<unsigned char>;

constexpr uint32_t kBufferSize = 32768;  // what every caller of the bzip2 streams passes

// A growing in-memory stream: what is written is kept, reads give it back.
class MemorySink final : public QzImplements<QzStream> {
  public:
    // Takes the bytes by value and moves them in, so passing a packed buffer costs one copy; with
    // no argument the sink starts empty and serves as a destination.
    explicit MemorySink(Bytes initial = {}) : data(std::move(initial)) {}
    Bytes data;
    // The read cursor only: write appends at the end of data and leaves this alone. It must never
    // pass data.size(), because read subtracts it from the size unsigned.
    size_t position = 0;
    void* getInterface(unsigned int id) override {
        // The cast to QzStream comes before the conversion to void*, so the caller gets the
        // address of that base and not of the whole object. Other ids get null.
        return id == QzIid::Stream ? static_cast<QzStream*>(this) : nullptr;
    }
    uint32_t read(void* buffer, uint32_t count) override {
        // Clamped to what is left: with 100 bytes held and the cursor at 96, a request for 32768
        // copies 4. At the end it returns 0.
        size_t const n = std::min<size_t>(count, data.size() - position);
        std::copy_n(data.begin() + static_cast<ptrdiff_t>(position), n,
                    static_cast<unsigned char*>(buffer));
        position += n;
        return static_cast<uint32_t>(n);
    }
    uint32_t write(void const* bytes, uint32_t count) override {
        auto const* p = static_cast<unsigned char const*>(bytes);
        data.insert(data.end(), p, p + count);
        return count;
    }
    void flush() override {}
    // Ignores its arguments and reports the read cursor, so a sink cannot be rewound; the helpers
    // below build a new one for each run.
    uint64_t seek(int64_t, Qz_SEEK_DIR, uint32_t) override { return position; }
    uint64_t tell() override { return position; }
    uint32_t getSegment() override { return 0; }
    uint32_t getSegmentCount() override { return 1; }
    bool isOpen() override { return true; }
    QzPtr<QzStream> clone() override { return {}; }
    void close() override {}
    bool setSize(uint64_t) override { return false; }
    Qz_STREAM_STATE getStat(QzStat*) override {
        return Qz_STREAM_READ | Qz_STREAM_WRITE | Qz_STREAM_POSITION;
    }
    bool reserve(uint32_t, uint32_t) override { return false; }
    // Moves nothing and leaves both count pointers unwritten.
    void copyTo(QzStream*, uint64_t, uint64_t*, uint64_t*) override {}
};

Bytes oursBzip2(Bytes const& in, uint16_t level) {
    QzPtr<MemorySink> out(new MemorySink);
    QzPtr<BZip2CompressStream> s = BZip2CompressStream::create(out.get(), level, kBufferSize);
    // Feeds the input in slices of at most kBufferSize: 70000 bytes go in as 32768, 32768 and
    // 4464. Empty input skips the loop and goes straight to close.
    for (size_t at = 0; at < in.size(); at += kBufferSize) {
        auto const n = static_cast<uint32_t>(std::min<size_t>(kBufferSize, in.size() - at));
        s->write(in.data() + at, n);
    }
    // Must come before the data is taken: a bzip2 stream ends with a trailer that can only be
    // written once the input is known to be over.
    s->close();
    return std::move(out->data);
}

Bytes oursBunzip2(Bytes const& packed) {
    QzPtr<MemorySink> in(new MemorySink(packed));
    QzPtr<BZip2ExtractStream> s = BZip2ExtractStream::create(in.get(), kBufferSize);
    Bytes out;
    std::vector<unsigned char> buffer(kBufferSize);
    // A short read is not the end; only a return of 0 stops the loop.
    for (uint32_t n; (n = s->read(buffer.data(), kBufferSize)) != 0;)
        out.insert(out.end(), buffer.data(), buffer.data() + n);
    return out;
}

// Unlike the bzip2 helper, this hands over the whole input in one copyFrom call, with a sink as
// the source. Copying the input into that sink falls within the measured time.
Bytes oursLzma(Bytes const& in, uint16_t level) {
    QzPtr<MemorySink> source(new MemorySink(in));
    QzPtr<MemorySink> out(new MemorySink);
    LZMACompressStream::create(out.get(), level, 0)
        ->copyFrom(source.get(), in.size(), nullptr, nullptr);
    return std::move(out->data);
}

// size is the decoded length, which the caller has to know; main passes the size of the original
// input.
Bytes oursUnlzma(Bytes const& packed, uint64_t size) {
    QzPtr<MemorySink> in(new MemorySink(packed));
    QzPtr<MemorySink> out(new MemorySink);
    LZMAExtractStream::create(in.get(), size)->copyTo(out.get(), 0, nullptr, nullptr);
    return std::move(out->data);
}

// Runs the tool (no shell) with input on standard input; its standard output,
// or nothing with ok false when it fails.
Bytes runTool(std::vector<std::string> const& args, Bytes const& input, bool& ok) {
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) std::exit(2);
    pid_t const pid = fork();
    if (pid == 0) {
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        // After dup2 the originals are surplus. A write end of its own standard input left open
        // here would keep the tool from ever seeing end of file.
        close(toChild[0]);
        close(toChild[1]);
        close(fromChild[0]);
        close(fromChild[1]);
        std::vector<char*> argv;
        for (std::string const& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        // execvp needs a null entry after the last argument.
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only when execvp fails; the nonzero status makes ok false. _exit skips flushing
        // the stdio buffers copied by fork, which could print pending output twice.
        _exit(127);
    }
    close(toChild[0]);
    // The parent must drop its copy of this write end, or the read loop below would never get end
    // of file. Closing it before the second fork also keeps it out of the feeder.
    close(fromChild[1]);
    // A writer process feeds standard input so that neither side blocks.
    pid_t const feeder = fork();
    if (feeder == 0) {
        close(fromChild[0]);
        size_t at = 0;
        while (at < input.size()) {
            // A pipe may accept fewer bytes than offered, so the offset advances by what was
            // really written.
            ssize_t const n = ::write(toChild[1], input.data() + at, input.size() - at);
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
        _exit(0);
    }
    // From here the feeder holds the last write end, so its exit is what ends the tool's input.
    close(toChild[1]);
    Bytes out;
    unsigned char buffer[65536];
    for (ssize_t n; (n = ::read(fromChild[0], buffer, sizeof buffer)) > 0;)
        out.insert(out.end(), buffer, buffer + n);
    close(fromChild[0]);
    int status = 0;
    // Both children are reaped only after the output is drained; waiting earlier could hang with
    // the tool blocked on a full pipe. Only the tool's status counts, and death by a signal gives
    // ok false as well.
    waitpid(feeder, nullptr, 0);
    waitpid(pid, &status, 0);
    ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return out;
}

// One side's result: the best time and the packed size, which stays the packed size for extraction
// too.
struct Figures {
    double seconds;
    size_t bytes;
};

// mbBytes is the unpacked size in both directions, so the speeds are comparable. The time ratio is
// theirs over ours and the size ratio ours over theirs: 2 s against 3 s prints 1.50, and 900 bytes
// against 1000 print 0.9000.
void printPair(char const* op, char const* engine, int level, char const* peer, size_t mbBytes,
               Figures ours, Figures theirs) {
    std::printf(
        "op=%s impl=ours engine=%s level=%d mbps=%.1f bytes=%zu speed_vs_%s=%.2f "
        "size_vs_%s=%.4f\n",
        op, engine, level, mbps(mbBytes, ours.seconds), ours.bytes, peer,
        theirs.seconds / ours.seconds, peer,
        static_cast<double>(ours.bytes) / static_cast<double>(theirs.bytes));
    std::printf("op=%s impl=%s engine=%s mbps=%.1f bytes=%zu\n", op, peer, engine,
                mbps(mbBytes, theirs.seconds), theirs.bytes);
}

}  // namespace

// Exits with 2 for a wrong argument count or a file that cannot be opened, and with 1 for a failed
// round trip, a failing tool or a QzException.
int main(int argc, char** argv) {
    qzRegisterFormats();
    if (argc != 2) {
        std::fprintf(stderr, "usage: deflate_compare_bzip2_lzma FILE\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "deflate_compare_bzip2_lzma: cannot open %s\n", argv[1]);
        return 2;
    }
    // The whole file is loaded first, which keeps disk reads out of the timings. The extra
    // parentheses stop this from being parsed as a function declaration.
    Bytes const in((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::printf("op=input bytes=%zu file=%s\n", in.size(), argv[1]);

    try {
        // The levels a method choice gets when none is given.
        uint16_t const bzLevel = QzCompressMethod(Qz_COMPRESS_BZIP2).getLevel();
        uint16_t const lzLevel = QzCompressMethod(Qz_COMPRESS_LZMA).getLevel();

        Bytes ours;
        double const bzTime = bestSeconds([&] { ours = oursBzip2(in, bzLevel); });
        Bytes back;
        // Unpacks what the last compression run left in ours, so the timing and the round-trip
        // check use the same bytes.
        double const bunzipTime = bestSeconds([&] { back = oursBunzip2(ours); });
        if (back != in) {
            std::fprintf(stderr, "deflate_compare_bzip2_lzma: our bzip2 does not round-trip\n");
            return 1;
        }
        bool ok = true;
        Bytes theirs;
        double const toolTime = bestSeconds([&] {
            theirs = runTool({"bzip2", "-9", "-c"}, in, ok);
        });
        double const toolBack = bestSeconds([&] { runTool({"bzip2", "-d", "-c"}, theirs, ok); });
        if (!ok) {
            std::fprintf(stderr, "deflate_compare_bzip2_lzma: bzip2 failed\n");
            return 1;
        }
        printPair("compress", "bzip2", bzLevel, "bzip2", in.size(), {bzTime, ours.size()},
                  {toolTime, theirs.size()});
        // Each side unpacks its own output, so the two extraction speeds come from different
        // packed data.
        printPair("extract", "bzip2", bzLevel, "bzip2", in.size(), {bunzipTime, ours.size()},
                  {toolBack, theirs.size()});

        // ours, back and theirs are reused from here on, so the bzip2 lines have to be printed
        // before this point.
        double const lzTime = bestSeconds([&] { ours = oursLzma(in, lzLevel); });
        double const unlzmaTime = bestSeconds([&] { back = oursUnlzma(ours, in.size()); });
        if (back != in) {
            std::fprintf(stderr, "deflate_compare_bzip2_lzma: our LZMA does not round-trip\n");
            return 1;
        }
        double const xzTime = bestSeconds([&] { theirs = runTool({"xz", "-6", "-c"}, in, ok); });
        double const xzBack = bestSeconds([&] { runTool({"xz", "-d", "-c"}, theirs, ok); });
        if (!ok) {
            std::fprintf(stderr, "deflate_compare_bzip2_lzma: xz failed\n");
            return 1;
        }
        printPair("compress", "lzma", lzLevel, "xz", in.size(), {lzTime, ours.size()},
                  {xzTime, theirs.size()});
        printPair("extract", "lzma", lzLevel, "xz", in.size(), {unlzmaTime, ours.size()},
                  {xzBack, theirs.size()});
    } catch (QzException const& e) {
        std::fprintf(stderr, "deflate_compare_bzip2_lzma: error %u\n", e.code);
        return 1;
    }
    return 0;
}
