// Arbitrary bytes as a URL text (first byte even) or as a .netrc file (odd):
// the parser, the line check and the builder over what it parsed; the
// .netrc reader with and without its default entry.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "fetch/FetchNetrc.h"
#include "fetch/FetchURL.h"
#include "library/QzRegisterFormats.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qzRegisterFormats();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size < 1) return 0;
    std::string_view const text(reinterpret_cast<char const*>(data + 1), size - 1);
    if (data[0] % 2 == 0) {
        FetchURLPtr const url = fetchParseURL(text);
        if (!url) return 0;
        qzfetch::fetchCheckURLLines(*url);
        FetchURLPtr const again = fetchMakeURL(url->scheme, url->host, url->port,
                                               url->document.c_str(), url->user, url->password);
        if (again && (std::strcmp(again->host, url->host) != 0 || again->port != url->port))
            __builtin_trap();
        return 0;
    }
    FetchURL url;
    std::strcpy(url.host, "files.example");
    qzfetch::fetchNetrcLookup(
        text, url, data[0] & 2 ? qzfetch::NetrcDefault::Skip : qzfetch::NetrcDefault::Use,
        (data[0] & 4) != 0);
    return 0;
}
