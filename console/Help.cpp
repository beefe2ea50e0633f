#include "console/Help.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "console/ConsoleSettings.h"
#include "console/ConsoleWriter.h"
#include "console/Input.h"
#include "foundation/QzBuffer.h"
#include "foundation/QzErrors.h"
#include "foundation/QzException.h"

namespace {

constexpr _HELP_ENTRY kEntries[] = {
    {35, L"204",
     L"Create archives that older ZIP tools can read: no ZIP64, at most 16,383 files and 2 GB a "
     L"file.",
     L"", L"", 0x1},
    {1, L"Add", L"Add files to a .zip file, creating it when it does not exist.", L"",
     L"velborc -add save.zip *.doc", 0x3},
    {36, L"After", L"Select only files dated on or after the given date.", L"", L"", 0x1},
    {38, L"AltConfig", L"Read the configuration from the given file instead of the default one.",
     L"", L"", 0x0},
    {39, L"AltStream", L"Store and restore the alternate data streams of files.", L"", L"", 0x1},
    {40, L"ArchiveDate", L"Set the date of the archive file after it is written.", L"", L"", 0x1},
    {41, L"ArchiveEach", L"Make one archive for each input file, optionally in the given folder.",
     L"", L"", 0x0},
    {42, L"ArchiveType", L"Choose the format of the archive to create or to read.", L"", L"", 0x0},
    {43, L"ASCII", L"Treat the files as text and translate their line ends.", L"", L"", 0x1},
    {46, L"Authenticate", L"Require every file to carry a valid signature.", L"", L"", 0x1},
    {45, L"Authenticity",
     L"This option is no longer available. Please use digital signatures, through the CERTIFICATES "
     L"and SIGN options instead.",
     L"", L"", 0x4},
    {47, L"AVArgs", L"Arguments passed to the anti-virus program.", L"", L"", 0x1},
    {48, L"AVScan", L"Scan files with the given anti-virus program before adding them.", L"", L"",
     0x1},
    {49, L"Before", L"Select only files dated before the given date.", L"", L"", 0x1},
    {50, L"Binary", L"Treat the files as binary data; line ends are kept as they are.", L"", L"",
     0x1},
    {52, L"BZIP2", L"Compress files with the BZip2 method.", L"", L"", 0x1},
    {53, L"CD", L"Encrypt the central directory, hiding the names of the files.", L"", L"", 0x1},
    {151, L"Certificate", L"Name the certificate store that the command works with.", L"", L"",
     0x1},
    {54, L"Comment", L"Add or change the comment of the archive or of its files.", L"", L"", 0x9},
    {3, L"Configuration", L"Save the options given with it as the default configuration.", L"", L"",
     0x2},
    {4, L"Console", L"Extract files and write their contents to the screen.", L"", L"", 0x2},
    {55, L"CRL", L"Check certificates against certificate revocation lists.", L"", L"", 0x1},
    {56, L"CryptAlgorithm", L"Choose the encryption algorithm.", L"", L"", 0x1},
    {57, L"CryptOptions", L"Set further encryption options.", L"", L"", 0x1},
    {29, L"Default", L"Restore the built-in default configuration.", L"", L"", 0x2},
    {60, L"Deflate64", L"Compress files with the Deflate64 method.", L"", L"", 0x1},
    {5, L"Delete", L"Delete files from a .zip file.", L"", L"velborc -delete save.zip old.txt",
     0x2},
    {62, L"Directories", L"Control how folder names are stored and restored.", L"", L"", 0x1},
    {63, L"Elapsed", L"Show the time the command took.", L"", L"", 0x5},
    {64, L"Embedded", L"Process archives found inside the archive.", L"", L"", 0x1},
    {65, L"Encode", L"Encode the archive as text for mail (uuencode or xxencode).", L"", L"", 0x9},
    {66, L"Error", L"Treat the listed warnings, or every warning, as errors.", L"", L"", 0x1},
    {67, L"Exclude", L"Leave out files that match the given patterns.", L"", L"", 0x1},
    {8, L"Extract", L"Extract files from a .zip file.", L"", L"velborc -extract save.zip", 0x3},
    {68, L"Fast", L"Compress quickly at a lower ratio.", L"", L"", 0x1},
    {69, L"FileType", L"Select files by their type: regular files, folders, links and others.", L"",
     L"", 0x1},
    {71, L"FIPSMode", L"Use only algorithms approved in FIPS 140 mode.", L"", L"", 0x1},
    {9, L"Fix", L"Repair a damaged .zip file into a new one.", L"", L"", 0x2},
    {72, L"FTP", L"Upload the finished archive to an FTP server.", L"", L"", 0x9},
    {11, L"GroupAdd", L"Add a recipient group, or recipients to a group.", L"", L"", 0x2},
    {73, L"GroupDesc", L"The description of a recipient group.", L"", L"", 0x0},
    {12, L"GroupDetail", L"Show the recipients of one or every recipient group.", L"", L"", 0x2},
    {74, L"GroupFile", L"The file that holds the recipient groups.", L"", L"", 0x1},
    {13, L"GroupList", L"List the recipient groups.", L"", L"", 0x2},
    {14, L"GroupRemove", L"Remove a recipient group, or recipients from a group.", L"", L"", 0x2},
    {152, L"Hash", L"Choose the hash algorithm of signatures.", L"", L"", 0x1},
    {75, L"Header", L"Add or change the comment of the archive.", L"", L"", 0x9},
    {16, L"Help", L"Show help on commands and options.", L"", L"", 0x2},
    {76, L"ID", L"Store the owner and group of files.", L"", L"", 0x1},
    {77, L"Include", L"Add only files that match the given patterns.", L"", L"", 0x1},
    {78, L"JobID", L"A job identifier written in front of every log record.", L"", L"", 0x0},
    {79, L"KeyFile", L"Read the private key from the given file.", L"", L"", 0x0},
    {80, L"KeyPassphrase", L"The passphrase of the private key.", L"", L"", 0x1},
    {81, L"KeyServer", L"Look up OpenPGP keys on the given key server.", L"", L"", 0x1},
    {84, L"Larger", L"Select only files larger than the given size.", L"", L"", 0x1},
    {85, L"LDAP", L"Look up certificates in the given LDAP directory.", L"", L"", 0x1},
    {86, L"Level", L"Set the compression level from 1 (fastest) to 9 (smallest).", L"1 to 9",
     L"velborc -add -level=9 save.zip *.txt", 0x1},
    {87, L"Links", L"Store symbolic links as links instead of the files they point to.", L"", L"",
     0x1},
    {18, L"ListCertificates", L"List the certificates of a certificate store.", L"", L"", 0x2},
    {88, L"ListChar", L"The character that marks a list file on the command line.", L"", L"", 0x1},
    {19, L"ListCryptAlgorithms", L"List the encryption algorithms.", L"", L"", 0x2},
    {89, L"ListFile", L"Write the names of the processed files to a list file.", L"", L"", 0x8},
    {20, L"ListHashAlgorithms", L"List the hash algorithms.", L"", L"", 0x2},
    {22, L"ListSfxTypes", L"List the self-extractor types.", L"", L"", 0x2},
    {90, L"Locale", L"Format dates, times and numbers by the locale.", L"", L"", 0x1},
    {91, L"Log", L"Write normal output to a log file, syslog or SNMP traps.",
     L"A file name, syslog or snmp", L"velborc -add -log=run.log save.zip *.doc", 0x1},
    {92, L"LogError", L"Write errors and warnings to a log file, syslog or SNMP traps.",
     L"A file name, syslog or snmp", L"velborc -add -logerror=syslog save.zip *.doc", 0x1},
    {93, L"LogOptions", L"Choose what the logs record, such as the start and stop of a run.", L"",
     L"", 0x1},
    {94, L"Lowercase", L"Store file names in lower case.", L"", L"", 0x1},
    {95, L"LZMA", L"Compress files with the LZMA method.", L"", L"", 0x1},
    {97, L"MailBCC", L"Blind copy recipients of the mailed archive.", L"", L"", 0x1},
    {98, L"MailBody", L"The text of the mail message.", L"", L"", 0x1},
    {99, L"MailCC", L"Copy recipients of the mailed archive.", L"", L"", 0x1},
    {101, L"MailFrom", L"The sender of the mailed archive.", L"", L"", 0x1},
    {100, L"MailOptions", L"Further options of mailing the archive.", L"", L"", 0x1},
    {102, L"MailReplyTo", L"The reply address of the mail message.", L"", L"", 0x1},
    {103, L"MailServer", L"The SMTP server that sends the mail.", L"", L"", 0x1},
    {104, L"MailSubject", L"The subject of the mail message.", L"", L"", 0x1},
    {105, L"MailTo", L"Mail the finished archive to the given addresses.", L"", L"", 0x9},
    {106, L"Mask", L"Clear the given attributes of files as they are added or extracted.", L"", L"",
     0x1},
    {107, L"Maximum", L"Compress as much as possible.", L"", L"", 0x1},
    {26, L"MessageDigest", L"Show message digests of the files in an archive.",
     L"crc32, md5, sha1, sha256, sha384, sha512", L"velborc -messagedigest=sha256 save.zip", 0x2},
    {108, L"More", L"Pause after one full screen of output and prompt to continue.",
     L"The number of rows of information you want to define as a screen\n\ndefault - one full "
     L"screen of information\n\nnumber - value must be between 5 and 500 inclusive",
     L"velborc -view -more=22 save.zip", 0x1},
    {109, L"Move", L"Delete the source files once they are in the archive.", L"", L"", 0x0},
    {110, L"MoveArchive", L"Move the finished archive to the given folder.", L"", L"", 0x1},
    {111, L"MT", L"Compress with several threads.", L"", L"", 0x0},
    {143, L"NameSfx", L"The name of the self-extracting archive.", L"", L"", 0x0},
    {112, L"Newer", L"Select only files newer than the given age.", L"", L"", 0x1},
    {113, L"NoArchiveExtension", L"Do not add the .zip extension to the archive name.", L"", L"",
     0x1},
    {114, L"NoExtended", L"Do not store extended attributes.", L"", L"", 0x1},
    {115, L"NoFix", L"Do not repair a damaged archive.", L"", L"", 0x1},
    {119, L"Normal", L"Compress at the normal level.", L"", L"", 0x1},
    {117, L"NoSmartCard", L"Do not use smart cards.", L"", L"", 0x5},
    {120, L"Older", L"Select only files older than the given age.", L"", L"", 0x1},
    {27, L"OpenSSLCopyright", L"Show the copyright notice of the cryptographic library.", L"", L"",
     0x2},
    {122, L"OptionChar", L"The character that starts an option.", L"", L"", 0x1},
    {124, L"Overwrite", L"Choose what happens when a file to be extracted exists.",
     L"all - overwrite every file\n\nnever - keep every existing file\n\nprompt - ask for each "
     L"file",
     L"velborc -extract -overwrite=all save.zip", 0x1},
    {125, L"Owner", L"Give extracted files the stored owner and group.", L"", L"", 0x1},
    {126, L"Passphrase", L"Encrypt or decrypt with a passphrase.",
     L"The passphrase; without a value it is asked for", L"velborc -add -passphrase save.zip *.doc",
     0x1},
    {127, L"Path", L"Choose how paths are stored: none, relative, current or full.", L"", L"", 0x1},
    {129, L"Permission", L"Add the given permissions to extracted files.", L"", L"", 0x1},
    {130, L"PGPPublicKey", L"The OpenPGP public key ring.", L"", L"", 0x0},
    {131, L"PGPSecretKey", L"The OpenPGP secret key ring.", L"", L"", 0x0},
    {132, L"PPMD", L"Compress files with the PPMd method.", L"", L"", 0x1},
    {133, L"Preview", L"Show what the command would do without doing it.", L"", L"", 0x0},
    {28, L"Print", L"Extract files and send their contents to a printer.", L"", L"", 0x2},
    {134, L"Priority", L"Run at a lower scheduling priority.", L"", L"", 0x1},
    {135, L"Recipient", L"Encrypt for the given certificate recipients.", L"", L"", 0x1},
    {136, L"Recurse", L"Include the files of subfolders.", L"", L"", 0x1},
    {137, L"Rename", L"Rename files by substitution rules as they are processed.", L"", L"", 0x0},
    {145, L"RunAfter", L"Run the given program after the self-extractor extracts.", L"", L"", 0x1},
    {139, L"Sfx", L"Make a self-extracting archive.", L"", L"", 0x9},
    {140, L"SfxDestination", L"The folder the self-extractor extracts to.", L"", L"", 0x1},
    {141, L"SfxDirectories", L"Whether the self-extractor restores folders.", L"", L"", 0x1},
    {142, L"SfxLogfile", L"The log file of the self-extractor.", L"", L"", 0x1},
    {144, L"SfxOverwrite", L"What the self-extractor does with existing files.", L"", L"", 0x1},
    {146, L"SfxTitle", L"The title of the self-extractor.", L"", L"", 0x1},
    {147, L"SfxUIType", L"The kind of user interface of the self-extractor.", L"", L"", 0x1},
    {148, L"Shortname", L"Convert long file names to short names.", L"", L"", 0x1},
    {149, L"Shred", L"Wipe the source files after a move.", L"", L"", 0x1},
    {150, L"Sign", L"Sign the archive or its files.", L"", L"", 0x9},
    {153, L"Silent", L"Suppress screen output while compressing or extracting files.",
     L"all (default) - Disable all input and output\n\nbanner - Disable printing the banner "
     L"information\n\ncopy - Disable copy notification messages\n\nerror - Disable printing error "
     L"and warning messages\n\nfileheader - Disable printing file headers with the -console "
     L"command\n\ninput - Disables all prompts for input. If VELBOR requires user input and this "
     L"was specified, an error will be given\n\nnone - Enables all output and input.\n\nnormal - "
     L"Disables all normal (non-error and non-warning) output\n\noutput - Disables all "
     L"output\n\nprogress - Disable percentage complete update notifications",
     L"velborc -add -silent save.zip *.doc", 0x1},
    {154, L"Smaller", L"Select only files smaller than the given size.", L"", L"", 0x1},
    {155, L"SnmpTrapHost", L"Send SNMP traps to the given host, as community@host:port.",
     L"community@host:port - the community is required",
     L"velborc -add -log=snmp -snmptraphost=secret@traps.example:162 save.zip *.doc", 0x1},
    {156, L"Sort", L"Sort the files of the archive.", L"", L"", 0x1},
    {157, L"Span", L"Split the archive across removable disks.", L"", L"", 0x1},
    {158, L"Speed", L"Compress at the fastest level.", L"", L"", 0x1},
    {160, L"Store", L"Store files without compression.", L"", L"", 0x1},
    {161, L"Stream", L"Read or write the archive as a stream.", L"", L"", 0x1},
    {162, L"Strict", L"Use only certificates that pass the strict checks.", L"", L"", 0x1},
    {163, L"Substitution", L"Expand date and job fields in file names.", L"", L"", 0x1},
    {164, L"Temp", L"The folder for temporary files.", L"", L"", 0x1},
    {32, L"Test", L"Test the integrity of the files in an archive.", L"", L"velborc -test save.zip",
     0x3},
    {165, L"Timeout", L"Seconds to wait for data on a stream.", L"", L"", 0x1},
    {166, L"Times", L"Store and restore the access and creation times of files.", L"", L"", 0x1},
    {168, L"Translate", L"Translate line ends of text files.", L"", L"", 0x1},
    {167, L"TS", L"Timestamp the archive at the given authority.", L"", L"", 0x1},
    {169, L"Uppercase", L"Store file names in upper case.", L"", L"", 0x4},
    {170, L"UsePGPName", L"Use the name stored in an OpenPGP message.", L"", L"", 0x1},
    {171, L"UTF8", L"Store file names and comments in UTF-8.", L"", L"", 0x1},
    {172, L"VerifySigner", L"Require a signature by the given certificates.", L"", L"", 0x1},
    {33, L"Version", L"Show the version of the program.", L"", L"", 0x2},
    {34, L"View", L"List the contents of a .zip file.",
     L"normal - the normal listing\n\nbrief - a shorter listing\n\ndetails - every fact of each "
     L"file",
     L"velborc -view=details save.zip", 0x3},
    {58, L"VKTImplode", L"Compress files with the VKT Implode method.", L"", L"", 0x1},
    {173, L"Volume", L"This option is no longer available.", L"", L"", 0x4},
    {128, L"Warning", L"Pause after the listed warnings, or every warning.", L"", L"", 0x1},
};

constexpr uint32_t kFIPSMode = 71;

std::vector<_HELP_ENTRY> table;
bool commandsMode = true;  // the list the next list screen shows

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

void addHelpEntry(uint32_t id, wchar_t const* description, wchar_t const* values,
                  wchar_t const* example, uint32_t flags, wchar_t const* name) {
    table.push_back({id, name, description, values, example, flags});
}

bool helpSort(_HELP_ENTRY const& a, _HELP_ENTRY const& b) {
    return QzString::compareIgnoreCase(a.name, b.name) < 0;
}

char key() {
    if (!g_pInput) throw QzException(QzErr::MissingObject);
    return g_pInput->getKey(true);
}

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
        bool const listed = commands ? (e.flags & (QzHelpFlag::Command | QzHelpFlag::BothLists))
                                     : !(e.flags & QzHelpFlag::Command);
        if (listed) rows.push_back(&e);
    }
    static unsigned int const commandWidths[] = {19, 19, 19, 19};
    static unsigned int const optionWidths[] = {14, 14, 18, 14, 13};
    unsigned int const columns = commands ? 4 : 5;
    unsigned int const* widths = commands ? commandWidths : optionWidths;
    size_t const n = rows.size();
    size_t const r = (n + columns - 1) / columns;
    print(L"\n\n");
    print(commands ? L"   VELBOR Commands:\n" : L"   VELBOR Options:\n");
    for (size_t row = 0; row < r; ++row) {
        for (unsigned int column = 0; column < columns; ++column) {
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

void runHelp(int id) {
    bool showList;
    bool commands = commandsMode;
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
        commands = !(k == 'O' || k == 'o');
        showList = true;
    } else {
        printHelpEntry(static_cast<unsigned int>(id));
        showList = keyAfterScreen();
    }
    while (showList) {
        printList(commands);
        char answer[40];
        unsigned int const n = g_pInput
                                   ? g_pInput->getLine(nullptr, answer, sizeof answer, false, true)
                                   : throw QzException(QzErr::MissingObject);
        if (n == 0 || answer[0] == 27) return;
        if (n == 1 && (answer[0] == 'c' || answer[0] == 'C')) {
            commands = true;
            continue;
        }
        if (n == 1 && (answer[0] == 'o' || answer[0] == 'O')) {
            commands = false;
            continue;
        }
        char const* word = answer;
        while (*word == ' ')
            ++word;
        while (*word == '-')
            ++word;
        print(L"\n");
        uint32_t found = 0;
        ConsoleSettings const& s = consoleSettings();
        int const result =
            s.searchOption ? s.searchOption(word, found) : helpSearchName(word, found);
        commands = commandsMode;
        if (result == 0) {
            printHelpEntry(found);
            showList = keyAfterScreen();
        } else if (result == 4 || result == 2) {
            print(L"\n");
            print(result == 4 ? L"Error - Command or option not valid\n"
                              : L"Error - Multiple commands or options match input\n");
            print(L"Press any key to continue or <Esc> to exit");
            showList = keyAfterScreen();
        }
    }
}

}  // namespace

void buildHelpTable() {
    if (!table.empty()) return;
    bool const fips = consoleSettings().fipsAvailable;
    for (_HELP_ENTRY const& e : kEntries) {
        if (e.id == kFIPSMode && !fips) continue;
        addHelpEntry(e.id, e.description, e.values, e.example, e.flags, e.name);
    }
    std::sort(table.begin(), table.end(), helpSort);
}

std::vector<_HELP_ENTRY> const& helpTable() {
    buildHelpTable();
    return table;
}

int helpSearchName(char const* word, uint32_t& id) {
    QzBuffer buffer;
    wchar_t const* wide = qzCode2Unicode(buffer, word, QZ_COUNT_ALL, 0);
    if (!wide || !*wide) return 4;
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
    return matches == 1 ? 0 : matches ? 2 : 4;
}

void printHelpEntry(unsigned int id) {
    bool on = false;
    printSetMore(true, printGetMore(on));
    if (id == 118) id = 113;
    if (id == 176) id = 40;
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
        std::puts(text ? text : "Usage: ebs [options] archive [files...]");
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
    buildHelpTable();
    printSetMore(false, 0);
    s.displayMask = 0xffff;
    runHelp(id);
    printNewLine();
}
