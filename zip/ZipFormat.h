#pragma once
// The ZIP format's descriptors (QzFormatDescriptor.h): ZIP archives read
// from their central directory and written by one thread or several, and
// ZIP archives read from their local headers alone.
#include "archive/QzFormatDescriptor.h"

extern QzFormatDescriptor const kZipFormat;
extern QzFormatDescriptor const kZipLocalFormat;
