// Steps of the option object that later changes fill in.
#include "archive/QzArchiveOptions.h"
#include "archive/QzItemOptions.h"
#include "cli/ZipOptions.h"
#include "options/store/CLIOptionData.h"

// Has no effect until load() has created optionData. The last argument is 1 for a command that
// modifies the archive and 2 for any other.
void ZipOptions::setup(QzArchiveOptions* options) {
    if (optionData) optionData->initOptions(options, nullptr, isModifyCommand() ? 1 : 2);
}

void ZipOptions::setup(QzItemOptions* options) {
    if (optionData) optionData->initOptions(nullptr, options, isModifyCommand() ? 1 : 2);
}

bool ZipOptions::checkFIPS140(bool) {
    return true;
}

void ZipOptions::reset() {}
bool ZipOptions::save() {
    return false;
}
void ZipOptions::print() {}

QzString ZipOptions::getArchiveTypeName(uint32_t, bool) {
    return QzString(L"ZIP");
}

// Null is taken as the empty string.
void ZipOptions::setArchiveEachDestination(char const* value) {
    archiveEachDest = value ? value : "";
}

// Leaves an empty string whatever the date; with size 0 the buffer is not touched, as not even the
// terminator fits.
void ZipOptions::formatDate(wchar_t* buffer, unsigned int size, uint64_t, bool) const {
    if (size) buffer[0] = 0;
}

void ZipOptions::formatTime(wchar_t* buffer, unsigned int size, uint64_t, bool) const {
    if (size) buffer[0] = 0;
}

QzString ZipOptions::optionFilePath(bool) const {
    return {};
}

// The store is made once, from the run's session; a repeated call keeps the existing one.
unsigned int ZipOptions::load() {
    if (!optionData) optionData = qzCreateCLIOptionData(runSession.get());
    return 0;
}
