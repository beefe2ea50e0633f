/*
 * Drives the help as a loop of screens: printHelp writes one fixed text for two of the parse modes
 * and otherwise hands over to runHelp, which goes from the usage or detail screen to a list, reads
 * a word and shows its entry until Esc. Rows wait in source until buildHelpTable filters and sorts
 * them into table, where the lists, the search and findEntry read them. An empty table means not
 * built yet, so setHelpEntries clears it to force a new build. Answers come through g_pInput; when
 * output is not a terminal, one list is printed and the loop ends.
 */
#include "console/Help.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "console/ConsoleSettings.h"
#include "console/ConsoleWriter.h"
#include "console/EbsHelp.h"
#include "console/Input.h"
#include "console/Messages.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

std::vector<_HELP_ENTRY> source;  // as handed over, unsorted
// The FIPS setting is read when this is filled, so a change of it shows after the next
// setHelpEntries. Pointers to rows hold until then.
std::vector<_HELP_ENTRY> table;
bool commandsMode = true;  // the list the next list screen shows

// The optionName hook may replace the name shown for an id; a null from it falls back to the row's
// own name. Sorting and helpSearchName go by the row's name, so a replaced name doesn't move the
// entry.
wchar_t const* entryName(_HELP_ENTRY const& row) {
    ConsoleSettings const& s = consoleSettings();
    if (s.optionName)
        if (wchar_t const* name = s.optionName(row.id)) return name;
    return row.name;
}

_HELP_ENTRY const* findEntry(uint32_t id) {
    for (_HELP_ENTRY const& e : table)
        if (e.id == id) return &e;
    return nullptr;
}

// The name comes last here but second in _HELP_ENTRY; the braces below put it back in the struct's
// order.
void addHelpEntry(uint32_t id, wchar_t const* description, wchar_t const* values,
                  wchar_t const* example, uint32_t flags, wchar_t const* name) {
    table.push_back({id, name, description, values, example, flags});
}

// Equal names must give false both ways, as std::sort needs a strict order; a test with <= 0 would
// break it.
bool helpSort(_HELP_ENTRY const& a, _HELP_ENTRY const& b) {
    return QzString::compareIgnoreCase(a.name, b.name) < 0;
}

// Help shown into a file or a pipe asks nothing: it goes on as Enter would
// and shows its lists without waiting for an answer no one sees asked.
bool onScreen() {
    return consoleIsTerminal(g_hStdOut);
}

// Before a screen that waits for an answer: keys typed ahead go before it
// shows, so that the first key once it is on the screen is the answer.
void beforeScreen() {
    if (onScreen() && g_pInput) g_pInput->beforePrompt();
}

// Off screen the answer is Enter, so no input object is needed there. On screen the key is read
// without a flush, since beforeScreen has already dropped what was typed ahead.
char key() {
    if (!onScreen()) return '\n';
    if (!g_pInput) throw QzException(QzErr::MissingObject);
    return g_pInput->getKey(false);
}

// A name as long as the column or longer is printed whole and pushes the rest of its row to the
// right. A name of 4 characters in a width of 19 gets 15 blanks, then one more as the gap.
void printPadded(wchar_t const* name, unsigned int width, bool blankAfter) {
    print(name);
    unsigned int const length = QzString::length(name);
    if (length < width) printSpace(width - length);
    if (blankAfter) printSpace(1);
}

void printList(bool commands) {
    std::vector<_HELP_ENTRY const*> rows;
    for (_HELP_ENTRY const& e : table) {
        if (e.flags & QzHelpFlag::Hidden) continue;
        // A Command entry stays out of the option list even with BothLists set; BothLists adds an
        // option to the command list.
        bool const listed = commands ? (e.flags & (QzHelpFlag::Command | QzHelpFlag::BothLists))
                                     : !(e.flags & QzHelpFlag::Command);
        if (listed) rows.push_back(&e);
    }
    // With one blank between columns the rows come to 4 * 19 + 3 = 79 and 73 + 4 = 77 characters,
    // so both fit a screen of 80.
    static unsigned int const commandWidths[] = {19, 19, 19, 19};
    static unsigned int const optionWidths[] = {14, 14, 18, 14, 13};
    unsigned int const columns = commands ? 4 : 5;
    unsigned int const* widths = commands ? commandWidths : optionWidths;
    size_t const n = rows.size();
    // Rounded up so that a partly filled last column has room: 10 entries in 4 columns need (10 +
    // 3) / 4 = 3 rows.
    size_t const r = (n + columns - 1) / columns;
    print(L"\n\n");
    print(commands ? L"   VELBOR Commands:\n" : L"   VELBOR Options:\n");
    for (size_t row = 0; row < r; ++row) {
        for (unsigned int column = 0; column < columns; ++column) {
            // Names run down the columns, not across. With 10 entries and 3 rows, row 0 shows
            // entries 0, 3, 6 and 9, and row 1 shows 1, 4 and 7, then stops because 10 is past the
            // end.
            size_t const k = column * r + row;
            if (k >= n) break;
            printPadded(entryName(*rows[k]), widths[column], column + 1 < columns);
        }
        print(L"\n");
    }
    print(
        L"\nEnter 'C' to list Commands, or 'O' to list Options\n"
        L"Enter the command or option for additional help, <Esc> to exit\n\n"
        L"Command/Option? ");
    commandsMode = commands;
}

// After a screen: Esc ends the help (false), any other key shows a list.
bool keyAfterScreen() {
    return key() != 27;
}

// An id of 0 starts with the usage screen, any other with the detail screen of that entry.
void runHelp(int id) {
    bool showList;
    bool commands = commandsMode;
    beforeScreen();
    if (id == 0) {
        print(
            L"\nUsage: VELBORC [command] [options] zipfile [@list] [files...]\n\n"
            L"   View .zip file contents: VELBORC zipfile\n\n"
            L"   Create a .zip file:      VELBORC -add zipfile file(s)...\n\n"
            L"   Extract files from .zip: VELBORC -extract zipfile\n\n"
            L"The above usages are only basic examples of VELBOR's capability.");
        printBottom(L"Enter 'C' to list Commands, 'O' to list Options or <Esc> to exit");
        char const k = key();
        if (k == 27) return;
        // Enter, like any other key but O, leads to the commands, so that is the list a file gets
        // after the usage text.
        commands = !(k == 'O' || k == 'o');
        showList = true;
    } else {
        printHelpEntry(static_cast<unsigned int>(id));
        showList = keyAfterScreen();
    }
    while (showList) {
        beforeScreen();
        printList(commands);
        char answer[40];
        if (!onScreen()) return;
        unsigned int const n = g_pInput
                                   ? g_pInput->getLine(nullptr, answer, sizeof answer, false, true)
                                   : throw QzException(QzErr::MissingObject);
        // getLine returns 0 for Esc as well as for a bare Enter, so both leave the help.
        if (n == 0 || answer[0] == 27) return;
        if (n == 1 && (answer[0] == 'c' || answer[0] == 'C')) {
            commands = true;
            continue;
        }
        if (n == 1 && (answer[0] == 'o' || answer[0] == 'O')) {
            commands = false;
            continue;
        }
        // Leading blanks and then dashes are skipped, so "  --add" is looked up as "add".
        char const* word = answer;
        while (*word == ' ')
            ++word;
        while (*word == '-')
            ++word;
        print(L"\n");
        uint32_t found = 0;
        ConsoleSettings const& s = consoleSettings();
        // A searchOption hook replaces the search by name. A result other than those handled below
        // leaves showList true, and the list is shown again.
        int const result =
            s.searchOption ? s.searchOption(word, found) : helpSearchName(word, found);
        commands = commandsMode;
        beforeScreen();
        if (result == 0) {
            printHelpEntry(found);
            showList = keyAfterScreen();
        } else if (result == QzMsg::UnknownOption || result == QzMsg::AmbiguousOption) {
            print(L"\n");
            print(result == QzMsg::UnknownOption
                      ? L"Error - Command or option not valid\n"
                      : L"Error - Multiple commands or options match input\n");
            print(L"Press any key to continue or <Esc> to exit");
            showList = keyAfterScreen();
        }
    }
}

}  // namespace

// The rows are copied but not the texts they point to, so those strings must outlive their use by
// the help.
void setHelpEntries(std::span<_HELP_ENTRY const> entries) {
    source.assign(entries.begin(), entries.end());
    table.clear();
}

void buildHelpTable() {
    if (!table.empty()) return;
    bool const fips = consoleSettings().fipsAvailable;
    for (_HELP_ENTRY const& e : source) {
        if ((e.flags & QzHelpFlag::FipsOnly) && !fips) continue;
        addHelpEntry(e.id, e.description, e.values, e.example, e.flags, e.name);
    }
    std::sort(table.begin(), table.end(), helpSort);
}

std::vector<_HELP_ENTRY> const& helpTable() {
    buildHelpTable();
    return table;
}

// An exact match wins at once, even after prefix matches were counted. With the names list and
// listing, "list" finds the first, "listi" the second and "lis" is ambiguous. An ambiguous word
// has already changed id, so use id when the result is 0.
int helpSearchName(char const* word, uint32_t& id) {
    QzBuffer buffer;
    wchar_t const* wide = qzCode2Unicode(buffer, word, QZ_COUNT_ALL, 0);
    // An empty word would be a prefix of every name, so it is refused first.
    if (!wide || !*wide) return QzMsg::UnknownOption;
    unsigned int const length = QzString::length(wide);
    int matches = 0;
    for (_HELP_ENTRY const& e : helpTable()) {
        if (QzString::compareIgnoreCase(e.name, wide) == 0) {
            id = e.id;
            return 0;
        }
        if (QzString::length(e.name) >= length &&
            QzString::compareIgnoreCase(e.name, wide, length) == 0) {
            id = e.id;
            ++matches;
        }
    }
    return matches == 1 ? 0 : matches ? QzMsg::AmbiguousOption : QzMsg::UnknownOption;
}

void printHelpEntry(unsigned int id) {
    bool on = false;
    // Both branches run on to the printSetMore(false, 0) at the end; an early return between the
    // two calls would leave the setting on.
    printSetMore(true, printGetMore(on));
    buildHelpTable();
    _HELP_ENTRY const* e = findEntry(id);
    if (!e) {
        print(L"\n");
        print(L"Error - Command or option not valid\n");
        print(L"Press any key to continue or <Esc> to exit");
    } else {
        print(entryName(*e));
        print(L"\n\n\n");
        if (e->description && *e->description) {
            printWordWrap(e->description, 5, 5, 0);
        }
        print(L"\n");
        if (e->values && *e->values) {
            print(L"AVAILABLE VALUE(S):\n\n\n");
            printWordWrap(e->values, 5, 5, 0);
            print(L"\n");
        }
        if (e->example && *e->example) {
            print(L"EXAMPLE USAGE:\n\n\n");
            printWordWrap(e->example, 5, 5, 0);
            print(L"\n");
        }
        print(L"CONFIGURABLE?\t");
        print(e->flags & QzHelpFlag::Configurable ? L"yes" : L"no");
        print(L"\n\n\n");
        print(L"Press any key to continue or <Esc> to exit");
    }
    printSetMore(false, 0);
}

void printHelp(int id) {
    ConsoleSettings& s = consoleSettings();
    if (s.parseMode == 1) {
        char const* text = s.ebsHelp ? s.ebsHelp(static_cast<uint32_t>(id)) : nullptr;
        std::puts(text ? text : szHelpHelp);
        return;
    }
    if (s.parseMode == 2) {
        print(
            L"Usage summary: \nTo encrypt a plaintext file with recipent's public key, type: \n"
            L"   pgp -e textfile her_userid [other userids] (produces textfile.pgp) \n"
            L"To sign a plaintext file with your secret key: \n"
            L"   pgp -s textfile [-u your_userid]           (produces textfile.pgp) \n"
            L"To sign a plaintext file with your secret key, and then encrypt it \n"
            L"   with recipent's public key, producing a .pgp file: \n"
            L"   pgp -es textfile her_userid [other userids] [-u your_userid] \n"
            L"To encrypt with conventional encryption only: \n   pgp -c textfile \n"
            L"To decrypt or check a signature for a ciphertext (.pgp) file: \n"
            L"   pgp ciphertextfile [-o plaintextfile] \n"
            L"To produce output in ASCII for email, add the -a option to other options.");
        return;
    }
    // The lists in runHelp read table directly, so it has to be filled before the first of them.
    buildHelpTable();
    printSetMore(false, 0);
    // Input tests this mask before it reads, so it is set before runHelp asks anything. The new
    // value stays after the help ends.
    s.displayMask = 0xffff;
    runHelp(id);
    printNewLine();
}
