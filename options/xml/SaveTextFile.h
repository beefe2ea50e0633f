#pragma once
// A saved document replaces its file only as a whole: the text goes to a
// temporary of mode 0600 beside the file, which then takes the file's name
// in one rename. A failure at any step leaves the old file as it was.
#include <string>

// False when the text could not be written or put in place.
bool qzSaveTextFile(wchar_t const* path, std::string const& text);
