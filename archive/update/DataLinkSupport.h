#pragma once
// What the data links share: the failure rule of their placing step and
// the text fields of their records.
#include <cstdint>

#include "archive/datalink/QzDataLink.h"
#include "archive/update/QzArchiveAddFile.h"
#include "foundation/object/QzException.h"
#include "foundation/object/QzString.h"

namespace qzdatalink {

// Runs step (which returns the placing result) under the links' failure
// rule: a QzException with a critical code is thrown on as a plain
// QzException with the same code, text and source position; any other
// QzException becomes the result. Other exceptions pass.
template <class Step>
unsigned int placeGuarded(Step&& step) {
    try {
        return step();
    } catch (QzException const& e) {
        if (qzIsCriticalCreateError(e.code)) throw QzException(e);
        return e.code;
    }
}

// The record length of a type byte followed by these texts, each as a
// 16-bit byte count and UTF-16LE units; at most 0xFFFFFFFF.
unsigned int recordSize(QzString const* const* texts, unsigned int count) noexcept;
// Writes that record into buffer. A null buffer or size 0 throws 102; a
// size below recordSize, or a text whose units do not fit its count, 104;
// nothing is written then. Returns the length written.
unsigned int saveRecord(unsigned int type, QzString const* const* texts, unsigned int count,
                        void* buffer, unsigned int size);
// Reads a record of the given type into texts, all or none: a null record
// or size 0 throws 102; another type byte, a record shorter than a count or
// a count beyond the rest, 104. An odd count's last byte is no unit and is
// skipped. Returns the bytes consumed.
unsigned int loadRecord(unsigned int type, QzString* const* texts, unsigned int count,
                        void const* record, unsigned int size);

}  // namespace qzdatalink
