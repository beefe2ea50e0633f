// bzip2 data from outside through the extracting stream class and the block
// function: arbitrary bytes, read in uneven pieces, output capped. Both must
// end in a result or the system's error code, never a crash; when the block
// function expands a whole stream, the class gives the same bytes first.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/BZip2Engine.h"
#include "codec/BZip2ExtractStream.h"
#include "foundation/object/QzException.h"
#include "library/QzRegisterFormats.h"
#include "tests/codec/CodecTestSupport.h"

namespace {

constexpr size_t kMaxOutput = size_t{4} << 20;  // past this a run gives no verdict

struct Capped {
    std::vector<uint8_t> out;
    static void write(void const* data, unsigned int size, void* context) {
        auto& c = *static_cast<Capped*>(context);
        if (c.out.size() >= kMaxOutput) return;
        auto const* p = static_cast<uint8_t const*>(data);
        c.out.insert(c.out.end(), p, p + size);
    }
};

struct Job {
    codectest::StepSource source;
    Capped sink;
    static unsigned int read(void* b, unsigned int n, void* c) {
        return codectest::StepSource::read(b, n, &static_cast<Job*>(c)->source);
    }
    static void write(void const* b, unsigned int n, void* c) {
        Capped::write(b, n, &static_cast<Job*>(c)->sink);
    }
};

void* allocate(unsigned int size, void*) {
    return std::malloc(size);
}
void release(void* p, void*) {
    std::free(p);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qzRegisterFormats();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    std::vector<uint8_t> input(data, data + size);
    std::vector<uint8_t> fromStream;
    bool streamOk = true;
    {
        QzPtr<codectest::TestStream> in(new codectest::TestStream(input));
        in->readSteps = {1, 4096, 3};
        try {
            QzPtr<BZip2ExtractStream> s = BZip2ExtractStream::create(in.get(), 32768);
            uint8_t buffer[5000];
            for (uint32_t n; (n = s->read(buffer, sizeof buffer)) != 0;) {
                fromStream.insert(fromStream.end(), buffer, buffer + n);
                if (fromStream.size() > kMaxOutput) break;
            }
        } catch (QzException const&) {
            streamOk = false;
        }
    }
    codectest::WorkArea work(qzGetBunzip2BufferSize());
    Job job;
    static uint32_t const steps[] = {7, 8192, 1};
    job.source = codectest::StepSource{{input.data(), input.size()}, 0};
    job.source.steps = steps;
    int const result =
        qzBunzip2(Job::read, Job::write, work.get(), &job, allocate, release, nullptr);
    if (result != 0 && result != kQzBunzip2Failed && result != kQzBunzip2DataEnded && result >= 0)
        std::abort();
    // One whole stream by the block function: the class starts with the same bytes.
    if (result == 0 && streamOk && job.sink.out.size() < kMaxOutput &&
        (fromStream.size() < job.sink.out.size() ||
         !std::equal(job.sink.out.begin(), job.sink.out.end(), fromStream.begin())))
        std::abort();
    return 0;
}
