#pragma once
// The archive layer's interface and class numbers stand in the one table of
// the system; this header is kept for the files that include it by name.
#include "foundation/object/QzInterfaceIds.h"
