#pragma once
// The ASCII armour of a message or a key block (RFC 4880 section 6.2)
// opened: its BEGIN line, its header lines (the comments collected), and a
// stream of the decoded octets whose close, once they were read to their
// end, checks the tail: the CRC-24 line where there is one (1002 when it
// differs or is malformed) and the END line of the BEGIN line's kind (5
// when the armour ends without it, 104 for another line).
#include "foundation/object/QzString.h"
#include "foundation/streams/QzStream.h"

// The decoded body of the armour stream starts with; firstOctetTaken when
// its first "-" has been read already. No BEGIN line of a message, public
// or private key block throws 104. The "Comment: " header lines are
// appended to comment.
QzPtr<QzStream> qzDecodePGPArmour(QzStream* stream, bool firstOctetTaken, QzString& comment);
