// Arbitrary bytes as the words of a PGP-style or EBS-style command line
// (split at newlines): how each syntax reads the words into values and
// secrets, the long-option and letter lookups, and the output names of an
// Add. The secrets found must be words of the line, in order, never the
// program's name, each at most once.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/CompatibilitySyntax.h"
#include "library/QzRegisterFormats.h"

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

void checkIndexes(std::vector<int> const& found, int argc) {
    int last = 0;
    for (int const i : found) {
        require(i > last && i < argc);
        last = i;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    static bool const registered = (qzRegisterFormats(), true);
    (void)registered;
    std::vector<std::string> words{"pgp"};
    std::string word;
    for (size_t i = 0; i < size; ++i) {
        char const c = static_cast<char>(data[i]);
        if (c == '\n') {
            words.push_back(word);
            word.clear();
        } else if (c != 0) {
            word += c;
        }
    }
    words.push_back(word);
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    int const argc = static_cast<int>(words.size());
    checkIndexes(qzPgpSecretArguments(argc, argv.data()), argc);
    checkIndexes(qzEbsSecretArguments(argc, argv.data()), argc);
    for (std::string const& w : words) {
        if (QzEbsOption const* row = qzFindEbsOption(w.c_str())) require(qzGetEBSHelp(row->id));
        for (char const c : w)
            qzFindPgpLetter(qzPgpClusterLetters(), c);
    }
    std::wstring const input(words.back().begin(), words.back().end());
    std::wstring const output(words.front().begin(), words.front().end());
    require(!qzCompatibilityOutputName(input, output, false, false, L"pgp").empty());
    return 0;
}
