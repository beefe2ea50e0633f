#pragma once
// The OpenPGP descriptors (QzFormatDescriptor.h): a message, and tar in a
// message.
#include "archive/QzFormatDescriptor.h"

extern QzFormatDescriptor const kPgpFormat;
extern QzFormatDescriptor const kTarPgpFormat;
