#pragma once
// Credentials from the user's ".netrc" file (NETRC names another file).
#include <string_view>

#include "fetch/FetchURL.h"

namespace qzfetch {

// Whether the file's "default" entry may serve a host that no "machine"
// entry names. A host the user did not name (a redirect's target) gets no
// default credentials.
enum class NetrcDefault { Use, Skip };

// Fills url's user and password from the entry of its host: 0 when an entry
// was found, else -1. A file that its group or others can read gives no
// passwords (with a warning): logins only.
int _fetch_netrc_auth(FetchURL& url, NetrcDefault useDefault = NetrcDefault::Use);

// The same over a file's text: the reader behind _fetch_netrc_auth.
int fetchNetrcLookup(std::string_view text, FetchURL& url, NetrcDefault useDefault,
                     bool passwordsAllowed);

}  // namespace qzfetch
