// deflate_compare FILE [ENGINES]: our deflate against zlib and libdeflate at every level
// 1 to 9 on one file, and inflate of zlib's level-6 output and of our own (ours
// read into the destination, impl=ours, and our whole run copying its windows
// out, impl=ours_whole); then
// our VKT implode (4 KiB dictionary, binary and text mode, its size against
// zlib's level 6, its speed against our deflate at level 6) and explode of its
// output, which have no peer to race; then our PPMd (order 8, 16 MiB) against
// 7-Zip's PPMd in a ZIP (-mx=5) and in a 7z archive (-m0=PPMd:o=8:mem=16m), the
// 7z commands timed whole (archive writing and testing included), in turn
// with ours. One line per engine and level, blank-separated key=value pairs; mbps is
// input (deflate) or output (inflate) megabytes (10^6 bytes) per second, the
// best of several runs. Our lines carry the ratios to zlib and to libdeflate
// at the same level as well (speed above 1 and size below 1 are ours ahead).
// ENGINES, a comma list of deflate, inflate, implode and ppmd, races only
// those; bench/engines_compare.sh gives medians over several runs. The
// environment's DEFLATE_LEVELS, a comma list of levels, races deflate only at
// those levels.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "codec/Deflate.h"
#include "codec/Inflate.h"
#include "codec/PpmdEngine.h"
#include "codec/VKTExplode.h"
#include "codec/VKTImplode.h"

#include "bench/BestTime.h"
#include "bench/InflateInto.h"
#include "library/QzRegisterFormats.h"

namespace {

using bench::bestSeconds;
using bench::mbps;

using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;

constexpr int kLevels[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
constexpr int kMinRuns = 3;
constexpr double kMinSeconds = 0.5;

struct Sink {
    Bytes* out;
    static void write(void const* data, unsigned int size, void* context) {
        auto* s = static_cast<Sink*>(context);
        auto const* p = static_cast<unsigned char const*>(data);
        s->out->insert(s->out->end(), p, p + size);
    }
};

Bytes oursDeflate(Bytes const& in, int level, void* work) {
    Bytes out;
    out.reserve(in.size() / 2 + 1024);
    Sink sink{&out};
    qzdeflate_reset(&Sink::write, work, &sink, static_cast<unsigned int>(level), 1);
    qzdeflate_write(work, in.data(), static_cast<unsigned int>(in.size()));
    qzdeflate_flush(work);
    return out;
}

size_t zlibDeflate(Bytes const& in, Bytes& out, z_stream& z) {
    deflateReset(&z);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) {
        std::fprintf(stderr, "zlib deflate failed\n");
        std::exit(1);
    }
    return z.total_out;
}

// Returns the bytes produced, or SIZE_MAX when the data is not valid.
size_t oursInflate(unsigned char const* compressed, size_t size, Bytes& out, void* work) {
    // The whole run, the road of extracting an item.
    bench::MemoryJob job{compressed, size, 0, out.data(), out.size()};
    if (qzinflate(&bench::MemoryJob::read, &bench::MemoryJob::write, work, &job,
                  Qz_INFLATE_DEFLATE) != 0)
        return SIZE_MAX;
    return job.produced;
}

// Raw inflate of `compressed` into `out` (sized to the expected length);
// returns the bytes produced, or SIZE_MAX when the data is not valid.
size_t zlibInflate(unsigned char const* compressed, size_t size, Bytes& out) {
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = const_cast<Bytef*>(compressed);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int const r = inflate(&z, Z_FINISH);
    size_t const produced = z.total_out;
    inflateEnd(&z);
    return r == Z_STREAM_END ? produced : SIZE_MAX;
}

// The PPMd engine's channel over memory.
class BytesChannel final : public PPMDStream {
  public:
    explicit BytesChannel(Bytes const* input) : in(input) {}
    int get() override { return in && pos < in->size() ? (*in)[pos++] : -1; }
    void put(int c) override { out.push_back(static_cast<unsigned char>(c)); }
    int read(void*, int) override { return 0; }
    Bytes const* in;
    size_t pos = 0;
    Bytes out;
};

double secondsOf(auto&& run) {
    auto const start = Clock::now();
    run();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Returns false when our output does not decode to the input. Ours and
// each 7z form run in turn kMinRuns times (so that a change of load hits
// both alike); the best time of each counts.
bool ppmdLines(Bytes const& in, char const* path) {
    constexpr int kOrder = 8;
    constexpr unsigned kMemory = 16;
    // 7-Zip writing and testing an archive of the file, timed whole.
    struct SevenZipForm {
        char const* name;
        char const* suffix;
        char const* options;
        double add = 1e300;
        double test = 1e300;
        long long archiveBytes = -1;
        bool failed = false;
    };
    SevenZipForm forms[] = {
        {.name = "zip", .suffix = ".zip", .options = "-tzip -mm=PPMd -mx=5 -mo=8 -mmem=16m"},
        {.name = "7z", .suffix = ".7z", .options = "-t7z -m0=PPMd:o=8:mem=16m"},
    };
    double encodeTime = 1e300, decodeTime = 1e300;
    size_t codedBytes = 0;
    for (int run = 0; run < kMinRuns; ++run) {
        MEM_CTX* const pool = StartSubAllocator(kMemory);
        BytesChannel source(&in), coded(nullptr);
        encodeTime =
            std::min(encodeTime,
                     secondsOf([&] { EncodeFile(pool, &coded, &source, kOrder, kPpmdRestart); }));
        BytesChannel codedIn(&coded.out), decoded(nullptr);
        decodeTime =
            std::min(decodeTime, secondsOf([&] {
                         DecodeFile(pool, &decoded, &codedIn, kOrder, kPpmdRestart, in.size());
                     }));
        StopSubAllocator(pool);
        if (decoded.out != in) return false;
        codedBytes = coded.out.size() + 2;

        for (SevenZipForm& form : forms) {
            if (form.failed) continue;
            std::string const archivePath = std::string("/tmp/deflate_compare_ppmd_") +
                                            std::to_string(static_cast<long>(getpid())) +
                                            form.suffix;
            std::remove(archivePath.c_str());
            std::string const add = std::string("7z a ") + form.options + " '" + archivePath +
                                    "' '" + path + "' >/dev/null 2>&1";
            std::string const test = "7z t '" + archivePath + "' >/dev/null 2>&1";
            int addStatus = 0, testStatus = 0;
            form.add = std::min(form.add, secondsOf([&] { addStatus = std::system(add.c_str()); }));
            form.test =
                std::min(form.test, secondsOf([&] { testStatus = std::system(test.c_str()); }));
            std::ifstream archive(archivePath, std::ios::binary | std::ios::ate);
            form.archiveBytes = archive ? static_cast<long long>(archive.tellg()) : -1;
            std::remove(archivePath.c_str());
            form.failed = addStatus != 0 || testStatus != 0;
        }
    }

    std::printf("op=ppmd impl=ours order=%d mem=%u mbps=%.1f bytes=%zu decode_mbps=%.1f\n", kOrder,
                kMemory, mbps(in.size(), encodeTime), codedBytes, mbps(in.size(), decodeTime));
    for (SevenZipForm const& form : forms) {
        if (form.failed) {
            std::printf("op=ppmd impl=7z form=%s skipped=1\n", form.name);
            continue;
        }
        std::printf(
            "op=ppmd impl=7z form=%s order=%d mem=%u mbps=%.1f archive_bytes=%lld "
            "test_mbps=%.1f ours_speed_vs_7z=%.2f ours_decode_speed_vs_7z=%.2f\n",
            form.name, kOrder, kMemory, mbps(in.size(), form.add), form.archiveBytes,
            mbps(in.size(), form.test), form.add / encodeTime, form.test / decodeTime);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    qzRegisterFormats();
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: deflate_compare FILE [deflate,inflate,implode,ppmd]\n");
        return 2;
    }
    // The engines to race, all by default; inflate and implode need the
    // level-6 outputs, so they run deflate at level 6 quietly when it is
    // not asked for.
    std::string const only = argc == 3 ? std::string(",") + argv[2] + "," : std::string();
    auto wanted = [&](char const* engine) {
        return only.empty() || only.find(std::string(",") + engine + ",") != std::string::npos;
    };
    std::ifstream file(argv[1], std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "deflate_compare: cannot open %s\n", argv[1]);
        return 2;
    }
    Bytes const in((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (in.size() > UINT32_MAX / 2) {
        std::fprintf(stderr, "deflate_compare: file too large\n");
        return 2;
    }
    std::printf("op=input bytes=%zu file=%s\n", in.size(), argv[1]);

    std::unique_ptr<unsigned char[]> work(new unsigned char[qzGetDeflateBufferSize()]);
    Bytes zout(compressBound(static_cast<uLong>(in.size())));
    Bytes check(in.size());
    Bytes zlibLevel6;
    Bytes oursLevel6;
    double ourLevel6Time = 0;

    char const* const levelList = std::getenv("DEFLATE_LEVELS");
    std::string const levels = levelList ? std::string(",") + levelList + "," : std::string();
    for (int level : kLevels) {
        bool const shown =
            wanted("deflate") &&
            (levels.empty() || levels.find("," + std::to_string(level) + ",") != std::string::npos);
        if (!shown && (level != 6 || !(wanted("inflate") || wanted("implode")))) continue;
        Bytes ours;
        double const oursTime = bestSeconds([&] { ours = oursDeflate(in, level, work.get()); });
        if (level == 6) oursLevel6 = ours;
        if (zlibInflate(ours.data(), ours.size(), check) != in.size() || check != in) {
            std::fprintf(stderr,
                         "deflate_compare: our level %d output does not inflate to the input\n",
                         level);
            return 1;
        }

        z_stream z{};
        deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        size_t zsize = 0;
        double const zlibTime = bestSeconds([&] { zsize = zlibDeflate(in, zout, z); });
        deflateEnd(&z);
        if (level == 6)
            zlibLevel6.assign(zout.begin(), zout.begin() + static_cast<ptrdiff_t>(zsize));

        libdeflate_compressor* ld = libdeflate_alloc_compressor(level);
        Bytes lout(libdeflate_deflate_compress_bound(ld, in.size()));
        size_t lsize = 0;
        double const ldTime = bestSeconds([&] {
            lsize = libdeflate_deflate_compress(ld, in.data(), in.size(), lout.data(), lout.size());
        });
        libdeflate_free_compressor(ld);

        if (level == 6) ourLevel6Time = oursTime;
        if (!shown) continue;
        std::printf(
            "op=deflate impl=ours level=%d mbps=%.1f bytes=%zu speed_vs_zlib=%.2f "
            "size_vs_zlib=%.4f speed_vs_libdeflate=%.2f size_vs_libdeflate=%.4f\n",
            level, mbps(in.size(), oursTime), ours.size(), zlibTime / oursTime,
            static_cast<double>(ours.size()) / static_cast<double>(zsize), ldTime / oursTime,
            static_cast<double>(ours.size()) / static_cast<double>(lsize));
        std::printf("op=deflate impl=zlib level=%d mbps=%.1f bytes=%zu\n", level,
                    mbps(in.size(), zlibTime), zsize);
        std::printf("op=deflate impl=libdeflate level=%d mbps=%.1f bytes=%zu\n", level,
                    mbps(in.size(), ldTime), lsize);
    }

    // Inflate of zlib's level-6 output and of ours.
    std::unique_ptr<unsigned char[]> inflateWork(new unsigned char[qzGetInflateBufferSize()]);
    libdeflate_decompressor* ldd = libdeflate_alloc_decompressor();
    struct Source {
        char const* name;
        Bytes const* data;
    };
    for (Source const& source : {Source{"zlib", &zlibLevel6}, Source{"ours", &oursLevel6}}) {
        if (!wanted("inflate")) break;
        Bytes const& z = *source.data;
        double const inflateTime = bestSeconds([&] { zlibInflate(z.data(), z.size(), check); });
        std::fill(check.begin(), check.end(), 0);
        if (bench::inflateInto(z.data(), z.size(), check.data(), check.size(), inflateWork.get()) !=
                in.size() ||
            check != in) {
            std::fprintf(stderr, "deflate_compare: our inflate does not give back the input\n");
            return 1;
        }
        std::fill(check.begin(), check.end(), 0);
        if (oursInflate(z.data(), z.size(), check, inflateWork.get()) != in.size() || check != in) {
            std::fprintf(stderr, "deflate_compare: our whole run does not give back the input\n");
            return 1;
        }
        // Ours read into the destination, as a caller with its own buffer runs
        // it, and our whole run copying each window out in its callback.
        double const oursInflateTime = bestSeconds([&] {
            bench::inflateInto(z.data(), z.size(), check.data(), check.size(), inflateWork.get());
        });
        double const oursWholeTime =
            bestSeconds([&] { oursInflate(z.data(), z.size(), check, inflateWork.get()); });
        size_t actual = 0;
        double const ldInflateTime = bestSeconds([&] {
            libdeflate_deflate_decompress(ldd, z.data(), z.size(), check.data(), check.size(),
                                          &actual);
        });
        if (actual != in.size()) {
            std::fprintf(stderr, "deflate_compare: libdeflate does not inflate the data\n");
            return 1;
        }
        for (auto const& [impl, time] :
             {std::pair{"ours", oursInflateTime}, std::pair{"ours_whole", oursWholeTime}})
            std::printf(
                "op=inflate impl=%s level=6 from=%s mbps=%.1f bytes=%zu speed_vs_zlib=%.2f "
                "speed_vs_libdeflate=%.2f\n",
                impl, source.name, mbps(in.size(), time), z.size(), inflateTime / time,
                ldInflateTime / time);
        std::printf("op=inflate impl=zlib level=6 from=%s mbps=%.1f bytes=%zu\n", source.name,
                    mbps(in.size(), inflateTime), z.size());
        std::printf("op=inflate impl=libdeflate level=6 from=%s mbps=%.1f bytes=%zu\n", source.name,
                    mbps(in.size(), ldInflateTime), z.size());
    }
    libdeflate_free_decompressor(ldd);

    std::unique_ptr<unsigned char[]> implodeWork(new unsigned char[qzGetImplodeBufferSize()]);
    std::unique_ptr<unsigned char[]> explodeWork(new unsigned char[qzGetExplodeBufferSize()]);
    for (unsigned int textMode : {0u, 1u}) {
        if (!wanted("implode")) break;
        Bytes imploded;
        double const implodeTime = bestSeconds([&] {
            imploded.clear();
            Sink sink{&imploded};
            qzimplode_reset(&Sink::write, implodeWork.get(), &sink, textMode, 4096);
            qzimplode_write(implodeWork.get(), in.data(), static_cast<unsigned int>(in.size()));
            qzimplode_flush(implodeWork.get());
        });
        auto explode = [&] {
            bench::MemoryJob job{imploded.data(), imploded.size(), 0, check.data(), check.size()};
            int const r = qzexplode(&bench::MemoryJob::read, &bench::MemoryJob::write,
                                    explodeWork.get(), &job);
            return r == 0 || (r == 3 && in.empty()) ? job.produced : SIZE_MAX;
        };
        std::fill(check.begin(), check.end(), 0);
        if (explode() != in.size() || check != in) {
            std::fprintf(stderr, "deflate_compare: our explode does not give back the input\n");
            return 1;
        }
        double const explodeTime = bestSeconds(explode);
        char const* const mode = textMode ? "text" : "binary";
        std::printf(
            "op=implode impl=ours dictionary=4096 mode=%s mbps=%.1f bytes=%zu "
            "size_vs_zlib6=%.4f speed_vs_ours6=%.2f\n",
            mode, mbps(in.size(), implodeTime), imploded.size(),
            static_cast<double>(imploded.size()) / static_cast<double>(zlibLevel6.size()),
            ourLevel6Time / implodeTime);
        std::printf("op=explode impl=ours dictionary=4096 mode=%s mbps=%.1f bytes=%zu\n", mode,
                    mbps(in.size(), explodeTime), imploded.size());
    }
    if (wanted("ppmd") && !ppmdLines(in, argv[1])) {
        std::fprintf(stderr, "deflate_compare: our PPMd does not decode to the input\n");
        return 1;
    }
    return 0;
}
