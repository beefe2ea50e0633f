#pragma once
// What the console wrote, read as the user reads it: the console wraps at
// its line width, so a blank may have turned into a line end and a word too
// long for the line may hold one. Paths of a test's temporary folder
// lengthen lines, so a phrase must not depend on where they end.
#include <string>
#include <string_view>

namespace testsupport {

// The text without its blanks and line ends.
inline std::string unwrapped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != ' ' && c != '\n') out += c;
    return out;
}

// Whether output holds phrase as written or as the wrapping may have broken it.
inline bool consoleHolds(std::string_view output, std::string_view phrase) {
    if (output.find(phrase) != std::string_view::npos) return true;
    std::string const bare = unwrapped(phrase);
    return !bare.empty() && unwrapped(output).find(bare) != std::string::npos;
}

}  // namespace testsupport
