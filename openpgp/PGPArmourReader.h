#pragma once
// The ASCII armour of a message or a key block (RFC 4880 section 6.2)
// opened: its BEGIN line, its header lines (the comments collected), and a
// stream of the decoded octets (which checks the CRC-24 at the end).
#include "foundation/streams/QzStream.h"
#include "foundation/text/QzString.h"

// The decoded body of the armour stream starts with; firstOctetTaken when
// its first "-" has been read already. No BEGIN line of a message, public
// or private key block throws 104. The "Comment: " header lines are
// appended to comment.
QzPtr<QzStream> qzDecodePGPArmour(QzStream* stream, bool firstOctetTaken, QzString& comment);
