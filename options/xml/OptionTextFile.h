#pragma once
// Writing an option document's text to its file: to a temporary of mode
// 0600 beside the file, flushed and renamed over it, so that a failure
// leaves the old file whole.
#include <string>

#include "options/xml/QzXMLElement.h"

// The document's indented text without its NUL; false when it cannot be
// rendered whole.
bool qzRenderOptionText(QzXMLElement* document, std::string& text);

// False when the temporary cannot be made, written or put in place; no
// temporary is left behind then.
bool qzWriteOptionText(wchar_t const* path, std::string const& text);

// Reads exactly size bytes from the open descriptor into text (retrying
// interrupted reads); false when the file ends or fails before.
bool qzReadOptionText(int fd, size_t size, std::string& text);
