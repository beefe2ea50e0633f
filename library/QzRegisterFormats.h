#pragma once
// The archive library's start-up: every program, test, benchmark and fuzz
// target calls qzRegisterFormats() once, before it opens or creates an
// archive.

// Fills what the lower layers reach above them (hashes, compression methods,
// item filters, the archive opener, the extraction drivers, the
// delayed-update archive), then registers every format's descriptor
// (library/FormatList.cpp) with the archive layer. Later calls do nothing.
void qzRegisterFormats();
