// The configuration command's own step: the options of its command line
// become the saved defaults of later runs. Most exist once for compression
// and once for extraction; the Add and Extract words say which side a value
// is for, and where neither stands the user is asked, side by side.
#include <cstdint>

#include "cli/OptionIds.h"
#include "cli/OptionTable.h"
#include "cli/ZipOptions.h"
#include "console/ConsoleSettings.h"
#include "console/ConsoleWriter.h"
#include "console/Input.h"
#include "foundation/QzArchiveServices.h"
#include "foundation/object/QzException.h"
#include "foundation/text/QzTextFormat.h"
#include "options/store/CLIOptionData.h"
#include "options/store/OptionDataIds.h"
#include "options/store/OptionObjects.h"

namespace {

using namespace QzFilterUsage;

// The filter criteria of the command line, in the order they are asked
// about; every date criterion is the modification date's.
struct Criterion {
    uint32_t option;
    uint32_t bit;
};
constexpr Criterion kCriteria[] = {
    {.option = QzOpt::Include, .bit = IncludePatterns},
    {.option = QzOpt::Exclude, .bit = ExcludePatterns},
    {.option = QzOpt::Larger, .bit = MinimumSize},
    {.option = QzOpt::Smaller, .bit = MaximumSize},
    {.option = QzOpt::After, .bit = Qz_DATE_MODIFY << MinimumDateShift},
    {.option = QzOpt::Before, .bit = Qz_DATE_MODIFY << MaximumDateShift},
    {.option = QzOpt::Older, .bit = Qz_DATE_MODIFY << OlderThanShift},
    {.option = QzOpt::Newer, .bit = Qz_DATE_MODIFY << NewerThanShift},
};

// What the negated Overwrite saves for compression: always overwrite, the
// compression side's own default (the command line's is to prompt).
constexpr uint32_t kCreateOverwrite = 3;

constexpr wchar_t const kConfigureQuestion[] = L"Configure %1!s! option";
constexpr wchar_t const kCompressQuestion[] = L"Apply specified %1!s! value for compression ";
constexpr wchar_t const kExtractQuestion[] = L"Apply specified %1!s! value for extraction ";

// The question about option, shown whatever the display mask says; Esc,
// or no terminal to answer on, ends the run (255).
bool ask(wchar_t const* question, uint32_t option) {
    if (!g_pInput) throw QzException(QzErr::MissingObject);
    QzString text;
    qzTextFormat(nullptr, text, question, qzOptionNameOrEmpty(option));
    return g_pInput->promptYesNo(text.c_str(), true);
}

// The criteria one side keeps: those set on the command line (usage) and
// those negated there (negated).
struct FilterSide {
    unsigned int profileFilter;  // option-data id of the profile's selection filter
    uint32_t usage;
    uint32_t negated;
};

// A negated criterion taken for a side empties it in the profile's filter.
void clearNegated(QzItemFilter& selection, uint32_t negated) {
    if (negated & IncludePatterns) selection.setIncludePattern(nullptr);
    if (negated & ExcludePatterns) selection.setExcludePattern(nullptr);
    if (negated & MinimumSize) selection.setMinSize(0);
    if (negated & MaximumSize) selection.setMaxSize(~uint64_t{0});
    if (negated & (Qz_DATE_MODIFY << MinimumDateShift))
        selection.setMinDate(QzDate(), Qz_DATE_MODIFY);
    if (negated & (Qz_DATE_MODIFY << MaximumDateShift))
        selection.setMaxDate(QzDate(), Qz_DATE_MODIFY);
}

}  // namespace

void ZipOptions::checkConfigOptions() {
    if (isOptionSpecified(QzCommand::Default)) return;
    CLIOptionData& store = data();
    if (!filter) throw QzException(QzErr::MissingObject);
    auto given = [&](uint32_t option) {
        return isOptionSpecified(option) || isOptionSpecified(option + QzOpt::Negated);
    };
    bool const add = isOptionSpecified(QzCommand::Add);
    bool const extract = isOptionSpecified(QzCommand::Extract);

    uint32_t const usage = filter->getUsageMask();
    FilterSide sides[2] = {
        {.profileFilter = QzOd::CreateFilter, .usage = usage, .negated = negatedCriteria},
        {.profileFilter = QzOd::ExtractFilter, .usage = usage, .negated = negatedCriteria},
    };
    FilterSide& compression = sides[0];
    FilterSide& extraction = sides[1];

    // The questions are seen under any display mask; the mask given on the
    // command line is what is saved.
    uint32_t const silentBits = settings.displayMask;
    settings.displayMask |= QzDisplay::Output;
    struct RestoreMask {
        ConsoleSettings& settings;
        uint32_t mask;
        ~RestoreMask() { settings.displayMask = mask; }
    } const restore{settings, silentBits};

    if (given(QzOpt::More) && ask(kConfigureQuestion, QzOpt::More)) {
        bool paging = false;
        int const lines = printGetMore(paging);
        store.setInt32(QzOd::PageLength, paging && lines > 0 ? static_cast<uint32_t>(lines) : 0);
    }
    store.setInt32(QzOd::DisplayMask, silentBits);

    // Filter criteria: Add keeps them for compression, else Extract for
    // extraction; with neither, each side the user says no to drops them.
    if (usage || negatedCriteria) {
        for (Criterion const& criterion : kCriteria) {
            bool const negated = isOptionSpecified(criterion.option + QzOpt::Negated);
            if (!negated && !isOptionSpecified(criterion.option)) continue;
            auto drop = [&](FilterSide& side) {
                (negated ? side.negated : side.usage) &= ~criterion.bit;
            };
            if (add) {
                drop(extraction);
            } else if (extract) {
                drop(compression);
            } else {
                if (!ask(kCompressQuestion, criterion.option)) drop(compression);
                if (!ask(kExtractQuestion, criterion.option)) drop(extraction);
            }
        }
        for (FilterSide const& side : sides) {
            if (!side.usage && !side.negated) continue;
            auto* selection = optionObject<QzItemFilter>(store, side.profileFilter);
            if (!selection) continue;
            if (side.negated) selection->setUsageMask(0, side.negated);
            selection->merge(filter.get(), side.usage);
            clearNegated(*selection, side.negated);
        }
    }
    if (auto* selection = optionObject<QzItemFilter>(store, QzOd::CreateFilter))
        selection->setIncludeFileTypes(fileTypes);

    // The value options, each written for the sides chosen: by the Add and
    // Extract words where either stands, else by the user's answers.
    struct Setting {
        uint32_t option;
        // Writes the compression or the extraction side; negated: the
        // option was given in its negated form.
        void (*compress)(ZipOptions& o, CLIOptionData& store, bool negated);
        void (*extract)(ZipOptions& o, CLIOptionData& store, bool negated);
    };
    static constexpr Setting kSettings[] = {
        {.option = QzOpt::AltStream,
         .compress = [](ZipOptions& o, CLIOptionData& s,
                        bool) { s.setInt32(QzOd::AltStreamAdd, o.altStream & 1u); },
         .extract = [](ZipOptions& o, CLIOptionData& s,
                       bool) { s.setInt32(QzOd::AltStreamExtract, (o.altStream >> 1) & 3u); }},
        {.option = QzOpt::Mask,
         .compress = [](ZipOptions& o, CLIOptionData& s,
                        bool) { s.setInt32(QzOd::AddMask, o.maskWord1); },
         .extract = [](ZipOptions& o, CLIOptionData& s,
                       bool) { s.setInt32(QzOd::ExtractMask, o.maskWord2); }},
        // Permissions only concern extraction: no question.
        {.option = QzOpt::Permission,
         .compress = nullptr,
         .extract =
             [](ZipOptions& o, CLIOptionData& s, bool) {
                 s.setInt32(QzOd::ExtractMask, o.maskWord2);
                 s.setInt32(QzOd::Permissions, o.permissions);
             }},
        // An archive-each run keeps its own overwrite mode for the archives
        // it makes.
        {.option = QzOpt::Overwrite,
         .compress =
             [](ZipOptions& o, CLIOptionData& s, bool negated) {
                 if (o.flag(QzRunFlag::ArchiveEach))
                     s.setInt32(QzOd::ArchiveOverwrite,
                                negated ? QzOptionDefault::ArchiveOverwrite : o.archiveOverwrite);
                 else
                     s.setInt32(QzOd::CreateOverwrite, negated ? kCreateOverwrite : o.overwrite);
             },
         .extract = [](ZipOptions& o, CLIOptionData& s,
                       bool) { s.setInt32(QzOd::ExtractOverwrite, o.overwrite); }},
        {.option = QzOpt::Path,
         .compress = [](ZipOptions& o, CLIOptionData& s,
                        bool) { s.setInt32(QzOd::PathStorage, o.pathStorage); },
         .extract =
             [](ZipOptions& o, CLIOptionData& s, bool negated) {
                 s.setInt32(QzOd::KeepPaths, negated || o.pathStorage ? 1u : 0u);
             }},
        {.option = QzOpt::Translate,
         .compress = [](ZipOptions& o, CLIOptionData& s,
                        bool) { s.setInt32(QzOd::CreateEOL, o.translate); },
         .extract = [](ZipOptions& o, CLIOptionData& s,
                       bool) { s.setInt32(QzOd::ExtractEOL, o.translate); }},
    };
    for (Setting const& setting : kSettings) {
        if (!given(setting.option)) continue;
        bool const negated = isOptionSpecified(setting.option + QzOpt::Negated);
        bool toCompress = add;
        bool toExtract = extract;
        if (!setting.compress) {
            toExtract = true;
        } else if (setting.option == QzOpt::Overwrite && flag(QzRunFlag::ArchiveEach) && !add &&
                   !extract) {
            // Archive-each is a compression setting only: nothing to ask.
            toCompress = true;
        } else if (!add && !extract) {
            toCompress = ask(kCompressQuestion, setting.option);
            toExtract = ask(kExtractQuestion, setting.option);
        }
        if (toCompress && setting.compress) setting.compress(*this, store, negated);
        if (toExtract) setting.extract(*this, store, negated);
    }
}
