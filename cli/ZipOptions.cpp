// The option object itself: construction and defaults, the command
// predicates, the accessors over the option store and the name substitution.
#include "cli/ZipOptions.h"

#include <cstring>
#include <ctime>
#include <cwchar>

#include "archive/options/ItemFilter.h"
#include "archive/update/ArchiveReplace.h"
#include "cli/CompatibilitySyntax.h"
#include "cli/OptionTable.h"
#include "console/Messages.h"
#include "foundation/QzArchiveRootFolder.h"
#include "foundation/QzCertServices.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzException.h"
#include "foundation/text/QzTextFormat.h"
#include "options/store/CLIOptionData.h"
#include "options/store/OptionDataIds.h"
#include "zip/QzZipExtractArchive.h"

QzPtr<ZipOptions> g_pOptions;

namespace {

// The job id is narrow text in the locale's code set.
std::wstring wideJobId(std::string const& job) {
    if (job.empty()) return {};
    QzString text;
    text = job.c_str();
    return std::wstring(static_cast<wchar_t const*>(text));
}

}  // namespace

ZipOptions& getOptions() {
    if (!g_pOptions) throw QzException(QzErr::MissingObject);
    return *g_pOptions;
}

QzPtr<ZipOptions> ZipOptions::create(QzSession* session, PARSE_MODE mode) {
    return QzPtr<ZipOptions>(new ZipOptions(session, mode));
}

// Fills the console's settings with values and hooks and publishes them last, once every hook is
// in place. Two hooks capture this, so the settings must not be used after the object is gone; the
// destructor withdraws the global pointer for that reason.
ZipOptions::ZipOptions(QzSession* session, PARSE_MODE parseMode)
    : runSession(session), mode(parseMode) {
    // Set before setDefault, which keeps this flag where it finds it but does not raise it.
    runFlags = QzRunFlag::ListConfiguration;
    setDefault();
    textFormatter = qzTextInitFormatter();
    settings.inputWait = 3;
    settings.parseMode = mode;
    settings.session = session;
    settings.optionName = [](uint32_t id) { return qzOptionName(id); };
    // The help finds its entry by a word of the rows.
    settings.searchOption = [](char const* word, uint32_t& id) {
        uint32_t flags = 0;
        unsigned int const result = qzSearchOptionWord(word, id, flags);
        // The id becomes a help topic only when the word was found (result 0); on failure the
        // search's own code goes back unchanged.
        if (result == 0) id = qzHelpTopic(id);
        return static_cast<int>(result);
    };
    qzRegisterOptionHelp();
    settings.ebsHelp = [](uint32_t id) { return qzGetEBSHelp(id); };
    settings.archiveTypeName = [](uint32_t t) { return getArchiveTypeName(t, false); };
    settings.checkFIPS140 = [this](bool checkEncryption) { checkFIPS140(checkEncryption); };
    // The stamp's texts come from the ZIP reader that reported it.
    settings.authenticityInfo = [](void* root, QzString& a, QzString& b, QzString& c) {
        auto* const zip = qzQuery<QzZipExtractArchive>(static_cast<QzArchiveRootFolder*>(root));
        // An archive whose root does not answer as a ZIP reader yields false, and the three texts
        // are not filled in here.
        return zip && zip->getQzAVInfo(a, b, c);
    };
    // Expands with the job id the caller passes, not the object's own, and without looking at the
    // substitution setting, which expandedName does check. A null name counts as empty text.
    settings.expandName = [this](wchar_t const* name, std::string const& id) {
        std::wstring text = name ? name : L"";
        dateText.makeName(text, wideJobId(id), nullptr);
        QzString out;
        out = text.c_str();
        return out;
    };
    g_pConsoleSettings = &settings;
}

ZipOptions::~ZipOptions() {
    qzTextEndFormatter(textFormatter);
    if (printOutput) std::fclose(printOutput);
    printOutput = nullptr;
    passphraseBytes.release();
    keyPassphraseBytes.release();
    // Withdrawn only while it still points here: an object made later has put its own settings
    // there, and those must stay published.
    if (g_pConsoleSettings == &settings) g_pConsoleSettings = nullptr;
}

// Runs from the constructor on an object already partly set up. The archive name, the destination,
// the job id, the file lists and the set of specified options are not touched, so a caller that
// wants those fresh must clear them itself.
void ZipOptions::setDefault() {
    commandId = 0;
    fileTypes = QzOptionDefault::FileTypes;
    helpId = 0;
    certStoreSelection = QzOptionDefault::CertStore;
    version = 0;
    maskWord1 = QzOptionDefault::AddMask;
    maskWord2 = QzOptionDefault::ExtractMask;
    permissions = 0;
    filter = qzCreateItemFilter();
    negatedCriteria = 0;
    listCharacter = '@';
    listFile = QzString();
    pathStorage = 0;
    optionCharacter = '-';
    previousOptionChar = 0;
    overwrite = QzOptionDefault::Overwrite;
    passphraseBytes.release();
    keyPassphraseBytes.release();
    // These flags survive a reset and the rest are dropped before the three defaults are raised:
    // Header with Sfx becomes Header, ArchiveExtension, Fix and Locale.
    uint64_t const kept = QzRunFlag::Header | QzRunFlag::ListConfiguration | QzRunFlag::Fips |
                          QzRunFlag::ArchiveExists;
    runFlags = (runFlags & kept) | QzRunFlag::ArchiveExtension | QzRunFlag::Fix | QzRunFlag::Locale;
    translate = 0;
    comment = 0;
    type = 0;
    uid = 0;
    gid = 0;
    threads = static_cast<uint32_t>(qzGetCPUCount());
    embedProcess = 0;
    embedNoProcess = 0;
    printOutput = nullptr;
    settings.encryptionWarning = 0;
    digests = QzOptionDefault::Digests;
}

void* ZipOptions::getInterface(unsigned int id) {
    return optionData ? optionData->getInterface(id) : nullptr;
}

bool ZipOptions::isFileCommand() const {
    // An Add that only writes a list file works on no archive's files.
    if (commandId == QzCommand::Add) return !isOptionSpecified(QzOpt::ListFile);
    return !(qzCommandFacts(commandId) & QzCommandFact::NoArchive);
}

bool ZipOptions::isModifyCommand() const {
    return (qzCommandFacts(commandId) & QzCommandFact::Modifies) != 0;
}

bool ZipOptions::isReadCommand() const {
    data();  // 102 without an option store, whatever the command
    if (commandId == QzCommand::Add) {
        // Freshening adds to an archive that must be there.
        uint32_t addMode = 0;
        unsigned int const status = getOptInt32(QzOd::AddMode, &addMode);
        // Both tests are needed: without a handled value addMode is only the 0 it started with and
        // says nothing about the command.
        return !(status & QzOptionStatus::NotHandled) && addMode == QzAddMode::Freshen;
    }
    return (qzCommandFacts(commandId) & QzCommandFact::NeedsArchive) != 0;
}

// The bit set holds 512 ids; test here and set in setOptionSpecified throw std::out_of_range for
// an id beyond it, even where the assertion is compiled out.
bool ZipOptions::isOptionSpecified(uint32_t id) const {
    QZ_ASSERT(id <= QzOpt::MaxId);
    return specified.test(id);
}

void ZipOptions::setOptionSpecified(uint32_t id) {
    QZ_ASSERT(id <= QzOpt::MaxId);
    specified.set(id);
}

wchar_t const* ZipOptions::getOptionName(uint32_t id) {
    return qzOptionName(id);
}

unsigned int ZipOptions::searchOption(char const* word, uint32_t& id, uint32_t& flags) {
    return qzSearchOption(word, qzOptionTable(), QzSearchMode::Option, id, flags);
}

void ZipOptions::setCommand(uint32_t id) {
    // Must come first, since both predicates below read commandId. Their answers are copied into
    // the settings at this moment: isFileCommand also depends on ListFile being specified, so a
    // change there reaches the console only through another call.
    commandId = id;
    settings.command = id;
    settings.fileCommand = isFileCommand();
    settings.modifyCommand = isModifyCommand();
}

void ZipOptions::setFlag(uint64_t bit, bool on) {
    runFlags = on ? (runFlags | bit) : (runFlags & ~bit);
}

// The old bytes are released before text is read, so text must not point into this buffer. The
// length includes the closing NUL: "abc" is stored as 4 bytes.
void ZipOptions::setPassphrase(char const* text) {
    passphraseBytes.release();
    if (text && *text)
        passphraseBytes.assign(text, static_cast<unsigned int>(std::strlen(text) + 1));
}

// Unlike setPassphrase, the length leaves out the NUL: "abc" is stored as 3 bytes, so a reader has
// to go by the size of the buffer.
void ZipOptions::setKeyPassphrase(char const* text) {
    keyPassphraseBytes.release();
    if (text && *text)
        keyPassphraseBytes.assign(text, static_cast<unsigned int>(std::strlen(text)));
}

void ZipOptions::setPrintFile(FILE* file) {
    // Handing over the file already held keeps it open; another file, or null, closes the old one
    // first.
    if (printOutput && printOutput != file) std::fclose(printOutput);
    printOutput = file;
}

// ---- Option store ----

CLIOptionData& ZipOptions::data() const {
    if (!optionData) throw QzException(QzErr::MissingObject);
    return *optionData.get();
}

unsigned int ZipOptions::getOptInt32(unsigned int id, uint32_t* value) const {
    return data().getInt32(id, value);
}

unsigned int ZipOptions::getOptInt64(unsigned int id, uint64_t* value) const {
    return data().getInt64(id, value);
}

unsigned int ZipOptions::getOptString(unsigned int id, wchar_t const** text) const {
    return data().getString(id, text);
}

unsigned int ZipOptions::setOptString(unsigned int id, wchar_t const* text) {
    return data().setString(id, text);
}

unsigned int ZipOptions::setOptInt32(unsigned int id, uint32_t value) {
    return data().setInt32(id, value);
}

uint32_t ZipOptions::getFileWipe() const {
    uint32_t value = 0;
    getOptInt32(QzOd::FileWipe, &value);
    return value;
}

uint32_t ZipOptions::getSort() const {
    uint32_t value = 0;
    getOptInt32(QzOd::Sort, &value);
    return value;
}

// ---- Name substitution ----

namespace {

bool substitutionOn(ZipOptions const& options) {
    uint32_t value = 0;
    options.getOptInt32(QzOd::Substitution, &value);
    // Only the lowest bit switches substitution on: 3 is on, 2 is off, and a setting the store
    // leaves unwritten is off.
    return (value & 1u) != 0;
}

}  // namespace

// Reads the setting from the option store, so the options must be loaded first. The time is taken
// once here, and the names expanded later share it.
void ZipOptions::initSubstitution() {
    if (!substitutionOn(*this)) return;
    dateText.init(std::time(nullptr));
}

QzString ZipOptions::expandedName(QzString const& name) const {
    // The setting is tested before any work, so with substitution off braces in a name stay
    // literal.
    if (!substitutionOn(*this) || name.isEmpty()) return name;
    std::wstring text = static_cast<wchar_t const*>(name);
    dateText.makeName(text, wideJobId(job), nullptr);
    QzString expanded;
    expanded = text.c_str();
    return expanded;
}

// Without a job id the field would vanish, and the name be what is left of
// it: "{id}.tar" the hidden ".tar", "{id}" none at all.
bool ZipOptions::jobFieldAnswered(QzString const& name) {
    // The name passes if substitution is off, a job id exists, or it holds no "{id}" in exactly
    // this spelling. Otherwise the error is reported here, so callers only need to leave the name
    // alone.
    if (!substitutionOn(*this) || !job.empty() || name.isEmpty() ||
        !std::wcsstr(static_cast<wchar_t const*>(name), L"{id}"))
        return true;
    reportError(QzMsg::MissingSubOption, L"{id}", QzReport::Fatal);
    return false;
}

void ZipOptions::adjustTargetArchive() {
    // The result replaces the template, so a second call would work on text that is already
    // expanded.
    if (jobFieldAnswered(archiveName)) archiveName = expandedName(archiveName);
}

void ZipOptions::adjustArchiveEachDestination() {
    if (jobFieldAnswered(archiveEachDest)) archiveEachDest = expandedName(archiveEachDest);
}

void ZipOptions::getSubstitutedExtractDestination(QzString& out, wchar_t const* archivePath) {
    // Starts from the stored template each time and leaves it unchanged, so every archive of a run
    // gets its own expansion. Compare adjustTargetArchive, which overwrites its template.
    out = extractDestination;
    if (!substitutionOn(*this)) return;
    std::wstring text = static_cast<wchar_t const*>(out);
    // A null path is passed on as empty text; a null pointer is what expandedName passes for a
    // name that belongs to no archive.
    dateText.makeName(text, wideJobId(job), archivePath ? archivePath : L"");
    out = text.c_str();
}
