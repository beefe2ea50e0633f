// Choosing the archive items a command acts on (by the run's item filter
// with the file arguments as include patterns) and handing them to
// per-item processing, extraction, the console or the listing.
#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#include "archive/extract/ExtractOutput.h"
#include "archive/model/QzArchiveItemSet.h"
#include "archive/options/ItemFilter.h"
#include "cli/DefaultPrinter.h"
#include "cli/Driver.h"
#include "cli/DriverOptions.h"
#include "cli/OptionIds.h"
#include "console/ConsoleStream.h"
#include "console/ConsoleWriter.h"
#include "console/ItemFailures.h"
#include "console/Messages.h"
#include "crypto/CryptoErrors.h"
#include "foundation/fs/FileStream.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/fs/QzFileSystem.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/object/QzInterfaceIds.h"
#include "foundation/object/QzIterator.h"
#include "foundation/object/QzThreadSignals.h"
#include "openpgp/PGPErrors.h"
#include "options/store/OptionDataIds.h"
#include "zip/ZipDecryptStream.h"
#include "zip/ZipExtractArchive.h"

namespace {

// An extraction set that stopped itself (a listener's answer).
constexpr uint32_t kSetAborted = 3;
constexpr unsigned int kItemFolder = 0x10;
// Tested on an item's attributes, not on its flags.
constexpr uint32_t kAttributeHidden = 0x2;
// Archive flags of the extract road.
constexpr unsigned int kSegmented = 0x2;
// Two bits tested together: either one is enough to keep an archive off the road that picks its
// items one by one.
constexpr unsigned int kSolidOrSequential = 0x0C;
constexpr Qz_ITEM_SORT kPositionOrder = static_cast<Qz_ITEM_SORT>(10);
// Shared by the console road and the listing road, the two that pass consoleExtractCallback.
constexpr unsigned int kConsoleFlags = 0x0e;
// The filter's include and exclude patterns, which match full names.
constexpr unsigned int kNamePatterns = 0x3;
constexpr uint16_t kStatNameAndComment = QzStatMask::Name | QzStatMask::Comment;

// The names given to a command that selects entries, each kept with a
// filter of its own (the run's case rule, no other criterion), and whether
// an entry's name matched it: a name that matches none is warned of once
// the archive has been gone through, as a script must learn that it asked
// for something the archive does not hold.
class NameTally {
  public:
    // The run's filter tells only that some pattern matched, not which one, so each name gets a
    // filter of its own. runFilter is dereferenced and must not be null; processFilter builds a
    // tally only when it has a filter.
    NameTally(std::vector<QzString> const& names, QzItemFilter* runFilter) {
        for (QzString const& name : names) {
            QzPtr<QzItemFilter> own = qzCreateItemFilter();
            own->setFilterFlags(runFilter->getFilterFlags());
            own->addIncludePattern(name.c_str());
            if (!own->getIncludePattern()) continue;  // an empty name selects nothing
            given.push_back(Given{name, std::move(own), false});
        }
    }
    // stat holds the entry's full name.
    void see(QzStat const& stat) {
        // Without the name bit there is nothing to compare and the entry is passed over. Callers
        // that tally must therefore ask for a stat with the full name.
        if (!(stat.getUsageMask() & QzStatMask::Name)) return;
        // The loop does not stop at the first match, as one entry may answer several names:
        // `a.txt` settles both `a.txt` and `*.txt`.
        for (Given& name : given)
            if (!name.matched && name.filter->isNameMatch(stat.getName().c_str()))
                name.matched = true;
    }
    // To be called after the whole archive has been seen, as a name still unmatched before then
    // may yet be found. Warnings come in the order the names were given, and a name given twice is
    // warned of twice.
    void report() const {
        for (Given const& name : given)
            if (!name.matched) reportWarning(QzMsg::WarnNameNotMatched, name.text.c_str(), true);
    }

  private:
    struct Given {
        QzString text;
        QzPtr<QzItemFilter> filter;
        bool matched;
    };
    std::vector<Given> given;
};

// The commands whose names must each match an entry.
constexpr uint32_t kTalliedCommands[] = {QzCommand::Extract, QzCommand::Test, QzCommand::Delete,
                                         QzCommand::View};

// Handed to consoleExtractCallback as its untyped data pointer, and so the only state that lasts
// from one call to the next. It lives on processFilter's stack for the length of extractArchive.
struct ConsoleExtractContext {
    QzPtr<QzStream> stream;
    LineEnds lineEnds = LineEnds::Keep;
    ExtractOutput output;  // over stream for the entry in hand
    QzPtr<QzItemFilter> filter;
    // Taken from the filter, or 0 without one. It decides whether the callback has to read item
    // names at all.
    unsigned int usageMask = 0;
    uint32_t command = 0;
    ZipView* view = nullptr;
    NameTally* tally = nullptr;  // the names given, when each must match
    // Matching entries seen by the View command. The other commands leave it at 0 and use
    // extractArchive's own result.
    uint32_t count = 0;
    bool openPGP = false;  // the archive is an OpenPGP message
};

// The abort flag is polled, not acted on where it is raised, so loops and callback phases call
// this between steps and a stop takes effect at the next such point.
void checkAbort() {
    if (g_abort) reportError(QzMsg::UserAbort);
}

// Without a filter, everything matches.
bool matches(QzItemFilter* filter, QzStat const& stat) {
    return !filter || filter->isMatch(stat);
}

// Called several times for an item. The opening phase answers 0 to take the item or 1 to skip it,
// the extract phase supplies the stream to write to, and whatever phase follows closes that stream
// and reports a failure. The filter is applied here because extractArchive is not given one.
unsigned int consoleExtractCallback(QzArchiveContext*, QzArchiveItem* item, unsigned int phase,
                                    QzPtr<QzStream>& stream, unsigned int result, void* data) {
    auto* context = static_cast<ConsoleExtractContext*>(data);
    checkAbort();
    uint32_t const display = consoleSettings().displayMask;
    switch (phase) {
        case QzExtractPhase::Begin: {
            QzStat stat;
            stat.setUsageMask(0xFFFF);
            // A listing needs no data, so all its work is done in the opening phase, and the
            // answer 1 then skips the item. The name is tallied before the filter is asked: it
            // counts as found even if another criterion rejects the entry.
            if (context->command == QzCommand::View) {
                item->getStat(stat, 1, nullptr);
                if (context->tally) context->tally->see(stat);
                if (matches(context->filter.get(), stat)) {
                    if (context->view) context->view->displayItem(item);
                    ++context->count;
                }
                return 1;
            }
            // Folders have no text to print. The test comes after the View branch, so a listing
            // still shows them.
            if (item->getFlags() & kItemFolder) return 1;
            unsigned int statFlag = 1;
            // With neither include nor exclude patterns the filter does not look at names, so bit
            // 0 is dropped (0xFFFF becomes 0xFFFE) and getStat is called with 0 in place of 1.
            if (!(context->usageMask & 0x3)) {
                stat.setUsageMask(static_cast<uint16_t>(0xFFFF & ~0x1));
                statFlag = 0;
            }
            item->getStat(stat, static_cast<unsigned short>(statFlag), nullptr);
            checkAbort();
            return matches(context->filter.get(), stat) ? 0 : 1;
        }
        case QzExtractPhase::Extract:
            if (display & QzDisplay::FileHeader) {
                // The mask is opened fully for the three header lines and then put back to the
                // value saved on entry, so the rest of the run prints as configured.
                consoleSettings().displayMask = 0xFFFF;
                QzString full;
                item->getFullName(full, nullptr, true);
                printLine(L"==============================");
                printLine(qzConsoleEscape(full.c_str()).c_str());
                printLine(L"==============================");
                consoleSettings().displayMask = display;
            }
            // Kept in the context, not in a local, because it has to live until the closing phase.
            // It must be assigned before top() is taken from it.
            context->output = ExtractOutput(item, context->stream.get(), context->lineEnds);
            stream = QzPtr<QzStream>(context->output.top());
            checkAbort();
            return 0;
        default:
            // Closing can fail as well, for instance when the last data is written out. Such a
            // failure is used only if the extraction itself reported none: with result 7 and a
            // close that throws 9, code 7 is reported.
            try {
                context->output.close();
            } catch (QzException const& e) {
                if (result == 0) result = e.code;
            }
            // Drops this item's output even after a failure, so nothing of it reaches the next
            // item.
            context->output = ExtractOutput();
            break;
    }
    if (result == 0) {
        if (display & QzDisplay::FileHeader) printNewLine();
        checkAbort();
        return 0;
    }
    QzString full;
    item->getFullName(full, nullptr, true);
    // The most exact wording wins: first the table row for the console road, then the OpenPGP
    // damage message if the archive is such a message, then the general warning.
    if (QzItemFailure const* failure = qzFindItemFailure(QzItemRoad::Console, result))
        qzReportItemFailure(*failure, full.c_str(), result);
    else if (int const pgp = context->openPGP ? qzOpenPGPItemDamage(result) : 0)
        reportWarning(pgp, full.c_str(), true);
    else
        reportWarning(QzMsg::WarnCannotCreate, full.c_str(), true);
    // The item has been warned of, and 0 lets extraction go on with the next one.
    return 0;
}

// The print destination, opened once for the run. A regular file is cut to
// nothing before it is written; a device or pipe is written as it is; the
// default printer is lp's queue.
FILE* printHandle(DriverOptions& options, DefaultPrinter& printer) {
    // A file opened for an earlier archive is used again, so it is cut only once and later
    // archives write on after the first. The printer's handle is not stored in the options, so
    // each archive opens a print job of its own. Null means that no destination could be opened.
    if (FILE* open = options.printFile()) return open;
    QzString const& name = options.printName();
    if (name.isEmpty()) return nullptr;
    if (DefaultPrinter::isPrinterName(name.c_str())) {
        FILE* spool = printer.open();
        if (!spool)
            reportErrorAs(QzMsg::CannotOpenForWrite,
                          L"Cannot open file for write access: %1!s!, no printer: the print "
                          L"spooler lp was not found or did not start",
                          name.c_str(), QzReport::Fatal);
        return spool;
    }
    auto* fs = qzQuery<FileSystem>(getFileSystem());
    if (!fs) throw QzException(QzErr::MissingObject);
    unsigned int attributes = 0;
    // The upper half of the attributes holds the Unix mode, whose type bits are 0x8000 for a
    // regular file. Mode 0x81A4 gives 0x8000 and the file is cut; a character device with 0x21B6
    // gives 0x2000 and is opened as it stands. A name that does not exist yet is not special, so
    // it is created.
    bool const special =
        fs->getFileAttributes(attributes, name.c_str()) && ((attributes >> 16) & 0xF000) != 0x8000;
    FILE* file = nullptr;
    if (fs->openFile(&file, name.c_str(), Qz_FILE_WRITE, 0,
                     special ? Qz_FILE_OPEN_ALWAYS : Qz_FILE_CREATE_ALWAYS, 0, nullptr) == 0)
        options.setPrintFile(file);
    return options.printFile();
}

}  // namespace

// True means the failure was reported and the caller must not throw it on. False leaves the
// exception to the caller, as for archives of other types and for codes that have no message.
bool CommandDriver::reportMessageFailure(QzException const& e, wchar_t const* archiveName) {
    // An OpenPGP message read front to back can fail before its item is
    // known (its integrity code is checked as soon as its end is read):
    // named by the message, nothing was processed.
    int const pgp = archiveType() == Qz_ARCHIVE_PGP ? qzOpenPGPMessageDamage(e.code) : 0;
    if (!pgp) return false;
    reportWarning(pgp, archiveName, true);
    m_processedCount = 0;
    return true;
}

// Picks one of four roads for the command and runs it. Three of them return from inside the
// switch; the item road leaves it and goes through the loop at the end. That loop adds to
// m_processedCount, while the others assign it.
void CommandDriver::processFilter(uint32_t command, wchar_t const* archiveName) {
    DriverOptions& options = driverOptions();
    if (!m_pArchive) throw QzException(QzErr::MissingObject);
    QzItemFilter* filter = options.itemFilter();
    // The file arguments of the EBS-style syntax are the messages themselves.
    if (filter && options.parseMode() != 1)
        for (QzString const& spec : options.files())
            filter->addIncludePattern(spec.c_str());
    auto sort = static_cast<Qz_ITEM_SORT>(options.optInt(QzOd::Sort));
    bool const listFile = options.isOptionSpecified(QzOpt::ListFile);

    std::optional<NameTally> tally;
    if (filter && options.parseMode() != 1 && !options.files().empty() &&
        std::ranges::find(kTalliedCommands, command) != std::end(kTalliedCommands))
        tally.emplace(options.files(), filter);
    // Null when names are not tallied. It points into the local optional and is valid until this
    // method returns.
    NameTally* const names = tally ? &*tally : nullptr;

    enum class Road { Item, Console, Extract, Listing } road = Road::Item;
    // A list file turns printing, extraction and testing to the item road, where no data is
    // unpacked. Listing takes the road of its own only for a stream: View goes to Listing when
    // m_bStream is set and to Item otherwise. Delete, for example, matches none of the tests and
    // stays on Item.
    if ((command == QzCommand::Console || command == QzCommand::Print) && !listFile)
        road = Road::Console;
    else if ((command == QzCommand::Extract || command == QzCommand::Test) && !listFile)
        road = Road::Extract;
    else if ((command == QzCommand::MessageDigest || command == QzCommand::View) && m_bStream)
        road = Road::Listing;

    if (road == Road::Console || road == Road::Extract) {
        // Hidden items are written under a dotted name.
        QzPtr<QzIterator> items =
            m_pArchive->itemIterator(QzItemKind::All, true, Qz_ITEM_SORT_NONE, 0);
        if (!items) throw QzException(QzErr::MissingObject);
        while (QzArchiveItem* item = items->next()) {
            wchar_t const* name = item->getName();
            // Passes over items that are not hidden, have no name or already start with a dot.
            if (!(item->getAttributes() & kAttributeHidden) || !name || name[0] == L'.') continue;
            QzString dotted(L".");
            dotted.append(name);
            QzArchiveFolder* parent = item->getParentFolder();
            // `notes.txt` becomes `.notes.txt` unless the folder already holds an item of that
            // name, in which case it keeps its own. This is done before either road matches or
            // extracts, so both work with the new names.
            if (parent && !parent->findItem(dotted.c_str(), QzItemKind::All))
                m_pArchive->renameItem(m_pContext.get(), item, parent, dotted.c_str());
        }
    }

    switch (road) {
        case Road::Console: {
            FILE* handle =
                command == QzCommand::Console ? standardOutput() : printHandle(options, m_printer);
            if (!handle)
                reportError(QzMsg::CannotOpenForWrite, options.printName().c_str(),
                            QzReport::Fatal);
            // A spooler that stops reading fails the writes, and its refusal is
            // told in its own words below, not as a broken-pipe stop.
            std::optional<QzSigpipeShield> shield;
            // Made after printHandle, which is what opens the printer, and alive until the end of
            // this case, so that it also covers the flush and the closing of the spooler.
            if (m_printer.isOpen()) shield.emplace();
            ConsoleExtractContext context;
            context.stream =
                QzPtr<QzStream>(new ConsoleStream(qzCreateFileStreamFromHandle(handle, 0x4).get()));
            context.filter = QzPtr<QzItemFilter>(filter);
            context.usageMask = filter ? filter->getUsageMask() : 0;
            context.command = command;
            context.openPGP = archiveType() == Qz_ARCHIVE_PGP;
            context.lineEnds = qzLineEndsOf(static_cast<Qz_EOL>(options.eolMode()));
            try {
                m_processedCount = m_pArchive->extractArchive(
                    m_pContext.get(), consoleExtractCallback, &context, kConsoleFlags);
            } catch (QzException const& e) {
                // A reported message failure does not leave the road: the stream is still flushed
                // and the print job still closed below.
                if (!reportMessageFailure(e, archiveName)) throw;
            }
            context.stream->flush();
            if (m_printer.isOpen()) {
                // Each archive is one print job; lp's refusal (no default
                // destination) fails the run.
                context.stream = nullptr;
                // The stream is let go first, as it writes to the handle that this closes. Zero is
                // success; 1 is shown as exit 1, and a negative code is reported without a number.
                int const code = m_printer.close();
                if (code != 0) {
                    if (code > 0)
                        printErrorFormat(
                            L"The print spooler lp did not take the text (exit %1!u!).\n",
                            static_cast<unsigned int>(code));
                    else
                        printErrorFormat(L"The print spooler lp did not take the text.\n");
                    reportError(QzMsg::CannotOpenForWrite, options.printName().c_str(),
                                QzReport::Fatal);
                }
            }
            return;
        }
        case Road::Extract: {
            // Testing goes through the same extraction as unpacking, with bit 0x10 added to the
            // flags.
            unsigned int flags = m_extractFlags | (command == QzCommand::Test ? 0x10u : 0u);
            QzString destination;
            options.substitutedDestination(destination, archiveName);
            if (options.optInt(QzOd::LowerCase) == 2) destination.toLower();
            if (options.optInt(QzOd::UpperCase) == 2) destination.toUpper();
            unsigned int const archiveFlags = m_pArchive->getArchiveFlags();
            // A segmented archive is read in position order whatever sort was asked for.
            if (archiveFlags & kSegmented) sort = kPositionOrder;
            // With a sort order in force the items are picked here, one by one. Flags 0x2 lead
            // here; flags 0x6 do not, because 0x4 is one of the solid or sequential bits; flags 0
            // do so only if a sort was asked for.
            if (((archiveFlags & kSegmented) || sort != Qz_ITEM_SORT_NONE) &&
                !(archiveFlags & kSolidOrSequential)) {
                // The full name is fetched only if the filter has name patterns. The two masks
                // differ in bit 0 alone. Where names are tallied they are also among the patterns,
                // so the tally finds the name in the stat.
                bool const byName = filter && (filter->getUsageMask() & 0x3);
                uint16_t const statMask = byName ? 0xFFBF : 0xFFBE;
                QzPtr<QzArchiveItemSet> set = qzCreateArchiveItemSet();
                if (!set) throw QzException(QzErr::MissingObject);
                QzPtr<QzIterator> items = m_pArchive->itemIterator(QzItemKind::All, true, sort, 0);
                if (!items) throw QzException(QzErr::MissingObject);
                while (QzArchiveItem* item = items->next()) {
                    checkAbort();
                    QzStat stat;
                    stat.setUsageMask(statMask);
                    item->getStat(stat, byName ? 1 : 0, nullptr);
                    // Tallied before the filter decides, so a name whose entry is rejected by
                    // another criterion is not reported as missing.
                    if (names) names->see(stat);
                    // Items join the set in the iterator's order, which carries the sort into the
                    // extraction.
                    if (matches(filter, stat)) set->addItem(item);
                }
                // No filter is passed, as the set holds only items that already matched. The road
                // below does the reverse: no set, but the filter.
                m_processedCount = m_pArchive->extractFileSet(
                    m_pContext.get(), set.get(), destination.c_str(), nullptr, m_pItemOptions.get(),
                    nullptr, flags & ~0x2u, QzItemKind::All, 8, 0);
                if (names) names->report();
                return;
            }
            // The archive's items are known before the set is extracted.
            if (names) {
                // Here the matching happens inside extractFileSet, out of the tally's sight, so
                // the names are gathered in a separate pass over the items.
                QzPtr<QzIterator> items =
                    m_pArchive->itemIterator(QzItemKind::All, true, Qz_ITEM_SORT_NONE, 0);
                if (!items) throw QzException(QzErr::MissingObject);
                while (QzArchiveItem* item = items->next()) {
                    QzStat stat;
                    item->getStat(stat, 1, nullptr);
                    names->see(stat);
                }
            }
            try {
                m_processedCount = m_pArchive->extractFileSet(
                    m_pContext.get(), nullptr, destination.c_str(), nullptr, m_pItemOptions.get(),
                    filter, flags | 0x2u, QzItemKind::All, 8, 0xFFFFFFFFu);
            } catch (QzException const& e) {
                // Each branch but the last only adds a message, and the exception then goes on to
                // the caller. The last returns normally, because a damaged OpenPGP message has
                // been fully reported by then. The passphrase test is a range and relies on those
                // codes lying next to each other.
                if (e.code == kSetAborted)
                    reportError(QzMsg::UserAbort);
                else if (e.code == QzPGPErr::Unprotected)
                    qzReportUnprotectedPGP(archiveName);
                else if (e.code == QzPGPErr::UnsupportedAlgorithm && e.hasText &&
                         archiveType() == Qz_ARCHIVE_PGP)
                    qzReportUnreadPGPCipher(archiveName, e.getText());
                else if ((e.code >= QzZipDecryptErr::WrongPassphrase &&
                          e.code <= QzZipDecryptErr::NoPassphrase) ||
                         e.code == QzCryptoErr::OpenSSL || e.code == QzCryptoErr::UnknownAlgorithm)
                    reportError(QzMsg::CannotDecryptArchive, archiveName, QzReport::Fatal);
                else if (e.code == QzZipReadErr::NoDecoder)
                    reportWarning(QzMsg::WarnUnknownMethod);
                else if (reportMessageFailure(e, archiveName))
                    return;
                throw;
            }
            if (names) names->report();
            return;
        }
        case Road::Listing: {
            ConsoleExtractContext context;
            context.filter = QzPtr<QzItemFilter>(filter);
            context.usageMask = filter ? filter->getUsageMask() : 0;
            context.command = command;
            // A null view keeps the listing silent while entries are still matched and counted.
            context.view = m_bShowItems ? &m_view : nullptr;
            context.tally = names;
            m_pArchive->extractArchive(m_pContext.get(), consoleExtractCallback, &context,
                                       kConsoleFlags);
            // The View branch of the callback skips every entry after looking at it, so the number
            // comes from the context and not from extractArchive's result.
            m_processedCount = context.count;
            if (names) names->report();
            return;
        }
        case Road::Item:
            break;
    }
    // Unlike the other roads, this one also goes through alternate streams.
    QzPtr<QzIterator> items =
        m_pArchive->itemIterator(QzItemKind::All | QzItemKind::AltStreams, true, sort, 0);
    if (!items) throw QzException(QzErr::MissingObject);
    QzStat stat;
    // One stat serves all the items. Its first mask is kept and set again before each getStat, so
    // that what one item filled in does not decide what is read for the next.
    uint16_t const initialMask = stat.getUsageMask();
    // A listing takes no name from the stat: unless the filter matches
    // names, the item's own name and no comment serve it.
    bool const listing = command == QzCommand::View || command == QzCommand::MessageDigest;
    // A listing whose filter tests only other criteria skips name and comment and passes an empty
    // name to processItem, which refuses null but not an empty string. Without a filter the full
    // name is read.
    bool const byName = !filter || (filter->getUsageMask() & kNamePatterns);
    uint16_t const statMask = listing && !byName ? initialMask & ~kStatNameAndComment : initialMask;
    unsigned short const statFlags = listing && !byName ? 0 : 1;
    while (items->hasNext()) {
        if (QzArchiveItem* item = items->next()) {
            stat.setUsageMask(statMask);
            item->getStat(stat, statFlags, nullptr);
            if (names) names->see(stat);
            if (matches(filter, stat))
                m_processedCount +=
                    processItem(command, item, statFlags ? stat.getName().c_str() : L"");
        }
        // Checked after each item, so an abort lets the item in hand finish first.
        checkAbort();
    }
    if (names) names->report();
}
