// Arbitrary text read as a policy document into a policy record for the
// command line and one for the windowed program: a load never crashes, and
// what loads saves; once saved, a load and a save give the same text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/object/QzException.h"
#include "fuzz/FuzzOptionSession.h"
#include "library/QzRegisterFormats.h"
#include "options/policy/PolicyData.h"

namespace {

std::string textOf(PolicyData& policy) {
    unsigned int const size = policy.sizeMax(0);
    std::string text(size, '\0');
    fuzzRequire(policy.save(text.data(), size, 0) == size);
    if (size) text.resize(size - 1);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qzRegisterFormats();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size == 0 || size > 0x100000) return 0;
    std::string const input(reinterpret_cast<char const*>(data), size);
    for (Qz_OPTION_TYPE type : {Qz_OPTION_CLI, Qz_OPTION_GUI}) {
        QzPtr<PolicyData> policy = qzCreatePolicyData(fuzzOptionSession(), type);
        try {
            if (!policy->loadText(input.c_str(), 0)) continue;
        } catch (QzException const&) {
            continue;  // a value the records refuse
        }
        std::string text = textOf(*policy);
        std::string previous;
        for (int round = 0; round < 2; ++round) {
            QzPtr<PolicyData> again = qzCreatePolicyData(fuzzOptionSession(), type);
            fuzzRequire(again->loadText(text.c_str(), 0));
            previous = text;
            text = textOf(*again);
        }
        fuzzRequire(text == previous);
    }
    return 0;
}
