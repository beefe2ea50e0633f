// Arbitrary bytes as an option document. The parse may refuse them with its
// error code but must not crash, hang or nest past its limit. What parses is
// written compact and indented; each written text must parse again, and from
// the second round on writing and parsing must give the same text back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "library/QzRegisterFormats.h"
#include "options/xml/XelXML.h"

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

std::string roundTrip(std::string const& text, int format) {
    XelParseResult result;
    auto tree = XelParseXML(text.c_str(), &result);
    require(tree != nullptr);
    require(result.error == 0);
    return XelCreateXMLString(*tree, format);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qzRegisterFormats();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    std::string text(reinterpret_cast<char const*>(data), size);
    text = text.c_str();  // the parser reads up to the first NUL
    XelParseResult result;
    auto tree = XelParseXML(text.c_str(), &result);
    if (!tree) {
        require(result.error >= XelErrorMissingStartName && result.error <= XelErrorTooDeep);
        require(result.line >= 1 && result.column >= 1);
        return 0;
    }
    for (int format : {0, 1}) {
        std::string first = XelCreateXMLString(*tree, format);
        std::string second = roundTrip(first, format);
        require(roundTrip(second, format) == second);
    }
    return 0;
}
