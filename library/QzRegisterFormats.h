#pragma once
// The archive library's start-up: every program, test, benchmark and fuzz
// target calls qzRegisterFormats() once, before it opens or creates an
// archive.

// Registers every format's descriptor (library/FormatList.cpp) with the
// archive layer. Later calls do nothing.
void qzRegisterFormats();
