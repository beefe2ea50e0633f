#pragma once
// The edits the compression options make to the method of the custom
// profile (cli/CompressionChoices.cpp). Each is given the working copy of
// the method and the option's value (null: none) and answers 0 or the
// message code that refuses the value; CompressionChoices::editCustomProfile
// applies it.
#include "codec/QzCompressMethod.h"

using QzMethodEditFn = unsigned int (*)(QzCompressMethod& method, char const* value);

namespace QzMethodEdit {
unsigned int store(QzCompressMethod& method, char const* value);
// The negated method options: deflate at the default level.
unsigned int deflate(QzCompressMethod& method, char const* value);
unsigned int deflate64(QzCompressMethod& method, char const* value);
unsigned int bzip2(QzCompressMethod& method, char const* value);
// VKT implode: its dictionary and literal tree from a comma list.
unsigned int vktImplode(QzCompressMethod& method, char const* value);
// LZMA: its end-of-stream marker (0 or 1).
unsigned int lzma(QzCompressMethod& method, char const* value);
// PPMd: order, then after a comma the memory in MiB.
unsigned int ppmd(QzCompressMethod& method, char const* value);
// -level=0 to 9: 0 stores, else the level of the method (deflate for none).
unsigned int level(QzCompressMethod& method, char const* value);
// --level: deflate for a stored method, else its default level.
unsigned int noLevel(QzCompressMethod& method, char const* value);
}  // namespace QzMethodEdit
