#pragma once
// The OpenPGP descriptors (QzFormatDescriptor.h): a message, and tar in a
// message.
#include <cstdint>

#include "archive/QzFormatDescriptor.h"

extern QzFormatDescriptor const kPgpFormat;
extern QzFormatDescriptor const kTarPgpFormat;

// The first count octets of data are the start of an OpenPGP message: its
// armour line, or a whole first packet header of a packet a message begins
// with, that packet's first octet as its writers make it, and, where the
// packet ends within them, another packet after it. For data that has no
// name to say OpenPGP (standard input), where the one bit of a packet tag
// is not enough.
bool qzStartsPGPMessage(unsigned char const* bytes, uint32_t count);
