#pragma once
// The one map from the codes an item fails with to the message that reports
// it, for the roads that read an archive's items: extraction to disk and
// testing (the progress listener), extraction to the console or a printer,
// and the command driver's actions on each item. A row names the roads it
// holds for, so that where the roads differ the map shows it; a code
// without a row on a road takes that road's own fallback.
#include <cstdint>
#include <span>

// Codes of the layers below that have no name there.
namespace QzFailureCode {
constexpr uint32_t ShareViolation = 308;   // a file in use by another process
constexpr uint32_t FirstCodecError = 400;  // the codec's failures begin here
constexpr uint32_t NoItem = 1012;          // an archive saved without items
constexpr uint32_t CopyFailed = 1013;      // the new archive could not replace the old
}  // namespace QzFailureCode

namespace QzItemRoad {
constexpr uint32_t Extract = 0x1;  // extraction to disk and test
constexpr uint32_t Console = 0x2;  // -console and -print
constexpr uint32_t Item = 0x4;     // comment, delete, view, list file and sign
constexpr uint32_t All = Extract | Console | Item;
}  // namespace QzItemRoad

enum class QzFailureReport : uint8_t {
    Warning,  // a warning with the item's name; the road goes on
    Error,    // an error that ends the run
};

struct QzItemFailure {
    uint32_t first;  // the codes first to last
    uint32_t last;
    uint32_t roads;  // QzItemRoad
    int message;     // QzMsg
    QzFailureReport report = QzFailureReport::Warning;
    // On the extraction road the item's pending line is printed first.
    bool pendingLine = false;
};

// Every row.
std::span<QzItemFailure const> qzItemFailures();
// The row of code on road; null for none.
QzItemFailure const* qzFindItemFailure(uint32_t road, uint32_t code);
// The message for a code the OpenPGP reader fails an item with when the
// message is cut short (5), its packets or armour are damaged (104, the
// shared code of malformed data, named so only for an OpenPGP message) or
// its integrity code fails (1132); 0 for any other code.
int qzOpenPGPItemDamage(uint32_t code);
// The same for a code an OpenPGP message fails with as a whole, before its
// item is known (read from standard input, or listed): those above, and a
// check value that differs (1002: the armour's CRC-24, or the Adler-32 of
// compressed data), which on an item's road is the item's failed check.
int qzOpenPGPMessageDamage(uint32_t code);
// Error 75 for an OpenPGP message named name whose encrypted data has no
// integrity protection: refused, not a wrong passphrase. Ends the run.
void qzReportUnprotectedPGP(wchar_t const* name);
// Error 75 for an OpenPGP message in a cipher that is not read, named.
void qzReportUnreadPGPCipher(wchar_t const* name, wchar_t const* cipher);
// Reports a failure of code where it happens: the warning with the item's
// name (and, where the message names only the file, the code's cause), or
// the error (fatal). The extraction road hands its errors to the driver
// instead.
void qzReportItemFailure(QzItemFailure const& failure, wchar_t const* name, uint32_t code);
