// inflate_streams FILE [MIN MAX]: inflate of many small raw Deflate streams,
// the load of extracting an archive of small files. FILE is cut into pieces
// of MIN to MAX bytes (1024 and 2048 by default; sizes follow a fixed
// pattern), each compressed alone by zlib at level 6; then every stream is
// inflated by ours read straight into the destination (impl=ours, one work
// area for all, as an extracting stream keeps it), by our whole run with its
// write callback copying each window out (impl=ours_whole), by zlib (one
// state, reset per stream) and by libdeflate (one decompressor). Prints one
// line per inflater in the manner of deflate_compare: mbps is output
// megabytes (10^6 bytes) per second, the best of several runs, streams_per_s
// the streams per second; our lines carry the ratios to zlib and libdeflate
// (above 1 is ours ahead).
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
#include <vector>

#include "codec/Inflate.h"

#include "bench/BestTime.h"
#include "bench/InflateInto.h"
#include "library/QzRegisterFormats.h"

namespace {

using bench::bestSeconds;

using Bytes = std::vector<unsigned char>;

constexpr int kMinRuns = 5;

struct Piece {
    size_t offset;  // into the input
    size_t size;
    Bytes compressed;
};

Bytes rawDeflate(unsigned char const* data, size_t size) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, static_cast<uLong>(size)));
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) {
        std::fprintf(stderr, "inflate_streams: zlib deflate failed\n");
        std::exit(1);
    }
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    qzRegisterFormats();
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: inflate_streams FILE [MIN MAX]\n");
        return 2;
    }
    size_t const minSize = argc == 4 ? std::strtoul(argv[2], nullptr, 10) : 1024;
    size_t const maxSize = argc == 4 ? std::strtoul(argv[3], nullptr, 10) : 2048;
    if (minSize == 0 || maxSize < minSize) {
        std::fprintf(stderr, "inflate_streams: bad piece sizes\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    Bytes const in((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (in.empty()) {
        std::fprintf(stderr, "inflate_streams: %s is empty or unreadable\n", argv[1]);
        return 1;
    }

    std::vector<Piece> pieces;
    uint32_t pattern = 12345;
    for (size_t offset = 0; offset < in.size();) {
        pattern = pattern * 1103515245u + 12345u;
        size_t size = minSize + (pattern >> 8) % (maxSize - minSize + 1);
        size = std::min(size, in.size() - offset);
        pieces.push_back({offset, size, rawDeflate(in.data() + offset, size)});
        offset += size;
    }
    size_t compressedBytes = 0;
    for (Piece const& p : pieces)
        compressedBytes += p.compressed.size();

    Bytes out(in.size() + 65536);
    std::unique_ptr<unsigned char[]> work(new unsigned char[qzGetInflateBufferSize()]);
    auto ours = [&] {
        size_t produced = 0;
        for (Piece const& p : pieces) {
            size_t const n =
                bench::inflateInto(p.compressed.data(), p.compressed.size(), out.data() + produced,
                                   out.size() - produced, work.get());
            if (n == SIZE_MAX) {
                std::fprintf(stderr, "inflate_streams: our inflate failed\n");
                std::exit(1);
            }
            produced += n;
        }
        return produced;
    };
    auto oursWhole = [&] {
        size_t produced = 0;
        for (Piece const& p : pieces) {
            bench::MemoryJob job{p.compressed.data(), p.compressed.size(), 0, out.data() + produced,
                                 out.size() - produced};
            if (qzinflate(&bench::MemoryJob::read, &bench::MemoryJob::write, work.get(), &job,
                          Qz_INFLATE_DEFLATE) != 0) {
                std::fprintf(stderr, "inflate_streams: our inflate failed\n");
                std::exit(1);
            }
            produced += job.produced;
        }
        return produced;
    };
    z_stream z{};
    inflateInit2(&z, -15);
    auto zlib = [&] {
        size_t produced = 0;
        for (Piece const& p : pieces) {
            inflateReset(&z);
            z.next_in = const_cast<Bytef*>(p.compressed.data());
            z.avail_in = static_cast<uInt>(p.compressed.size());
            z.next_out = out.data() + produced;
            z.avail_out = static_cast<uInt>(out.size() - produced);
            if (inflate(&z, Z_FINISH) != Z_STREAM_END) {
                std::fprintf(stderr, "inflate_streams: zlib inflate failed\n");
                std::exit(1);
            }
            produced += p.size;
        }
        return produced;
    };
    libdeflate_decompressor* ldd = libdeflate_alloc_decompressor();
    auto ld = [&] {
        size_t produced = 0;
        for (Piece const& p : pieces) {
            size_t actual = 0;
            if (libdeflate_deflate_decompress(ldd, p.compressed.data(), p.compressed.size(),
                                              out.data() + produced, out.size() - produced,
                                              &actual) != LIBDEFLATE_SUCCESS) {
                std::fprintf(stderr, "inflate_streams: libdeflate failed\n");
                std::exit(1);
            }
            produced += actual;
        }
        return produced;
    };

    auto givesBack = [&](auto&& run) {
        std::fill(out.begin(), out.end(), 0);
        return run() == in.size() && std::equal(in.begin(), in.end(), out.begin());
    };
    if (!givesBack(ours) || !givesBack(oursWhole)) {
        std::fprintf(stderr, "inflate_streams: our inflate does not give back the input\n");
        return 1;
    }
    // In turn, so that a change of load meets all four alike.
    double oursTime = 1e300, oursWholeTime = 1e300, zlibTime = 1e300, ldTime = 1e300;
    for (int round = 0; round < 3; ++round) {
        oursTime = std::min(oursTime, bestSeconds(ours, kMinRuns));
        oursWholeTime = std::min(oursWholeTime, bestSeconds(oursWhole, kMinRuns));
        zlibTime = std::min(zlibTime, bestSeconds(zlib, kMinRuns));
        ldTime = std::min(ldTime, bestSeconds(ld, kMinRuns));
    }
    inflateEnd(&z);
    libdeflate_free_decompressor(ldd);

    double const mb = static_cast<double>(in.size()) / 1e6;
    double const n = static_cast<double>(pieces.size());
    std::printf(
        "op=inflate_streams impl=ours streams=%zu bytes=%zu mbps=%.1f streams_per_s=%.0f "
        "speed_vs_zlib=%.2f speed_vs_libdeflate=%.2f\n",
        pieces.size(), compressedBytes, mb / oursTime, n / oursTime, zlibTime / oursTime,
        ldTime / oursTime);
    std::printf(
        "op=inflate_streams impl=ours_whole streams=%zu bytes=%zu mbps=%.1f streams_per_s=%.0f "
        "speed_vs_zlib=%.2f speed_vs_libdeflate=%.2f\n",
        pieces.size(), compressedBytes, mb / oursWholeTime, n / oursWholeTime,
        zlibTime / oursWholeTime, ldTime / oursWholeTime);
    std::printf("op=inflate_streams impl=zlib streams=%zu bytes=%zu mbps=%.1f streams_per_s=%.0f\n",
                pieces.size(), compressedBytes, mb / zlibTime, n / zlibTime);
    std::printf(
        "op=inflate_streams impl=libdeflate streams=%zu bytes=%zu mbps=%.1f streams_per_s=%.0f\n",
        pieces.size(), compressedBytes, mb / ldTime, n / ldTime);
    return 0;
}
