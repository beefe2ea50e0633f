#pragma once
// The messages that mail a finished archive: a message for each segment
// file, so that no message carries more than one segment, and with the
// "each" mail option a message for each To address on its own.
#include <vector>

#include "delivery/MailMessage.h"
#include "foundation/object/QzString.h"

// Copies of base (its headers, recipients and texts), in segment order and,
// with eachRecipient, for every To address in turn within a segment: each
// with one segment attached under its file name. With eachRecipient a copy
// has that address alone in To; Cc and Bcc receive every copy. A segment
// that cannot be attached leaves its messages with that status, which the
// client will not send.
std::vector<MailMessage> archiveMailMessages(MailMessage const& base,
                                             std::vector<QzString> const& segments,
                                             bool eachRecipient);
