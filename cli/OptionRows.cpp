// The rows of the native command line: one row per command and option, and
// the dispatch of ZipOptions::processOption over them. The word table, the
// display names and the help entries are read from the same rows
// (cli/OptionTable.cpp).
//
// A new option is one row here and its handlers, nothing else: give the
// row its id (cli/OptionIds.h, the numbers never change), its word, display
// name, flags and help (what each word of its value does goes in the word's
// row, the form of a value that is no word in help.form: the help lists
// them from there); say how it takes a value (value, choices, absent)
// and where it keeps it (store, an option-data id); then its handlers, on
// for the option and off for its negated form. The generic handlers below
// (storeOne, storeChoice, resetStored, ...) serve a row that only writes its
// store; a handler of more than a few lines belongs to the choices of its
// concern (CompressionChoices, EncryptionChoices, SelectionChoices,
// SigningChoices, DeliveryChoices), else is a member of ZipOptions in
// ZipOptionsProcess.cpp. A handler answers 0 (taken) or the message code
// that refuses the option. An option of a later issue stands in the last
// section as a row without handlers (refused as not offered): move it into
// its section when it gets them. A value that a list file ("@file") may
// carry takes its lines through listLine.
#include <algorithm>
#include <cstring>
#include <span>
#include <string>

#include "archive/update/ArchiveReplace.h"
#include "cli/MethodEdits.h"
#include "cli/OptionTable.h"
#include "cli/OptionValues.h"
#include "cli/QzDateText.h"
#include "cli/RegExReplace.h"
#include "cli/ZipOptions.h"
#include "console/ConsoleWriter.h"
#include "console/Help.h"
#include "console/LogTargets.h"
#include "console/Messages.h"
#include "foundation/QzArchiveServices.h"
#include "foundation/QzArchiveType.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/fstypes/QzStat.h"
#include "options/store/CLIOptionData.h"
#include "options/store/OptionDataIds.h"
#include "options/store/OptionObjects.h"

namespace {

using namespace QzOptionFlag;
using namespace QzHelpFlag;
using namespace QzCommandFact;
using Call = QzOptionCall;

// ---- Sub-option words, by the rows that take them ----
constexpr QzWordRow kAddModes[] = {
    {"ALL", 0, 0}, {"FRESHEN", 1, 0}, {"UPDATE", 4, 0}, {nullptr, 0, 0}};
// Not interchangeable with kAddModes: UPDATE is 4 there and 2 here. The Extract and Test rows both
// take this table and both write QzOd::ExtractMode, so a mode given with one of them is the mode
// the other finds in the store.
constexpr QzWordRow kExtractModes[] = {
    {"ALL", 0, 0}, {"FRESHEN", 1, 0}, {"UPDATE", 2, 0}, {nullptr, 0, 0}};
// The fourth column is the text the help prints for the word. The code goes to QzOd::ViewStyle as
// it stands, so -view=details stores 2. The row names no absent choice, so a plain -view leaves
// the stored style alone.
constexpr QzWordRow kViewModes[] = {{"NORMAL", 0, 0, L"the normal listing"},
                                    {"BRIEF", 1, 0, L"a shorter listing"},
                                    {"DETAILS", 2, 0, L"every fact of each file"},
                                    {nullptr, 0, 0}};
// The code ends in the 8-bit ZipOptions::version. MAJOR is 0, the same as the row's absent choice,
// so -version and -version=major leave the same value there and cannot be told apart later;
// -version=product leaves 3.
constexpr QzWordRow kVersionParts[] = {
    {"MAJOR", 0, 0}, {"MINOR", 1, 0}, {"STEP", 2, 0}, {"PRODUCT", 3, 0}, {nullptr, 0, 0}};
// The code of the chosen word is kept in certStoreSelection unchanged, so these numbers have to
// stay the ones the reader of that field expects. A plain -listcertificates takes
// QzOptionDefault::CertStore instead of a word.
constexpr QzWordRow kCertStores[] = {{"MY", 0xf0001, 0},
                                     {"ADDRESSBOOK", 0xf0002, 0},
                                     {"CA", 0x30004, 0},
                                     {"ROOT", 0x30005, 0},
                                     {nullptr, 0, 0}};
// -configuration=silent saves without listing the configuration.
constexpr uint32_t kListSilently = 2;
// The one word of -configuration. Its handler compares the code with kListSilently, so a second
// word needs a code of its own and a branch of its own in that handler.
constexpr QzWordRow kConfigurationWords[] = {{"SILENT", kListSilently, 0}, {nullptr, 0, 0}};
// One bit for each digest; 63 is the sum of the six, 1 + 2 + 4 + 8 + 16 + 32. A word with - takes
// its bit out: all,-md5 ends at 63 - 2 = 61. NONE is written as taking out 63 and not as 0,
// because the handler reads code 0 as a request for the default set. The result is kept in 16
// bits, which bounds the bits a new digest can use.
constexpr QzWordRow kDigests[] = {{"CRC32", 1, 0},
                                  {"MD5", 2, 0},
                                  {"SHA1", 4, 0},
                                  {"SHA256", 8, 0},
                                  {"SHA384", 16, 0},
                                  {"SHA512", 32, 0},
                                  {"ALL", 63, 0},
                                  {"-CRC32", qzWithout(1), 0},
                                  {"-MD5", qzWithout(2), 0},
                                  {"-SHA1", qzWithout(4), 0},
                                  {"-SHA256", qzWithout(8), 0},
                                  {"-SHA384", qzWithout(16), 0},
                                  {"-SHA512", qzWithout(32), 0},
                                  {"NONE", qzWithout(63), 0},
                                  {nullptr, 0, 0}};
// ---- Run control and console ----
constexpr QzWordRow kWarningWords[] = {
    {"NONE", 1, 0, L"no warning"}, {"ALL", 2, 0, L"every warning"}, {nullptr, 0, 0}};
// Shared by the Error and Warning rows. The numbers are no words of kWarningWords, so the help has
// to tell of them through this form; the range here has to agree with the one takeWarnings
// accepts.
constexpr wchar_t kWarningListForm[] =
    L"A comma list of warning numbers from 1 to 100, none or all; -number takes one back";
constexpr QzWordRow kLocaleWords[] = {{"ENABLE", 1, 0}, {"DISABLE", 0, 0}, {nullptr, 0, 0}};
// The bits say what is still shown, so the sense is turned round: COPY takes bit 2 out of
// displayMask and -COPY puts it back. The groups nest: NORMAL is 255 and holds bits 1, 2, 4 and 8,
// ERROR is 512, OUTPUT is 1023 and holds both, INPUT stands apart at 32768. From the 65535 of
// NONE, output leaves 64512 and a following -error makes it 65024. ALL is 0, which the handler
// takes as a request to clear the mask.
constexpr QzWordRow kSilentWords[] = {{"NONE", 65535, 0},
                                      {"COPY", qzWithout(2), 0},
                                      {"+COPY", qzWithout(2), 0},
                                      {"-COPY", 2, 0},
                                      {"PROGRESS", qzWithout(1), 0},
                                      {"+PROGRESS", qzWithout(1), 0},
                                      {"-PROGRESS", 1, 0},
                                      {"BANNER", qzWithout(4), 0},
                                      {"+BANNER", qzWithout(4), 0},
                                      {"-BANNER", 4, 0},
                                      {"FILEHEADER", qzWithout(8), 0},
                                      {"+FILEHEADER", qzWithout(8), 0},
                                      {"-FILEHEADER", 8, 0},
                                      {"NORMAL", qzWithout(255), 0},
                                      {"+NORMAL", qzWithout(255), 0},
                                      {"-NORMAL", 255, 0},
                                      {"ERROR", qzWithout(512), 0},
                                      {"+ERROR", qzWithout(512), 0},
                                      {"-ERROR", 512, 0},
                                      {"OUTPUT", qzWithout(1023), 0},
                                      {"+OUTPUT", qzWithout(1023), 0},
                                      {"-OUTPUT", 1023, 0},
                                      {"INPUT", qzWithout(32768), 0},
                                      {"+INPUT", qzWithout(32768), 0},
                                      {"-INPUT", 32768, 0},
                                      {"ALL", 0, 0},
                                      {nullptr, 0, 0}};

// ---- File selection ----
constexpr wchar_t kDateForm[] =
    L"MMDDYYYY or MMDDYY, digits only; DDMMYYYY or YYYYMMDD where the locale writes dates so, "
    L"unless -locale=disable";
// Used by both -after and -before. The rule turns on 81: 80 is read as 2080 and 81 as 1981. The
// values themselves go to selection().takeDate, so a change of the rule has to be made in both
// places.
constexpr wchar_t kDateValues[] =
    L"A two-digit year below 81 is 20YY, else 19YY. Without a value: midnight of today";
// Used by both -newer and -older, whose values go to takeAge. A bare number counts days, so 2 and
// 2D are the same age of 48 hours, while 12h is half a day.
constexpr wchar_t kAgeForm[] =
    L"A number of days, or a number with D (days), H (hours), M (minutes) or S (seconds): 2, 12h";
// Used by both -larger and -smaller, whose values go to takeSize. The letters are powers of 1024,
// so 10K is 10240 bytes and 2G is 2147483648.
constexpr wchar_t kSizeForm[] =
    L"A number of bytes, or a number with K, M, G or T (1024 bytes and its powers): 512, 10K, 2G";
// One bit for each kind of file, in three spellings: the bare word and + put the bit in, - takes
// it out. 16274 is the sum of the nine bits, from 2 for HIDDEN to 8192 for SOCKET, so a new kind
// has to be added to ALL and NONE as well. NONE takes out just these bits and leaves others of the
// mask as they are.
constexpr QzWordRow kFileTypes[] = {
    {"HIDDEN", 2, 0},     {"-HIDDEN", qzWithout(2), 0},     {"+HIDDEN", 2, 0},
    {"DIRECTORY", 16, 0}, {"-DIRECTORY", qzWithout(16), 0}, {"+DIRECTORY", 16, 0},
    {"REGULAR", 128, 0},  {"-REGULAR", qzWithout(128), 0},  {"+REGULAR", 128, 0},
    {"BLOCK", 256, 0},    {"-BLOCK", qzWithout(256), 0},    {"+BLOCK", 256, 0},
    {"CHAR", 512, 0},     {"-CHAR", qzWithout(512), 0},     {"+CHAR", 512, 0},
    {"SLINK", 1024, 0},   {"-SLINK", qzWithout(1024), 0},   {"+SLINK", 1024, 0},
    {"HLINK", 2048, 0},   {"-HLINK", qzWithout(2048), 0},   {"+HLINK", 2048, 0},
    {"PIPE", 4096, 0},    {"-PIPE", qzWithout(4096), 0},    {"+PIPE", 4096, 0},
    {"SOCKET", 8192, 0},  {"-SOCKET", qzWithout(8192), 0},  {"+SOCKET", 8192, 0},
    {"ALL", 16274, 0},    {"NONE", qzWithout(16274), 0},    {nullptr, 0, 0}};
// The link bits are the same 1024 and 2048 as in kFileTypes, and 3072 is their sum, but they land
// elsewhere: this table edits QzOd::GeneralFlags, while -filetype edits ZipOptions::fileTypes.
// Giving one option therefore does not change the other's set.
constexpr QzWordRow kLinks[] = {{"SLINK", 1024, 0},
                                {"HLINK", 2048, 0},
                                {"ALL", 3072, 0},
                                {"-SLINK", qzWithout(1024), 0},
                                {"-HLINK", qzWithout(2048), 0},
                                {"NONE", qzWithout(3072), 0},
                                {nullptr, 0, 0}};
// ROOT and FULL are two words for code 3; ROOT carries the text for the help. CURRENT is 1, the
// row's absent choice, so -path alone means -path=current. NONE is 0, which is also what the
// negated option writes to pathStorage.
constexpr QzWordRow kPathModes[] = {
    {"CURRENT", 1, 0, L"the path relative to the current folder (without a value)"},
    {"NONE", 0, 0, L"no path: the file's name alone"},
    {"ROOT", 3, 0, L"the whole path from the root, without its leading /"},
    {"FULL", 3, 0},
    {"SPECIFY", 2, 0, L"the path relative to the folder the name given on the command line names"},
    {nullptr, 0, 0}};
// -shred alone takes code 2, so it means -shred=nsa; that default stands in the row and not here.
// The Wipe row, a deprecated name, leads to the same handler and so to the same words.
constexpr QzWordRow kWipeModes[] = {
    {"NONE", 0, 0}, {"RANDOM", 1, 0}, {"NSA", 2, 0}, {"DOD5220", 3, 0}, {nullptr, 0, 0}};

// ---- Archive settings ----
constexpr QzWordRow kArchiveTypes[] = {
    {"ARJ", 10, 0}, {"BINHEX", 14, 0}, {"BZ", 1, 0},    {"BZ2", 1, 0},  {"BZIP2", 1, 0},
    {"CAB", 2, 0},  {"GZIP", 3, 0},    {"LZH", 9, 0},   {"PGP", 25, 0}, {"RAR", 8, 0},
    {"TAR", 4, 0},  {"TBZ", 260, 0},   {"TGZ", 772, 0}, {"UUE", 11, 0}, {"XXE", 12, 0},
    {"Z", 19, 0},   {"ZIP", 0, 0},     {nullptr, 0, 0}};
// storeChoice writes the code to QzOd::ArchiveDate. NONE is an explicit 0, while the negated
// option puts the store entry back to its default status, so the two are different requests.
constexpr QzWordRow kArchiveDates[] = {
    {"NONE", 0, 0}, {"NEWEST", 1, 0}, {"OLDEST", 2, 0}, {"RETAIN", 3, 0}, {nullptr, 0, 0}};
// -comment alone takes code 1, the same as -comment=add. The negated option and -comment=none both
// hand 0 to setCommentMode, so they end alike.
constexpr QzWordRow kCommentModes[] = {{"NONE", 0, 0},    {"UPDATE", 3, 0}, {"UNCHANGED", 4, 0},
                                       {"FRESHEN", 2, 0}, {"ALL", 7, 0},    {"ADD", 1, 0},
                                       {nullptr, 0, 0}};
// The words here have the codes they have in kArchiveTypes: 1, 3, 11 and 12. The code is kept in
// QzOd::EncodeType when the archive is not OpenPGP; for OpenPGP the handler does not look at the
// word.
constexpr QzWordRow kEncodings[] = {{"BZ", 1, 0},   {"BZ2", 1, 0},  {"BZIP2", 1, 0}, {"GZIP", 3, 0},
                                    {"UUE", 11, 0}, {"XXE", 12, 0}, {nullptr, 0, 0}};
// Descending order is the ascending code with 0x8000 added: NAME is 12289, which is 0x3001, and
// -NAME is 0xb001; SIZE is 3 and -SIZE is 0x8003. A new order needs its three rows in step with
// this. NONE stays 0 with either sign, as there is no direction to turn. The order of -sort
// without a value is not in the table: kSortWithoutValue is 0x5001, a code that no word here
// gives.
constexpr QzWordRow kSortOrders[] = {{"CRC", 8, 0, L"by CRC"},
                                     {"-CRC", 0x8008, 0},
                                     {"+CRC", 8, 0},
                                     {"DATE", 4, 0, L"by modification date"},
                                     {"-DATE", 0x8004, 0},
                                     {"+DATE", 4, 0},
                                     {"EXTENSION", 8194, 0, L"by name extension"},
                                     {"-EXTENSION", 0xa002, 0},
                                     {"+EXTENSION", 8194, 0},
                                     {"NAME", 12289, 0, L"by path and name"},
                                     {"-NAME", 0xb001, 0},
                                     {"+NAME", 12289, 0},
                                     {"NATURAL", 10, 0, L"in the order the archive holds them"},
                                     {"-NATURAL", 0x800a, 0},
                                     {"+NATURAL", 10, 0},
                                     {"NONE", 0, 0, L"not sorted"},
                                     {"-NONE", 0, 0},
                                     {"+NONE", 0, 0},
                                     {"RATIO", 6, 0, L"by compression ratio"},
                                     {"-RATIO", 0x8006, 0},
                                     {"+RATIO", 6, 0},
                                     {"SIZE", 3, 0, L"by size"},
                                     {"-SIZE", 0x8003, 0},
                                     {"+SIZE", 3, 0},
                                     {"COMMENT", 8201, 0, L"by comment"},
                                     {"-COMMENT", 0xa009, 0},
                                     {"+COMMENT", 8201, 0},
                                     {nullptr, 0, 0}};
// 96 is two bits, 64 and 32, put in or taken out together. NORMAL and -ENCRYPT give the same code,
// and so do ENCRYPT and +ENCRYPT.
constexpr QzWordRow kCDWords[] = {{"NORMAL", qzWithout(96), 0},
                                  {"ENCRYPT", 96, 0},
                                  {"-ENCRYPT", qzWithout(96), 0},
                                  {"+ENCRYPT", 96, 0},
                                  {nullptr, 0, 0}};

// ---- Around the archive ----
constexpr QzWordRow kMailToWords[] = {
    {"RECIPIENTS", 0x1, 0, L"the recipients the archive is encrypted for"}, {nullptr, 0, 0}};

// ---- Item names, text and attributes ----
constexpr QzWordRow kTranslations[] = {
    {"DOS", 1, 0},         {"OS2", 1, 0},       {"WINDOWS", 1, 0},     {"UNIX", 3, 0},
    {"MAC", 2, 0},         {"DEFAULT", 4, 0},   {"NONE", 0, 0},        {"EBCDIC", 5, 0},
    {"EBCDIC,NL", 5, 0},   {"EBCDIC,LF", 6, 0}, {"EBCDIC,CRLF", 7, 0}, {"EBCDIC,LFCR", 8, 0},
    {"EBCDIC,CRNL", 9, 0}, {"REMOVE", 10, 0},   {nullptr, 0, 0}};
// Shared by -lowercase and -uppercase, which keep their codes under two ids, QzOd::LowerCase and
// QzOd::UpperCase. Without a value both take 1, the code of ARCHIVE; the negated forms store 0,
// the code of DISABLE.
constexpr QzWordRow kCaseModes[] = {
    {"DISABLE", 0, 0}, {"ARCHIVE", 1, 0}, {"FULL", 2, 0}, {nullptr, 0, 0}};
// -shortname alone takes code 1 and so means DOS. NONE stores 0 outright, while the negated option
// returns the entry to its default status.
constexpr QzWordRow kShortNames[] = {{"DOS", 1, 0}, {"OS2", 2, 0}, {"NONE", 0, 0}, {nullptr, 0, 0}};
// One table for two settings: the handler writes the code to archiveOverwrite when -archiveeach is
// on and to overwrite otherwise. -overwrite alone is code 3, the same as ALL.
constexpr QzWordRow kOverwriteModes[] = {
    {"PROMPT", 4, 0, L"ask for each file"},
    {"ALL", 3, 0, L"overwrite every file (without a value)"},
    {"NEVER", 0, 0, L"keep every existing file"},
    {"INCREMENT", 6, 0, L"write under a new name with a number added, as a(1).txt"},
    {nullptr, 0, 0}};
// The handler does not keep these codes as they are: it packs the code and an on bit into one
// byte. NONE gives 0, NATIVE gives 3 and ALL gives 5.
constexpr QzWordRow kAltStreams[] = {
    {"NONE", 0, 0}, {"NATIVE", 1, 0}, {"ALL", 2, 0}, {nullptr, 0, 0}};
// One bit for each time, 7 for the three together. The words edit the bits already in QzOd::Dates:
// with 2 stored, access,-modify ends at 1. NONE takes the three bits out.
constexpr QzWordRow kTimes[] = {{"ACCESS", 1, 0},
                                {"MODIFY", 2, 0},
                                {"CREATE", 4, 0},
                                {"+ACCESS", 1, 0},
                                {"+MODIFY", 2, 0},
                                {"+CREATE", 4, 0},
                                {"-ACCESS", qzWithout(1), 0},
                                {"-MODIFY", qzWithout(2), 0},
                                {"-CREATE", qzWithout(4), 0},
                                {"NONE", qzWithout(7), 0},
                                {"ALL", 7, 0},
                                {nullptr, 0, 0}};
// Two bits, with 3 for both. -id alone writes 3 outright, whatever was stored, but a list edits
// the stored bits: with 3 stored, -id=-groupid leaves 1.
constexpr QzWordRow kIds[] = {{"USERID", 1, 0},
                              {"GROUPID", 2, 0},
                              {"ALL", 3, 0},
                              {"-USERID", qzWithout(1), 0},
                              {"-GROUPID", qzWithout(2), 0},
                              {"NONE", qzWithout(3), 0},
                              {nullptr, 0, 0}};

// The passphrase has three words more.
constexpr char const* kPassphraseWords[] = {"PAS", "PASS", "PASSWORD"};
// -sort without a value.
constexpr uint32_t kSortWithoutValue = 0x5001;
// The list of -include takes "Exclude=pattern" lines as exclusions.
constexpr char const* kExcludeLine = "Exclude=";
// -more takes a page of 5 to 500 lines; -priority a nice value of 0 to 39.
constexpr uint64_t kLeastPageLines = 5;
// Given to qzParseNumber as its upper limit, so 501 is refused there; the least page length needs
// the handler's own comparison.
constexpr uint64_t kMostPageLines = 500;
constexpr uint64_t kLowestPriority = 39;
// The set-user-id, set-group-id and sticky bits in the high half of the
// extraction mask.
constexpr uint32_t kSpecialModeBits = 0x0E000000;
// The slots of the two syntax characters in the option store.
constexpr unsigned int kListCharSlot = 0;
// -listchar writes slot 0 and -optionchar slot 1 through the same setChar; with equal numbers the
// one option would overwrite the other's character.
constexpr unsigned int kOptionCharSlot = 1;

// Guards -permission and -mask before qzParseOctal runs. A null or empty text is refused, and so
// is anything but the digits 0 to 7, which shuts out signs, blanks and prefixes: 755 passes, 789
// stops at the 8, 0x1F stops at the x. It says nothing of the size; the callers' limit of 0xFFFF
// does that.
bool isOctal(char const* text) {
    if (!text || !*text) return false;
    for (char const* p = text; *p; ++p)
        if (*p < '0' || *p > '7') return false;
    return true;
}

// A notice and no refusal: the caller goes on with the option afterwards. processOption uses it
// for rows with replacedBy, and the -nosmartcard handler calls it itself, since that row has no
// successor to name.
void printDeprecated(uint32_t id) {
    printErrorFormat(L"*** Deprecated option: %1!s!\n\n", qzOptionNameOrEmpty(id));
}

}  // namespace

// The rows, and the generic handlers they share.
struct ZipOptions::Rows {
    // Puts the entry back to its default status, which is not the same as storing 0: a stored 0 is
    // a choice of the run, while this takes the choice back. Pick between this and storeZero with
    // that in mind when writing an off handler.
    static void reset(ZipOptions& o, unsigned int dataId) {
        o.data().setStatus(dataId, QzOptionStatus::Default, 0);
    }
    // The code of the row's choice: absent without a value.
    static unsigned int choice(Call const& c, uint32_t& code) {
        // code is set before the test, so a call without a value answers 0 and leaves the row's
        // absent choice in it. A row that calls this must therefore name an absent choice, or test
        // for kQzNoChoice first as storeChoice does. With -shred, code is 2; with -shred=random it
        // becomes 1; for a word that is not in the table the message code is passed on.
        code = c.row.absent;
        return c.value ? qzSearchChoice(c.value, c.row.choices, code) : 0;
    }
    // A value "@file" names a list file, whose lines the row takes instead.
    static bool fromListFile(ZipOptions& o, Call const& c) {
        // Reads the first character without a null test, so the handlers call it after they have
        // seen that there is a value, or stand on a row whose value is required. The character is
        // compared with listCharacter and not with a fixed @, as -listchar can change it. True
        // means the value named a list file and the handler has nothing left to add: readListFile
        // gets the name without its first character and the row's id, which leads back to the
        // row's listLine.
        if (c.value[0] != o.listCharacter) return false;
        o.readListFile(c.value + 1, c.row.id, c.record, c.report);
        return true;
    }

    // A rename rule is kept only when the renaming list takes it: a rule
    // that does not compile would otherwise rename nothing, unsaid.
    static bool renameRule(ZipOptions& o, char const* text) {
        QzString rule;
        rule = text;
        // The list is built to try the one rule and is gone when the function returns; o.renames
        // keeps the text. An empty rule is turned away before the list sees it. Callers have to
        // act on false, as nothing is reported here.
        RegExReplaceList probe;
        if (rule.isEmpty() || !probe.add(rule.c_str())) return false;
        o.renames.push_back(rule);
        return true;
    }

    // Needed by the Filter row: a row with a null handler would go to notOffered, which refuses
    // the option, while this takes it without effect.
    static unsigned int nothing(ZipOptions&, Call const&) { return 0; }
    static unsigned int command(ZipOptions& o, Call const& c) {
        o.setCommand(c.row.id);
        return 0;
    }
    static unsigned int storeOne(ZipOptions& o, Call const& c) {
        o.data().setInt32(c.row.store, 1);
        return 0;
    }
    // An explicit 0, kept as a setting of its own. Rows whose negated form should fall back to the
    // default use resetStored instead.
    static unsigned int storeZero(ZipOptions& o, Call const& c) {
        o.data().setInt32(c.row.store, 0);
        return 0;
    }
    // The off handler for rows that keep one store entry: the entry loses what the run gave it and
    // returns to its default status. It looks at neither the value nor the word, so -stream, -sort
    // and -extract negated go the same way.
    static unsigned int resetStored(ZipOptions& o, Call const& c) {
        reset(o, c.row.store);
        return 0;
    }
    // One certificate of a list file, taken as the option's value; it adds
    // nothing to the saved values, which keep the list file's name.
    static unsigned int certificateListLine(ZipOptions& o, QzOptionRow const& row,
                                            std::string const& line) {
        // Builds the call that processOption would build and runs the row's own on handler with
        // the line as the value. The id is the plain row id, record is false and report is true.
        // As processOption is passed by, the option is not marked as specified here; the option
        // that named the list file gets its mark when it succeeds.
        Call const call{row, row.id, line.c_str(), line.c_str(), false, true};
        unsigned int const result = row.on(o, call);
        // A refused line is reported here, with the line, as the option
        // itself would be; the list file goes no further.
        if (result && result < QzMsg::FirstWarning) {
            // Codes from QzMsg::FirstWarning up do not come here and are returned without a
            // message. The text shows the line as if it had been typed as the option, in the form
            // Recipient=line.
            QzString value;
            value = line.c_str();
            std::wstring const shown = std::wstring(row.name) + L"=" + value.c_str();
            reportError(static_cast<int>(result), shown.c_str(), QzReport::Fatal);
        }
        return result;
    }
    // The choice into the store; a row without an absent choice writes
    // nothing without a value.
    static unsigned int storeChoice(ZipOptions& o, Call const& c) {
        // Without this test a row with no absent choice would write kQzNoChoice itself into the
        // store, as choice answers 0 for a missing value.
        if (!c.value && c.row.absent == kQzNoChoice) return 0;
        uint32_t code = 0;
        // The result is tested before the write, so a word the table lacks leaves the stored
        // setting as it was.
        if (unsigned int const result = choice(c, code)) return result;
        o.data().setInt32(c.row.store, code);
        return 0;
    }
    // For commands that carry a mode: -view=details sets the command to View and stores 2. The
    // command is set first, so when the word is refused the run already has its command, but the
    // message code still reaches the caller.
    static unsigned int commandChoice(ZipOptions& o, Call const& c) {
        o.setCommand(c.row.id);
        return storeChoice(o, c);
    }
    // A list of items added to and taken from the stored bits.
    static unsigned int accumulateStored(ZipOptions& o, Call const& c) {
        if (!c.value) return 0;
        uint32_t set = 0;
        // Starts from the stored bits, or from 0 when the store gives none, so a list changes the
        // setting and does not replace it. With 1 in QzOd::Dates, -times=create gives 1 + 4 = 5
        // and -times=-access gives 0. The result is written after the whole list has been taken,
        // so one bad word leaves the store as it was.
        o.data().getInt32(c.row.store, &set);
        if (unsigned int const result = qzAccumulateList(c.value, c.row.choices, set))
            return result;
        o.data().setInt32(c.row.store, set);
        return 0;
    }
    // Answers 0 after the notice, so an old script that still gives the option goes on running.
    // The name is looked up with c.id and not c.row.id, so the negated form of -volume is passed
    // along as it was given.
    static unsigned int noLongerSupported(ZipOptions&, Call const& c) {
        printErrorFormat(L"***  Option no longer supported: %1!s!\n***  Ignoring option.\n\n",
                         qzOptionNameOrEmpty(c.id));
        return 0;
    }
    // -ascii and -binary: patterns of the text or binary filter (store), or
    // without a value a question per file.
    static unsigned int textPattern(ZipOptions& o, Call const& c) {
        if (!c.value) {
            // Without a pattern the question per file is noted in two places, the run flag and the
            // console settings, which have to agree. The filter under the row's store is left
            // untouched, and -ascii and -binary do the same thing here.
            o.setFlag(QzRunFlag::PromptTextMode, true);
            o.settings.askTextMode = true;
            return 0;
        }
        if (fromListFile(o, c)) return 0;
        // The row's store id picks the list, so one handler serves both options: QzOd::TextFilter
        // for -ascii and QzOd::BinaryFilter for -binary.
        o.addTextPattern(c.row.store, c.value);
        return 0;
    }
    // A line of a list file is added as the pattern itself; it is not tested for the list
    // character here, so it does not open a further list file.
    static unsigned int textPatternLine(ZipOptions& o, QzOptionRow const& row,
                                        std::string const& line) {
        o.addTextPattern(row.store, line.c_str());
        return 0;
    }

    static unsigned int directory(ZipOptions& o, Call const& c) { return o.takeDirectory(c); }
    // The call is not passed on, so negating -keyserver and negating -ldap have the same effect.
    static unsigned int dropDirectories(ZipOptions& o, Call const&) { return o.dropDirectories(); }
    // Stands as both the on and the off handler of the self-extractor's property rows;
    // takeSfxSetting gets the whole call, whose id tells the option and whether it is negated.
    static unsigned int sfxSetting(ZipOptions& o, Call const& c) { return o.takeSfxSetting(c); }

    static constexpr QzOptionRow kRows[] = {
        // ---- Commands ----
        {.id = QzCommand::Add,
         .word = "ADD",
         .name = L"Add",
         .flags = Negatable,
         .commandFacts = Modifies | Writes,
         .help = {.text = L"Add files to a .zip file, creating it when it does not exist.",
                  .example = L"velborc -add save.zip *.doc",
                  .flags = Command | Configurable},
         .choices = kAddModes,
         .store = QzOd::AddMode,
         .on = commandChoice,
         .off = resetStored},
        {.id = QzCommand::Configuration,
         .word = "CONFIGURATION",
         .name = L"Configuration",
         .flags = Verify | PreParse | SfxLibrary,
         .commandFacts = NoArchive,
         .help = {.text = L"Save the options given with it as the default configuration.",
                  .flags = Command},
         .choices = kConfigurationWords,
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             // -configuration is a command of its own, so the command is set before the words are
             // looked at. The one word, silent, clears ListConfiguration; this handler does not
             // set that flag, so a plain -configuration leaves it as it was.
             o.setCommand(c.row.id);
             if (!c.value) return 0;
             return qzForEachListItem(c.value, c.row.choices, [&](uint32_t code) {
                 if (code == kListSilently) o.setFlag(QzRunFlag::ListConfiguration, false);
                 return 0u;
             });
         }},
        {.id = QzCommand::Console,
         .word = "CONSOLE",
         .name = L"Console",
         .commandFacts = NeedsArchive | Extracts | WholeArchive | NoPreview,
         .help = {.text = L"Extract files and write their contents to the screen.",
                  .flags = Command},
         .value = QzOptionValue::None,
         .on = command},
        {.id = QzCommand::Delete,
         .word = "DELETE",
         .name = L"Delete",
         .commandFacts = Modifies | NeedsArchive | Writes,
         .help = {.text = L"Delete files from a .zip file.",
                  .example = L"velborc -delete save.zip old.txt",
                  .flags = Command},
         .value = QzOptionValue::None,
         .on = command},
        {.id = QzCommand::Extract,
         .word = "EXTRACT",
         .name = L"Extract",
         .flags = Negatable,
         .commandFacts = NeedsArchive | Extracts | NoPreview,
         .help = {.text = L"Extract files from a .zip file.",
                  .example = L"velborc -extract save.zip",
                  .flags = Command | Configurable},
         .choices = kExtractModes,
         .store = QzOd::ExtractMode,
         .on = commandChoice,
         .off = resetStored},
        {.id = QzCommand::Fix,
         .word = "FIX",
         .name = L"Fix",
         .commandFacts = NeedsArchive,
         .help = {.text = L"Repair a damaged .zip file into a new one.", .flags = Command},
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             o.setCommand(c.row.id);
             // An empty fixOutput is how a -fix without a file name is told from one with a name;
             // the handler does not choose a name itself.
             o.fixOutput = c.value ? c.value : "";
             return 0;
         }},
        {.id = QzCommand::Help,
         .word = "HELP",
         .name = L"Help",
         .commandFacts = NoArchive,
         .help = {.text = L"Show help on commands and options.", .flags = Command},
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             o.setCommand(c.row.id);
             // Cleared first, so that a second -help without a word leaves 0 and does not keep the
             // topic of the first.
             o.helpId = 0;
             if (!c.value) return 0;
             uint32_t flags = 0;
             if (unsigned int const result = qzSearchOptionWord(c.value, o.helpId, flags)) {
                 // qzSearchOptionWord writes into helpId directly, so a failed search is followed
                 // by a reset and no half-found topic is left behind.
                 o.helpId = 0;
                 return result;
             }
             o.helpId = qzHelpTopic(o.helpId);
             return 0;
         }},
        {.id = QzCommand::ListCertificates,
         .word = "LISTCERTIFICATES",
         .name = L"ListCertificates",
         .flags = Verify,
         .commandFacts = NoArchive,
         .help = {.text = L"List the certificates of a certificate store.", .flags = Command},
         .choices = kCertStores,
         .absent = QzOptionDefault::CertStore,
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             o.setCommand(c.row.id);
             // The default is written before the word is looked up, so a refused word leaves the
             // default store selected and not one from an earlier use of the option.
             o.certStoreSelection = c.row.absent;
             uint32_t code = 0;
             if (unsigned int const result = choice(c, code)) return result;
             o.certStoreSelection = code;
             return 0;
         }},
        {.id = QzCommand::ListCryptAlgorithms,
         .word = "LISTCRYPTALGORITHMS",
         .name = L"ListCryptAlgorithms",
         .commandFacts = NoArchive,
         .help = {.text = L"List the encryption algorithms.", .flags = Command},
         .value = QzOptionValue::None,
         .on = command},
        {.id = QzCommand::ListHashAlgorithms,
         .word = "LISTHASHALGORITHMS",
         .name = L"ListHashAlgorithms",
         .commandFacts = NoArchive,
         .help = {.text = L"List the hash algorithms.", .flags = Command},
         .value = QzOptionValue::None,
         .on = command},
        {.id = QzCommand::ListSfxTypes,
         .word = "LISTSFXTYPES",
         .name = L"ListSfxTypes",
         .flags = SfxLibrary,
         .commandFacts = NoArchive,
         .help = {.text = L"List the self-extractor types.", .flags = Command},
         .value = QzOptionValue::None,
         .on = command},
        {.id = QzCommand::MachineInfo,
         .word = "MACHINEINFO",
         .name = L"MachineInfo",
         .commandFacts = NoArchive,
         .value = QzOptionValue::None,
         .on = command},
        {.id = QzCommand::MessageDigest,
         .word = "MESSAGEDIGEST",
         .name = L"MessageDigest",
         .commandFacts = NeedsArchive | WholeArchive | NoPreview,
         .help = {.text = L"Show message digests of the files in an archive.",
                  .values = L"A comma list; -word leaves that digest out. Without a value: all",
                  .example = L"velborc -messagedigest=sha256 save.zip",
                  .flags = Command},
         .choices = kDigests,
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             o.setCommand(c.row.id);
             if (!c.value) {
                 // Without a value the default set is assigned and replaces what earlier uses
                 // built up; a list, below, edits the set instead.
                 o.digests = QzOptionDefault::Digests;
                 return 0;
             }
             // Starts from the digests chosen so far, so order counts: none,sha256 takes out 63
             // and then puts in 8, which leaves SHA256 alone, while sha256,none leaves nothing of
             // the six. The set is worked on in 32 bits, as the table's codes are, and cut to 16
             // when it is kept.
             uint32_t set = o.digests;
             return qzForEachListItem(c.value, c.row.choices, [&](uint32_t code) {
                 if (code == 0)
                     set = QzOptionDefault::Digests;
                 else
                     qzAccumulateCode(set, code);
                 o.digests = static_cast<uint16_t>(set);
                 return 0u;
             });
         }},
        {.id = QzCommand::OpenSslCopyright,
         .word = "OPENSSLCOPYRIGHT",
         .name = L"OpenSSLCopyright",
         .commandFacts = NoArchive,
         .help = {.text = L"Show the copyright notice of the cryptographic library.",
                  .flags = Command},
         .value = QzOptionValue::None,
         .on = command},
        {.id = QzCommand::Print,
         .word = "PRINT",
         .name = L"Print",
         .commandFacts = NeedsArchive | Extracts | WholeArchive | NoPreview,
         .help = {.text = L"Extract files and send their contents to a printer.", .flags = Command},
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             o.setCommand(c.row.id);
             o.printName = c.value ? c.value : "PRN";
             return 0;
         }},
        {.id = QzCommand::Default,
         .word = "DEFAULT",
         .name = L"Default",
         .flags = Verify | PreParse | SfxLibrary,
         .commandFacts = NoArchive,
         .help = {.text = L"Restore the built-in default configuration.", .flags = Command},
         .value = QzOptionValue::None,
         .on = command},
        {.id = QzCommand::Test,
         .word = "TEST",
         .name = L"Test",
         .flags = Negatable,
         .commandFacts = NeedsArchive | Extracts | WholeArchive | NoPreview,
         .help = {.text = L"Test the integrity of the files in an archive.",
                  .example = L"velborc -test save.zip",
                  .flags = Command | Configurable},
         .choices = kExtractModes,
         .store = QzOd::ExtractMode,
         .on = commandChoice,
         .off = resetStored},
        {.id = QzCommand::Version,
         .word = "VERSION",
         .name = L"Version",
         .commandFacts = NoArchive,
         .help = {.text = L"Show the version of the program.", .flags = Command},
         .choices = kVersionParts,
         .absent = 0,
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             o.setCommand(c.row.id);
             // Reset before the lookup, so a refused word leaves 0, the code of MAJOR, and not the
             // part an earlier -version asked for.
             o.version = 0;
             uint32_t code = 0;
             if (unsigned int const result = choice(c, code)) return result;
             o.version = static_cast<uint8_t>(code);
             return 0;
         }},
        {.id = QzCommand::View,
         .word = "VIEW",
         .name = L"View",
         .flags = Negatable,
         .commandFacts = NeedsArchive | WholeArchive | NoPreview,
         .help = {.text = L"List the contents of a .zip file.",
                  .example = L"velborc -view=details save.zip",
                  .flags = Command | Configurable},
         .choices = kViewModes,
         .store = QzOd::ViewStyle,
         .on = commandChoice,
         .off = resetStored},

        // The commands a run gets from its options, without words of their own.
        {.id = QzCommand::Comment, .commandFacts = Modifies | NeedsArchive | Writes | WholeArchive},
        {.id = QzCommand::Encode, .commandFacts = Writes},
        {.id = QzCommand::Upload},
        {.id = QzCommand::Header,
         .commandFacts = Modifies | NeedsArchive | Writes | WholeArchive | NoPreview},
        {.id = QzCommand::Mail},
        {.id = QzCommand::Sfx, .commandFacts = NeedsArchive | Writes | WholeArchive | NoPreview},
        {.id = QzCommand::Sign,
         .commandFacts = Modifies | NeedsArchive | Writes | WholeArchive | NoPreview},

        // ---- Retired: no longer supported, or deprecated for another option ----
        {.id = QzOpt::Authenticity,
         .word = "AUTHENTICITY",
         .name = L"Authenticity",
         .help = {.text = L"This option is no longer available. Please use digital signatures, "
                          L"through the CERTIFICATES and SIGN options instead.",
                  .flags = Hidden},
         .on = noLongerSupported},
        {.id = QzOpt::Decode, .word = "DECODE", .name = L"Decode", .on = noLongerSupported},
        {.id = QzOpt::Volume,
         .word = "VOLUME",
         .name = L"Volume",
         .flags = Negatable,
         .help = {.text = L"This option is no longer available.", .flags = Hidden},
         .on = noLongerSupported,
         .off = noLongerSupported},
        {.id = QzOpt::NoSmartCard,
         .word = "NOSMARTCARD",
         .name = L"NoSmartCard",
         .flags = Negatable,
         .help = {.text = L"Do not use smart cards.", .flags = Hidden | Configurable},
         .value = QzOptionValue::None,
         .store = QzOd::SmartCard,
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             // The option says no but its store entry says yes, QzOd::SmartCard, so it writes 0
             // and cannot use storeOne. The deprecation notice is printed here because
             // processOption prints it just for rows that name a replacement, and this option has
             // none: it still works.
             printDeprecated(c.id);
             o.data().setInt32(c.row.store, 0);
             return 0;
         },
         .off = resetStored},
        {.id = QzOpt::NoZipExtension,
         .word = "NOZIPEXTENSION",
         .name = L"NoZIPExtension",
         .flags = Negatable,
         .helpOf = QzOpt::NoArchiveExtension,
         .replacedBy = QzOpt::NoArchiveExtension},
        {.id = QzOpt::Wipe,
         .word = "WIPE",
         .name = L"Wipe",
         .flags = Negatable,
         .replacedBy = QzOpt::Shred},
        {.id = QzOpt::ZipDate,
         .word = "ZIPDATE",
         .name = L"ZIPDate",
         .flags = Negatable,
         .helpOf = QzOpt::ArchiveDate,
         .replacedBy = QzOpt::ArchiveDate},

        // ---- Run control and console ----
        {.id = QzOpt::Compat204,
         .word = "204",
         .name = L"204",
         .flags = Negatable,
         .help = {.text = L"Create archives that older ZIP tools can read: no ZIP64, at most "
                          L"16,383 files and 2 GB a file.",
                  .flags = Configurable},
         .value = QzOptionValue::None,
         .store = QzOd::Compat204,
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             // A policy lock wins over the option. compat204Conflicts is asked when some lock bit
             // is set, and on a conflict the run is warned and goes on with the store unchanged.
             // The 0 still lets processOption mark the option as specified, so that mark is no
             // proof that the setting was stored.
             if (o.lockBits != 0 && o.compat204Conflicts()) {
                 reportWarning(QzMsg::WarnPolicyConflict, c.row.name, true);
                 return 0;
             }
             o.data().setInt32(c.row.store, 1);
             return 0;
         },
         .off = resetStored},
        {.id = QzOpt::AlgStream,
         .word = "ALGSTREAM",
         .name = L"AlgStream",
         .value = QzOptionValue::None,
         .on = [](ZipOptions& o, Call const&) -> unsigned int {
             o.setFlag(QzRunFlag::AlgStream, true);
             return 0;
         }},
        {.id = QzOpt::AltConfig,
         .word = "ALTCONFIG",
         .name = L"AltConfig",
         .flags = PreParse,
         .help = {.text =
                      L"Read the configuration from the given file instead of the default one."},
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             // A missing file name is refused here and not by QzOptionValue::Required, so the
             // message can speak of the configuration file and not of a missing value. printBanner
             // comes first so that the error stands below the banner.
             if (!c.value) {
                 printBanner();
                 reportError(QzMsg::AltConfigUnreadable, L"<no file specified>", QzReport::Fatal);
                 return QzMsg::AltConfigUnreadable;
             }
             // load takes no file name, so altConfig has to be set before the call for the new
             // file to be the one it reads. The row is not a first-pass one, so processOption has
             // called data() by now and the load comes after that.
             o.altConfig = c.value;
             if (!o.load(3, false)) {
                 printBanner();
                 // A file that is there but does not parse is told as such,
                 // not as one that could not be opened.
                 CLIOptionData const* data = o.dataOrNull();
                 // dataOrNull can answer null, and loadError can be empty; in both cases the plain
                 // message with the file name is used. When there is a parse error the text
                 // becomes the file name, a colon and the reason.
                 if (data && !data->loadError.isEmpty()) {
                     QzString why(c.value, QZ_COUNT_ALL, QZ_CP_LOCALE);
                     why.append(L": ");
                     why.append(data->loadError.c_str());
                     reportErrorAs(QzMsg::AltConfigUnreadable, L"AltConfig file not taken: %1!s!",
                                   why.c_str(), QzReport::Fatal);
                 } else {
                     reportError(QzMsg::AltConfigUnreadable, c.value, QzReport::Fatal);
                 }
                 // The two messages share one code, so a caller that acts on the code cannot tell
                 // a missing file from one that did not parse.
                 return QzMsg::AltConfigUnreadable;
             }
             return 0;
         }},
        {.id = QzOpt::Elapsed,
         .word = "ELAPSED",
         .name = L"Elapsed",
         .help = {.text = L"Show the time the command took.", .flags = Hidden | Configurable},
         .value = QzOptionValue::None,
         .on = [](ZipOptions& o, Call const&) -> unsigned int {
             o.setFlag(QzRunFlag::Elapsed, true);
             return 0;
         }},
        {.id = QzOpt::Error,
         .word = "ERROR",
         .name = L"Error",
         .flags = Negatable | PreParse,
         .help = {.text = L"Treat the listed warnings, or every warning, as errors.",
                  .values = L"Without a value: every warning",
                  .flags = Configurable,
                  .form = kWarningListForm},
         .choices = kWarningWords,
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             return o.takeWarnings(c, QzWarnSet::Error);
         },
         .off = [](ZipOptions& o, Call const&) -> unsigned int {
             // Empties the whole set: a value written after the negated option is not looked at,
             // so single numbers cannot be taken back this way.
             o.clearWarnings(QzWarnSet::Error);
             return 0;
         }},
        {.id = QzOpt::Warning,
         .word = "WARNING",
         .name = L"Warning",
         .flags = Negatable | PreParse,
         .help = {.text = L"Pause after the listed warnings, or every warning.",
                  .values = L"Without a value: every warning",
                  .flags = Configurable,
                  .form = kWarningListForm},
         .choices = kWarningWords,
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             return o.takeWarnings(c, QzWarnSet::Prompt);
         },
         .off = [](ZipOptions& o, Call const&) -> unsigned int {
             o.clearWarnings(QzWarnSet::Prompt);
             return 0;
         }},
        {.id = QzOpt::Filter, .name = L"Filter", .value = QzOptionValue::None, .on = nothing},
        {.id = QzOpt::JobId,
         .word = "JOBID",
         .name = L"JobID",
         .flags = PreParse,
         .help = {.text = L"A job identifier written in front of every log record."},
         .value = QzOptionValue::Required,
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             o.job = c.value;
             // A value in double quotes loses them: "night" becomes night. The first quote is
             // skipped by starting one character later, the last by pop_back. A value that is one
             // quote alone leaves an empty string, which is why empty is tested before pop_back.
             if (c.value[0] == '"') {
                 o.job = c.value + 1;
                 if (!o.job.empty()) o.job.pop_back();
             }
             o.settings.jobId = o.job;
             return 0;
         }},
        {.id = QzOpt::ListChar,
         .word = "LISTCHAR",
         .name = L"ListChar",
         .flags = Negatable | PreParse,
         .help = {.text = L"The character that marks a list file on the command line.",
                  .flags = Configurable},
         .value = QzOptionValue::Required,
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             // One character is taken: a longer value is refused, and so is the double quote.
             // MissingSubOption is the code for both, the one processOption uses for a value that
             // is not there at all.
             if (c.value[1] || c.value[0] == '"') return QzMsg::MissingSubOption;
             // The character goes to two places: listCharacter is what fromListFile compares with,
             // and slot 0 of the store holds the wide form. The off handler has to set both back
             // to @ for them to stay in step.
             o.listCharacter = c.value[0];
             o.data().setChar(kListCharSlot, static_cast<wchar_t>(c.value[0]));
             return 0;
         },
         .off = [](ZipOptions& o, Call const&) -> unsigned int {
             o.listCharacter = '@';
             o.data().setChar(kListCharSlot, L'@');
             return 0;
         }},
        {.id = QzOpt::OptionChar,
         .word = "OPTIONCHAR",
         .name = L"OptionChar",
         .flags = Negatable | PreParse,
         .help = {.text = L"The character that starts an option.", .flags = Configurable},
         .value = QzOptionValue::Required,
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             if (c.value[1] || c.value[0] == '"') return QzMsg::MissingSubOption;
             o.optionCharacter = c.value[0];
             o.data().setChar(kOptionCharSlot, static_cast<wchar_t>(c.value[0]));
             return 0;
         },
         .off = [](ZipOptions& o, Call const&) -> unsigned int {
             // Negating writes - into both places outright and does not reset the slot to a
             // default status, so the store then holds an explicit character.
             o.optionCharacter = '-';
             o.data().setChar(kOptionCharSlot, L'-');
             return 0;
         }},
        {.id = QzOpt::Locale,
         .word = "LOCALE",
         .name = L"Locale",
         .flags = Negatable | PreParse,
         .help = {.text = L"Format dates, times and numbers by the locale.", .flags = Configurable},
         .choices = kLocaleWords,
         .absent = 1,
         .store = QzOd::Locale,
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             uint32_t code = 0;
             if (unsigned int const result = choice(c, code)) return result;
             o.setFlag(QzRunFlag::Locale, code == 1);
             o.data().setInt32(c.row.store, code);
             return 0;
         },
         .off = [](ZipOptions& o, Call const& c) -> unsigned int {
             // The negated form does not switch the locale off: it writes true and 1 and so equals
             // -locale=enable. -locale=disable is the way to turn it off.
             o.setFlag(QzRunFlag::Locale, true);
             o.data().setInt32(c.row.store, 1);
             return 0;
         }},
        {.id = QzOpt::More,
         .word = "MORE",
         .name = L"More",
         .flags = Negatable,
         .help = {.text = L"Pause after one full screen of output and prompt to continue.",
                  .values = L"The number of rows of information you want to define as a "
                            L"screen\n\ndefault - one full screen of information\n\nnumber - value "
                            L"must be between 5 and 500 inclusive",
                  .example = L"velborc -view -more=22 save.zip",
                  .flags = Configurable},
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             if (c.value) {
                 uint64_t lines = 0;
                 // Both ends of the range are kept here: 500 is the parser's limit and 5 is tested
                 // after it. 22 passes, 4 and 501 give UnknownSubOption, and so does text that is
                 // no number. The length goes to the printer; the stored QzOd::PageLength is not
                 // changed.
                 if (!qzParseNumber(c.value, kMostPageLines, lines, true) ||
                     lines < kLeastPageLines)
                     return QzMsg::UnknownSubOption;
                 printSetMore(true, static_cast<int>(lines));
                 return 0;
             }
             uint32_t lines = 0;
             // Without a value the stored page length is used. lines starts at 0, so no entry and
             // a stored 0 both lead to printResetMore, which gets no length; another number is
             // passed on without the range test above.
             o.data().getInt32(QzOd::PageLength, &lines);
             if (lines == 0)
                 printResetMore(true);
             else
                 printSetMore(true, static_cast<int>(lines));
             return 0;
         },
         .off = [](ZipOptions&, Call const&) -> unsigned int {
             printSetMore(false, 0);
             return 0;
         }},
        {.id = QzOpt::MultiThread,
         .word = "MT",
         .name = L"MT",
         .flags = Negatable,
         .help = {.text = L"Compress with several threads."},
         .on = [](ZipOptions& o, Call const& c) -> unsigned int { return o.takeThreads(c.value); },
         .off = [](ZipOptions& o, Call const&) -> unsigned int {
             // threads goes back to the number of processors and not to 1, so the flag has to be
             // read with the count: the count alone does not say that several threads are wanted.
             o.setFlag(QzRunFlag::MultiThread, false);
             o.threads = static_cast<uint32_t>(qzGetCPUCount());
             return 0;
         }},
        {.id = QzOpt::Preview,
         .word = "PREVIEW",
         .name = L"Preview",
         .help = {.text = L"Show what the command would do without doing it."},
         .value = QzOptionValue::None,
         .on = [](ZipOptions& o, Call const&) -> unsigned int {
             o.setFlag(QzRunFlag::Preview, true);
             return 0;
         }},
        {.id = QzOpt::Priority,
         .word = "PRIORITY",
         .name = L"Priority",
         .flags = Negatable,
         .help = {.text = L"Run at a lower scheduling priority.", .flags = Configurable},
         .store = QzOd::Priority,
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             if (!c.value) return 0;
             uint64_t priority = 0;
             // The parser's limit of 39 keeps the number small, so the cast to 32 bits below
             // cannot cut it. 40 gives UnknownSubOption and the store keeps its old number.
             if (!qzParseNumber(c.value, kLowestPriority, priority, true))
                 return QzMsg::UnknownSubOption;
             o.data().setInt32(c.row.store, static_cast<uint32_t>(priority));
             return 0;
         },
         .off = resetStored},
        {.id = QzOpt::Silent,
         .word = "SILENT",
         .name = L"Silent",
         .flags = Negatable | PreParse,
         .help =
             {.text = L"Suppress screen output while compressing or extracting files.",
              .values =
                  L"all (default) - Disable all input and output\n\nbanner - Disable printing the "
                  L"banner information\n\ncopy - Disable copy notification messages\n\nerror - "
                  L"Disable printing error and warning messages\n\nfileheader - Disable printing "
                  L"file headers with the -console command\n\ninput - Disables all prompts for "
                  L"input. If VELBOR requires user input and this was specified, an error will be "
                  L"given\n\nnone - Enables all output and input.\n\nnormal - Disables all normal "
                  L"(non-error and non-warning) output\n\noutput - Disables all output\n\nprogress "
                  L"- Disable percentage complete update notifications",
              .example = L"velborc -add -silent save.zip *.doc",
              .flags = Configurable,
              .valuesNameWords = true},
         .choices = kSilentWords,
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             // mask is a reference into the console settings, so a change takes effect at once and
             // is not held back until the whole list has been read.
             uint32_t& mask = o.settings.displayMask;
             if (!c.value) {
                 mask = 0;
                 return 0;
             }
             return qzForEachListItem(c.value, c.row.choices, [&](uint32_t code) {
                 // Code 0 cannot be added or taken out as bits, so ALL gets its own branch. The
                 // words work from left to right: all,-error clears the mask and then sets 512,
                 // which leaves the error messages on.
                 if (code == 0)
                     mask = 0;
                 else
                     qzAccumulateCode(mask, code);
                 return 0u;
             });
         },
         .off = [](ZipOptions& o, Call const&) -> unsigned int {
             o.settings.displayMask = QzDisplay::Default;
             return 0;
         }},
        {.id = QzOpt::Stream,
         .word = "STREAM",
         .name = L"Stream",
         .flags = Negatable,
         .help = {.text = L"Read or write the archive as a stream.", .flags = Configurable},
         .value = QzOptionValue::None,
         .store = QzOd::Stream,
         .on = storeOne,
         .off = resetStored},
        {.id = QzOpt::Temp,
         .word = "TEMP",
         .name = L"Temp",
         .flags = Negatable,
         .help = {.text = L"The folder for temporary files.", .flags = Configurable},
         .store = QzOd::Temp,
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             QzString folder;
             if (c.value) folder = c.value;
             // -temp without a value does the same as the negated option: both store null. The
             // test is on c.value and not on folder, so that a missing value reaches the store as
             // null and not as an empty text.
             o.data().setString(c.row.store, c.value ? folder.c_str() : nullptr);
             return 0;
         },
         .off = [](ZipOptions& o, Call const& c) -> unsigned int {
             o.data().setString(c.row.store, nullptr);
             return 0;
         }},
        {.id = QzOpt::Timeout,
         .word = "TIMEOUT",
         .name = L"Timeout",
         .flags = Negatable,
         .help = {.text = L"Seconds to wait for data on a stream.", .flags = Configurable},
         .store = QzOd::Timeout,
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             // No value means back to the default, exactly as the negated form does, and not a
             // timeout of 0; -timeout=0 stores a real 0.
             if (!c.value) return resetStored(o, c);
             uint64_t seconds = 0;
             // The limit is the largest 32-bit number, so the cast that follows keeps the value:
             // 4294967295 is stored, 4294967296 is refused.
             if (!qzParseNumber(c.value, UINT32_MAX, seconds, true)) return QzMsg::UnknownSubOption;
             o.data().setInt32(c.row.store, static_cast<uint32_t>(seconds));
             return 0;
         },
         .off = resetStored},

        // ---- File selection and disposal ----
        {.id = QzOpt::After,
         .word = "AFTER",
         .name = L"After",
         .flags = Negatable,
         .help = {.text = L"Select only files dated on or after the given date.",
                  .values = kDateValues,
                  .example = L"velborc -add -after=01312021 save.zip *.log",
                  .flags = Configurable,
                  .form = kDateForm},
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             // The whole call is passed, not just the value, and a missing value is let through,
             // since it means a date too (midnight of today). true asks for the lower bound;
             // false, in the Before row, asks for the upper one, so the two options together make
             // a span.
             return o.selection().takeDate(c, true);
         },
         .off = [](ZipOptions& o, Call const&) -> unsigned int {
             // An empty date takes the bound off the filter. That alone is not enough:
             // negateCriterion also records that the bound was negated, so that one from a saved
             // profile does not come back later.
             o.filter->setMinDate(QzDate(), Qz_DATE_MODIFY);
             // The usage word has a group of bits for each kind of date test, and the shift moves
             // the modification bit into the group of the minimum date. -before uses the same bit
             // with MaximumDateShift, so negating one of the two leaves the other's bit alone.
             o.selection().negateCriterion(Qz_DATE_MODIFY << QzFilterUsage::MinimumDateShift);
             return 0;
         }},
        {.id = QzOpt::Before,
         .word = "BEFORE",
         .name = L"Before",
         .flags = Negatable,
         .help = {.text = L"Select only files dated before the given date.",
                  .values = kDateValues,
                  .example = L"velborc -add -before=013121 save.zip *.log",
                  .flags = Configurable,
                  .form = kDateForm},
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             return o.selection().takeDate(c, false);
         },
         .off = [](ZipOptions& o, Call const&) -> unsigned int {
             o.filter->setMaxDate(QzDate(), Qz_DATE_MODIFY);
             o.selection().negateCriterion(Qz_DATE_MODIFY << QzFilterUsage::MaximumDateShift);
             return 0;
         }},
        {.id = QzOpt::Newer,
         .word = "NEWER",
         .name = L"Newer",
         .flags = Negatable,
         .help = {.text = L"Select only files newer than the given age.",
                  .example = L"velborc -add -newer=12h save.zip *.log",
                  .flags = Configurable,
                  .form = kAgeForm},
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             return o.selection().takeAge(c.value, true);
         },
         .off = [](ZipOptions& o, Call const&) -> unsigned int {
             // Unlike -after, the negated form changes nothing in the filter here and relies on
             // the recorded criterion. NewerThanShift keeps its bit apart from the date bounds, so
             // a given -after is not negated with it.
             o.selection().negateCriterion(Qz_DATE_MODIFY << QzFilterUsage::NewerThanShift);
             return 0;
         }},
        {.id = QzOpt::Older,
         .word = "OLDER",
         .name = L"Older",
         .flags = Negatable,
         .help = {.text = L"Select only files older than the given age.",
                  .flags = Configurable,
                  .form = kAgeForm},
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             return o.selection().takeAge(c.value, false);
         },
         .off = [](ZipOptions& o, Call const&) -> unsigned int {
             o.selection().negateCriterion(Qz_DATE_MODIFY << QzFilterUsage::OlderThanShift);
             return 0;
         }},
        {.id = QzOpt::Larger,
         .word = "LARGER",
         .name = L"Larger",
         .flags = Negatable,
         .help = {.text = L"Select only files larger than the given size.",
                  .example = L"velborc -add -larger=10M save.zip *",
                  .flags = Configurable,
                  .form = kSizeForm},
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             return o.selection().takeSize(c.value, true);
         },
         .off = [](ZipOptions& o, Call const&) -> unsigned int {
             // 0 is the lowest size there is, so no bound is left. The negated bit is set directly
             // here, without negateCriterion, as a size has no kind of date to shift.
             o.filter->setMinSize(0);
             o.negatedCriteria |= QzFilterUsage::MinimumSize;
             return 0;
         }},
        {.id = QzOpt::Smaller,
         .word = "SMALLER",
         .name = L"Smaller",
         .flags = Negatable,
         .help = {.text = L"Select only files smaller than the given size.",
                  .flags = Configurable,
                  .form = kSizeForm},
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             return o.selection().takeSize(c.value, false);
         },
         .off = [](ZipOptions& o, Call const&) -> unsigned int {
             // The complement of 0 in 64 bits is 18446744073709551615, the largest size that can
             // be written, so it stands for no upper bound.
             o.filter->setMaxSize(~uint64_t{0});
             o.negatedCriteria |= QzFilterUsage::MaximumSize;
             return 0;
         }},
        {.id = QzOpt::Exclude,
         .word = "EXCLUDE",
         .name = L"Exclude",
         .flags = Negatable,
         .help = {.text = L"Leave out files that match the given patterns.", .flags = Configurable},
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             if (!c.value) return 0;
             if (fromListFile(o, c)) return 0;
             QzString pattern;
             pattern = c.value;
             // Patterns add up: a second -exclude does not replace the first. They go into the
             // filter at once, whereas -include collects its patterns in includeSpecs.
             o.filter->addExcludePattern(pattern.c_str());
             return 0;
         },
         .off = [](ZipOptions& o, Call const&) -> unsigned int {
             // Three things have to go together: the patterns in the filter, those remembered in
             // excludePatterns from an include list, and the saved ones, which the negated bit
             // keeps out.
             o.filter->setExcludePattern(nullptr);
             o.excludePatterns.clear();
             o.negatedCriteria |= QzFilterUsage::ExcludePatterns;
             return 0;
         },
         .listLine = [](ZipOptions& o, QzOptionRow const&,
                        std::string const& line) -> unsigned int {
             QzString value;
             value = line.c_str();
             if (o.filter && !value.isEmpty()) o.filter->addExcludePattern(value.c_str());
             return 0;
         }},
        {.id = QzOpt::Include,
         .word = "INCLUDE",
         .name = L"Include",
         .flags = Negatable,
         .help = {.text = L"Add only files that match the given patterns.", .flags = Configurable},
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             if (!c.value) return 0;
             if (fromListFile(o, c)) return 0;
             // The patterns are widened and collected in the order given; the filter is not
             // touched here. Several -include options add up.
             o.includeSpecs.push_back(qzfs::wide(c.value));
             return 0;
         },
         .off = [](ZipOptions& o, Call const&) -> unsigned int {
             // Recorded as negated, as the other criteria are: no saved
             // include pattern comes back through a profile's filter.
             o.includeSpecs.clear();
             o.negatedCriteria |= QzFilterUsage::IncludePatterns;
             return 0;
         },
         .listLine = [](ZipOptions& o, QzOptionRow const&,
                        std::string const& line) -> unsigned int {
             // A line "Exclude=pattern" of an include list excludes.
             QzString value;
             // rfind with position 0 finds the text just at the start of the line, which makes
             // this a starts-with test. It is exact in case: Exclude=*.tmp gives the exclusion
             // *.tmp, while exclude=*.tmp is taken as an include pattern with that whole text.
             if (line.rfind(kExcludeLine, 0) == 0) {
                 value = line.c_str() + std::strlen(kExcludeLine);
                 if (o.filter && !value.isEmpty()) o.filter->addExcludePattern(value.c_str());
                 o.excludePatterns.push_back(value);
             } else {
                 value = qzfs::wide(line);
                 o.includeSpecs.push_back(value);
             }
             return 0;
         }},
        {.id = QzOpt::ListFile,
         .word = "LISTFILE",
         .name = L"ListFile",
         .help = {.text = L"Write the names of the processed files to a list file.",
                  .flags = BothLists},
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             if (!c.value) {
                 reportError(QzMsg::ListFileUnreadable, L"<no file specified>", QzReport::Fatal);
                 return QzMsg::ListFileUnreadable;
             }
             o.listFile = c.value;
             o.settings.listFileGiven = true;
             return 0;
         }},
        {.id = QzOpt::FileType,
         .word = "FILETYPE",
         .name = L"FileType",
         .flags = Negatable,
         .help = {.text = L"Select files by their type: regular files, folders, links and others.",
                  .flags = Configurable},
         .choices = kFileTypes,
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             if (!c.value) return 0;
             // The words edit o.fileTypes in place, so they start from the kinds already chosen:
             // with 128 set, +slink makes 1152, while slink,-regular leaves 1024. There is no
             // store entry, and a missing value leaves the set as it is.
             return qzAccumulateList(c.value, c.row.choices, o.fileTypes);
         },
         .off = [](ZipOptions& o, Call const&) -> unsigned int {
             o.fileTypes = QZ_FILTER_TYPE_FILE;
             return 0;
         }},
        {.id = QzOpt::Links,
         .word = "LINKS",
         .name = L"Links",
         .flags = Negatable,
         .help = {.text = L"Store what symbolic links point to, not the links (links are "
                          L"selected with -filetype=+slink).",
                  .flags = Configurable},
         .choices = kLinks,
         .store = QzOd::GeneralFlags,
         .on = accumulateStored,
         .off = resetStored},
        {.id = QzOpt::Recurse,
         .word = "RECURSE",
         .name = L"Recurse",
         .flags = Negatable,
         .help = {.text = L"Include the files of subfolders.", .flags = Configurable},
         .value = QzOptionValue::None,
         .on = [](ZipOptions& o, Call const&) -> unsigned int {
             // Two store entries hold this one choice and must change together; the off handler
             // resets the same two.
             o.data().setInt32(QzOd::Recurse, 1);
             o.data().setInt32(QzOd::Recurse2, 1);
             return 0;
         },
         .off = [](ZipOptions& o, Call const&) -> unsigned int {
             reset(o, QzOd::Recurse);
             reset(o, QzOd::Recurse2);
             return 0;
         }},
        {.id = QzOpt::Directories,
         .word = "DIRECTORIES",
         .name = L"Directories",
         .flags = Negatable,
         .help = {.text = L"Control how folder names are stored and restored.",
                  .flags = Configurable},
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             // A shorthand for -path and -recurse together. It goes through processOption and not
             // straight to their handlers, so the two options are also marked as specified and
             // keep their own checks. The value is meant for -path; -recurse takes none, and
             // processOption hands it a null one. When -path refuses the word, -recurse is not
             // switched on.
             if (unsigned int const result =
                     o.processOption(QzOpt::Path, c.text, c.value, c.record, c.report))
                 return result;
             return o.processOption(QzOpt::Recurse, c.text, c.value, c.record, c.report);
         },
         .off = [](ZipOptions& o, Call const& c) -> unsigned int {
             // Adding QzOpt::Negated to an id gives its negated form. The results are dropped, as
             // the off handlers of both rows answer 0.
             o.processOption(QzOpt::Path + QzOpt::Negated, c.text, c.value, c.record, c.report);
             o.processOption(QzOpt::Recurse + QzOpt::Negated, c.text, c.value, c.record, c.report);
             return 0;
         }},
        {.id = QzOpt::Path,
         .word = "PATH",
         .name = L"Path",
         .flags = Negatable,
         .help = {.text = L"Choose how much of each file's path is stored with it.",
                  .example = L"velborc -add -recurse -path=current save.zip \"src/*\"",
                  .flags = Configurable},
         .choices = kPathModes,
         .absent = 1,
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             uint32_t code = 0;
             if (unsigned int const result = choice(c, code)) return result;
             // Kept in pathStorage, without a store entry. The code is assigned after the lookup
             // has succeeded, so an unknown word leaves the earlier choice.
             o.pathStorage = code;
             return 0;
         },
         .off = [](ZipOptions& o, Call const&) -> unsigned int {
             // 0 is the code of NONE: negating -path keeps the file's name alone and does not go
             // back to the path that a plain -path stores.
             o.pathStorage = 0;
             return 0;
         }},
        {.id = QzOpt::Move,
         .word = "MOVE",
         .name = L"Move",
         .flags = Negatable,
         .help = {.text = L"Delete the source files once they are in the archive."},
         .value = QzOptionValue::None,
         .store = QzOd::Move,
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             // Under a policy lock the option changes nothing. The warning comes when the move
             // flag is off, which is when the user asks for something other than what will happen;
             // with the flag already set, option and policy agree.
             if (o.lockBits & QzPolicyLock::Move) {
                 if (!o.flag(QzRunFlag::Move))
                     reportWarning(QzMsg::WarnPolicyConflict, c.row.name, true);
                 return 0;
             }
             o.setFlag(QzRunFlag::Move, true);
             o.data().setInt32(c.row.store, 1);
             return 0;
         },
         .off = [](ZipOptions& o, Call const& c) -> unsigned int {
             if (o.lockBits & QzPolicyLock::Move) return 0;
             o.setFlag(QzRunFlag::Move, false);
             return resetStored(o, c);
         }},
        {.id = QzOpt::Shred,
         .word = "SHRED",
         .name = L"Shred",
         .flags = Negatable,
         .help = {.text = L"Wipe the source files after a move.", .flags = Configurable},
         .choices = kWipeModes,
         .absent = 2,
         .store = QzOd::FileWipe,
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             uint32_t code = 0;
             // The word is checked before the lock, so a misspelt one is refused even when the
             // policy would have kept it from taking effect.
             if (unsigned int const result = choice(c, code)) return result;
             if (o.lockBits & QzPolicyLock::Wipe) {
                 // current starts at 0, the code of NONE, so an empty entry counts as no wiping.
                 // The warning is given when the asked code differs: with 3 locked in,
                 // -shred=dod5220 passes quietly and a plain -shred, code 2, is warned about. The
                 // stored code stays in either case.
                 uint32_t current = 0;
                 o.data().getInt32(c.row.store, &current);
                 if (current != code) reportWarning(QzMsg::WarnPolicyConflict, c.row.name, true);
                 return 0;
             }
             o.data().setInt32(c.row.store, code);
             return 0;
         },
         .off = [](ZipOptions& o, Call const& c) -> unsigned int {
             if (!(o.lockBits & QzPolicyLock::Wipe)) reset(o, c.row.store);
             return 0;
         }},

        // ---- Archive settings ----
        {.id = QzOpt::ArchiveEach,
         .word = "ARCHIVEEACH",
         .name = L"ArchiveEach",
         .flags = Verify | PreParse,
         .help = {.text = L"Make one archive for each input file, optionally in the given folder.",
                  .values = L"Each archive takes its input's name and the extension of its type "
                            L"(-archivetype); the folder is made when it is missing, and with "
                            L"-substitution its name may hold the date and job fields. Without "
                            L"a value: each archive beside its input",
                  .example = L"velborc -add -archiveeach=/backup/{yyyy}{mm}{dd} -substitution "
                             L"\"logs/*\"",
                  .form = L"A folder"},
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             o.setFlag(QzRunFlag::ArchiveEach, true);
             // With one archive for each input there is no single archive name, so a name already
             // taken as the archive's is really an input. If a.txt had been read as the archive
             // name before this option, it joins fileSpecs here and archiveName is emptied; when
             // no name has been read yet, the step is skipped.
             if (!o.archiveName.isEmpty()) {
                 o.fileSpecs.push_back(o.archiveName);
                 o.archiveName = QzString();
             }
             if (c.value) o.setArchiveEachDestination(c.value);
             return 0;
         }},
        {.id = QzOpt::ArchiveType,
         .word = "ARCHIVETYPE",
         .name = L"ArchiveType",
         .flags = Negatable | FirstPass,
         .help = {.text = L"Choose the format of the archive to create or to read."},
         .choices = kArchiveTypes,
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             if (!c.value) return 0;
             uint32_t code = 0;
             // The row runs in the first pass, before the option store exists, so the handler
             // keeps to o.type and away from data(). An unknown word leaves o.type alone. A packed
             // tar has a code of its own: tgz is 772, which is 3 * 256 + 4, gzip's code above
             // tar's, and tbz is 1 * 256 + 4 = 260.
             if (unsigned int const result = qzSearchChoice(c.value, c.row.choices, code))
                 return result;
             o.type = code;
             return 0;
         }},
        {.id = QzOpt::ArchiveDate,
         .word = "ARCHIVEDATE",
         .name = L"ArchiveDate",
         .flags = Negatable,
         .help = {.text = L"Set the date of the archive file after it is written.",
                  .flags = Configurable},
         .choices = kArchiveDates,
         .store = QzOd::ArchiveDate,
         .on = storeChoice,
         .off = resetStored},
        {.id = QzOpt::Comment,
         .word = "COMMENT",
         .name = L"Comment",
         .flags = Negatable,
         .help = {.text = L"Add or change the comment of the archive or of its files.",
                  .flags = BothLists | Configurable},
         .choices = kCommentModes,
         .absent = 1,
         .store = QzOd::CommentMode,
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             uint32_t code = 0;
             if (unsigned int const result = choice(c, code)) return result;
             // Goes through setCommentMode and not storeChoice, so that the on and off handlers
             // change the mode in one place; the row's store id is not read here.
             o.setCommentMode(code);
             return 0;
         },
         .off = [](ZipOptions& o, Call const&) -> unsigned int {
             o.setCommentMode(0);
             return 0;
         }},
        {.id = QzOpt::Header,
         .word = "HEADER",
         .name = L"Header",
         .flags = Negatable,
         .help = {.text = L"Add or change the comment of the archive.",
                  .values = L"text - the comment\n\n"
                            L"@file - the comment read from that file (at most 16 KB; the list "
                            L"character, @ unless -listchar names another)\n\n"
                            L"Without a value the comment is asked for (\"Header? \")",
                  .example = L"velborc -add -header=\"Nightly backup\" save.zip *.doc",
                  .flags = BothLists | Configurable},
         .on = [](ZipOptions& o, Call const& c) -> unsigned int { return o.takeHeader(c.value); },
         .off = [](ZipOptions& o, Call const&) -> unsigned int {
             // Takes back the three traces of the option: the flag, the text of this run and the
             // stored text. Leaving the stored one would let it outlast the negation.
             o.setFlag(QzRunFlag::Header, false);
             o.header = QzString();
             reset(o, QzOd::HeaderText);
             return 0;
         }},
        {.id = QzOpt::Embedded,
         .word = "EMBEDDED",
         .name = L"Embedded",
         .flags = Negatable,
         .help = {.text = L"Process archives found inside the archive.",
                  .values = L"A comma list of archive types: arj, binhex, bz2, gzip, lzh, rar, "
                            L"tar, uue, xxe, z, zip or all\n\n"
                            L"type - an archive of this type that holds a single archive is "
                            L"processed as that inner archive, without asking\n\n"
                            L"-type - an archive of this type is taken as it is, without asking; "
                            L"none for every type\n\n"
                            L"Without the option, the question is asked; a script gives its "
                            L"answer with one of these forms",
                  .example = L"velborc -extract -embedded=zip,-gzip save.zip",
                  .flags = Configurable},
         .on = [](ZipOptions& o, Call const& c) -> unsigned int { return o.takeEmbedded(c.value); },
         .off = [](ZipOptions& o, Call const&) -> unsigned int {
             // The flag, the stored switch and the archive types are cleared together, so no type
             // keeps an answer given earlier by -embedded.
             o.setFlag(QzRunFlag::Embedded, false);
             o.data().setInt32(QzOd::Embedded, 0);
             o.data().setEmbedArchiveTypes(0, 0);
             return 0;
         }},
        {.id = QzOpt::Encode,
         .word = "ENCODE",
         .name = L"Encode",
         .flags = Negatable,
         .help = {.text = L"Encode the archive as text for mail (uuencode or xxencode).",
                  .flags = BothLists | Configurable},
         .choices = kEncodings,
         .store = QzOd::EncodeType,
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             CLIOptionData& store = o.data();
             // For an OpenPGP archive the option means armoured text, a different store entry, and
             // the word is neither looked at nor checked. The branch depends on o.type, so the
             // type has to be known first; -archivetype is a first-pass row.
             if (o.type == Qz_ARCHIVE_PGP) {
                 store.setInt32(QzOd::Armour, 1);
                 return 0;
             }
             // Without a value the stored encoding is kept: the flag is set and the entry's status
             // becomes On below, which puts a type stored earlier to use.
             if (c.value) {
                 uint32_t code = 0;
                 if (unsigned int const result = qzSearchChoice(c.value, c.row.choices, code))
                     return result;
                 store.setInt32(c.row.store, code);
             }
             o.setFlag(QzRunFlag::Encode, true);
             store.setStatus(c.row.store, QzOptionStatus::On, 0);
             return 0;
         },
         .off = [](ZipOptions& o, Call const& c) -> unsigned int {
             // The same fork as above, so the negated form undoes the entry that -encode would
             // have written for this type and leaves the other alone.
             if (o.type == Qz_ARCHIVE_PGP) {
                 o.data().setInt32(QzOd::Armour, 0);
                 return 0;
             }
             o.setFlag(QzRunFlag::Encode, false);
             return resetStored(o, c);
         }},
        {.id = QzOpt::NoArchiveExtension,
         .word = "NOARCHIVEEXTENSION",
         .name = L"NoArchiveExtension",
         .flags = Negatable,
         .help = {.text = L"Do not add the .zip extension to the archive name.",
                  .flags = Configurable},
         .value = QzOptionValue::None,
         .store = QzOd::NoArchiveExt,
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             // The flag says that an extension is added and the store says that none is, so the
             // two get opposite values: false and 1 here, true and 0 in the off handler. Changing
             // one without the other would make the run and the stored options disagree. -nofix
             // below is built the same way.
             o.setFlag(QzRunFlag::ArchiveExtension, false);
             return storeOne(o, c);
         },
         .off = [](ZipOptions& o, Call const& c) -> unsigned int {
             o.setFlag(QzRunFlag::ArchiveExtension, true);
             return storeZero(o, c);
         }},
        {.id = QzOpt::NoExtended,
         .word = "NOEXTENDED",
         .name = L"NoExtended",
         .flags = Negatable,
         .help = {.text = L"Do not store extended attributes.", .flags = Configurable},
         .value = QzOptionValue::None,
         .on = [](ZipOptions& o, Call const&) -> unsigned int {
             o.data().setInt32(QzOd::NoExtended, 0);
             o.data().setInt32(QzOd::NoExtendedPGP, 0);
             return 0;
         },
         .off = [](ZipOptions& o, Call const&) -> unsigned int {
             reset(o, QzOd::NoExtended);
             reset(o, QzOd::NoExtendedPGP);
             return 0;
         }},
        {.id = QzOpt::NoFix,
         .word = "NOFIX",
         .name = L"NoFix",
         .flags = Negatable,
         .help = {.text = L"Do not repair a damaged archive.", .flags = Configurable},
         .value = QzOptionValue::None,
         .store = QzOd::NoFix,
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             o.setFlag(QzRunFlag::Fix, false);
             return storeOne(o, c);
         },
         .off = [](ZipOptions& o, Call const& c) -> unsigned int {
             o.setFlag(QzRunFlag::Fix, true);
             return storeZero(o, c);
         }},
        {.id = QzOpt::Span,
         .word = "SPAN",
         .name = L"Span",
         .flags = Negatable,
         .help = {.text = L"Split the archive across removable disks.",
                  .example = L"velborc -add -span=650 save.zip *",
                  .flags = Configurable,
                  .words = spanWords},
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             return c.value ? o.takeSpan(c.value) : 0;
         },
         .off = [](ZipOptions& o, Call const&) -> unsigned int {
             // The choices of -span are spread over three entries; resetting them together keeps a
             // split size from staying behind without its format.
             reset(o, QzOd::SpanForce);
             reset(o, QzOd::SpanFormat);
             reset(o, QzOd::SplitSize);
             return 0;
         }},
        {.id = QzOpt::Sort,
         .word = "SORT",
         .name = L"Sort",
         .flags = Negatable,
         .help = {.text = L"Sort the files of the archive.",
                  .values = L"A word alone or with + sorts in ascending order, with - in "
                            L"descending order. Names sort in the locale's order. Without a "
                            L"value: by path and name, without regard to case",
                  .example = L"velborc -view -sort=-date save.zip",
                  .flags = Configurable},
         .choices = kSortOrders,
         .absent = kSortWithoutValue,
         .store = QzOd::Sort,
         .on = storeChoice,
         .off = resetStored},
        {.id = QzOpt::MoveArchive,
         .word = "MOVEARCHIVE",
         .name = L"MoveArchive",
         .flags = Negatable,
         .help = {.text = L"Move the finished archive to the given folder.", .flags = Configurable},
         .value = QzOptionValue::None,
         .store = QzOd::MoveArchive,
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             o.setFlag(QzRunFlag::MoveArchive, true);
             return storeOne(o, c);
         },
         .off = [](ZipOptions& o, Call const& c) -> unsigned int {
             o.setFlag(QzRunFlag::MoveArchive, false);
             return storeZero(o, c);
         }},
        {.id = QzOpt::CentralDirectory,
         .word = "CD",
         .name = L"CD",
         .flags = Verify | Negatable,
         .help = {.text = L"Encrypt the central directory, hiding the names of the files.",
                  .flags = Configurable},
         .choices = kCDWords,
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             return o.encryption().takeCentralDirectory(c);
         },
         .off = [](ZipOptions& o, Call const&) -> unsigned int {
             // A policy that locks the central directory keeps its entries as they are; without
             // the lock both are reset, as the choice is stored in two.
             if (!(o.lockBits & QzPolicyLock::CentralDirectory)) {
                 reset(o, QzOd::CDFirst);
                 reset(o, QzOd::CDEncrypt);
             }
             return 0;
         }},
        {.id = QzOpt::KeyFile,
         .word = "KEYFILE",
         .name = L"KeyFile",
         .help = {.text = L"Read the private key of the -certificate=#file certificate from the "
                          L"given file."},
         .value = QzOptionValue::Required,
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             o.keyFileName = c.value;
             return 0;
         }},
        {.id = QzOpt::KeyPassphrase,
         .word = "KEYPASSPHRASE",
         .name = L"KeyPassphrase",
         .flags = Verify | Negatable | QzOptionFlag::Secret,
         .help = {.text = L"The passphrase of the private key.", .flags = Configurable},
         .value = QzOptionValue::Required,
         .store = QzOd::KeyPassphrase,
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             // The same test as in fromListFile, written out because this handler has to go on in
             // both cases and store the value as given.
             if (c.value[0] == o.listCharacter) {
                 o.readListFile(c.value + 1, c.row.id, c.record, c.report);
             } else {
                 // The earlier bytes are released before the new ones are put in, so a second
                 // -keypassphrase replaces the first. The length is taken with strlen, without the
                 // closing zero.
                 o.keyPassphraseBytes.release();
                 o.keyPassphraseBytes.assign(c.value,
                                             static_cast<unsigned int>(std::strlen(c.value)));
             }
             // The option store keeps the value as given: for a list file its name,
             // not the passphrase read from it.
             SimpleSecureBuffer stored;
             stored.assign(c.value, static_cast<unsigned int>(std::strlen(c.value)));
             setOptionObject<QzBuffer>(o.data(), c.row.store, &stored);
             return 0;
         },
         .off = [](ZipOptions& o, Call const& c) -> unsigned int {
             o.keyPassphraseBytes.release();
             return resetStored(o, c);
         },
         .listLine = [](ZipOptions& o, QzOptionRow const&,
                        std::string const& line) -> unsigned int {
             // A line replaces the bytes held so far, so when the list file has several lines the
             // last one read counts. The length is that of the line and no zero is added.
             o.keyPassphraseBytes.release();
             o.keyPassphraseBytes.assign(line.data(), static_cast<unsigned int>(line.size()));
             return 0;
         }},
        {.id = QzOpt::Passphrase,
         .word = "PASSPHRASE",
         .aliases = kPassphraseWords,
         .name = L"Passphrase",
         .flags = Negatable | QzOptionFlag::Secret,
         .help = {.text = L"Encrypt or decrypt with a passphrase.",
                  .values = L"The passphrase; without a value it is asked for",
                  .example = L"velborc -add -passphrase save.zip *.doc",
                  .flags = Configurable},
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             return o.encryption().takePassphrase(c);
         },
         .off = [](ZipOptions& o, Call const& c) -> unsigned int {
             // The same call as for the plain form; c.id is the negated id, by which
             // takePassphrase can tell them apart.
             return o.encryption().takePassphrase(c);
         },
         .listLine = [](ZipOptions& o, QzOptionRow const&,
                        std::string const& line) -> unsigned int {
             // The line is used whole as the passphrase, and a later line replaces it. The option
             // store is not written here: what is read from the file goes to passphraseBytes.
             o.passphraseBytes.release();
             o.passphraseBytes.assign(line.data(), static_cast<unsigned int>(line.size()));
             return 0;
         }},
        {.id = QzOpt::Authenticate,
         .word = "AUTHENTICATE",
         .name = L"Authenticate",
         .flags = Negatable,
         .help = {.text = L"Require every file to carry a valid signature.", .flags = Configurable},
         .value = QzOptionValue::None,
         .store = QzOd::Authenticate,
         .on = storeOne,
         .off = resetStored},
        {.id = QzOpt::UsePgpName,
         .word = "USEPGPNAME",
         .name = L"UsePGPName",
         .flags = Negatable,
         .help = {.text = L"Use the name stored in an OpenPGP message.", .flags = Configurable},
         .value = QzOptionValue::None,
         .store = QzOd::UsePGPName,
         .on = storeOne,
         .off = storeZero},

        // ---- Item names, text and attributes ----
        {.id = QzOpt::Ascii,
         .word = "ASCII",
         .name = L"ASCII",
         .flags = Negatable,
         .help = {.text = L"Treat the files as text and translate their line ends.",
                  .flags = Configurable},
         .store = QzOd::TextFilter,
         .on = textPattern,
         .off = resetStored,
         .listLine = textPatternLine},
        {.id = QzOpt::Binary,
         .word = "BINARY",
         .name = L"Binary",
         .flags = Negatable,
         .help = {.text = L"Treat the files as binary data; line ends are kept as they are.",
                  .flags = Configurable},
         .store = QzOd::BinaryFilter,
         .on = textPattern,
         .off = resetStored,
         .listLine = textPatternLine},
        {.id = QzOpt::Translate,
         .word = "TRANSLATE",
         .name = L"Translate",
         .flags = Negatable,
         .help = {.text = L"Translate line ends of text files.", .flags = Configurable},
         .choices = kTranslations,
         .absent = 4,
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             uint32_t code = 0;
             if (unsigned int const result = choice(c, code)) return result;
             // Kept in o.translate and not in the store. -translate alone is code 4, the same as
             // DEFAULT, and EBCDIC and EBCDIC,NL share code 5.
             o.translate = code;
             return 0;
         },
         .off = [](ZipOptions& o, Call const&) -> unsigned int {
             // 0 is the code of NONE, so the negated form turns translation off and does not go
             // back to DEFAULT.
             o.translate = 0;
             return 0;
         }},
        {.id = QzOpt::Lowercase,
         .word = "LOWERCASE",
         .name = L"Lowercase",
         .flags = Negatable,
         .help = {.text = L"Store file names in lower case.", .flags = Configurable},
         .choices = kCaseModes,
         .absent = 1,
         .store = QzOd::LowerCase,
         .on = storeChoice,
         .off = storeZero},
        {.id = QzOpt::Uppercase,
         .word = "UPPERCASE",
         .name = L"Uppercase",
         .flags = Negatable,
         .help = {.text = L"Store file names in upper case.", .flags = Hidden},
         .choices = kCaseModes,
         .absent = 1,
         .store = QzOd::UpperCase,
         .on = storeChoice,
         .off = storeZero},
        {.id = QzOpt::Rename,
         .word = "RENAME",
         .name = L"Rename",
         .flags = Negatable,
         .help = {.text = L"Rename files by substitution rules as they are processed."},
         .value = QzOptionValue::Required,
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             // The list file is looked for first: a rule that begins with the list character is
             // read as a file name.
             if (fromListFile(o, c)) return 0;
             return renameRule(o, c.value) ? 0 : QzMsg::UnknownSubOption;
         },
         .off = [](ZipOptions& o, Call const&) -> unsigned int {
             // Drops the rules collected so far, from the command line and from list files alike;
             // a -rename after it starts a new list.
             o.renames.clear();
             return 0;
         },
         .listLine = [](ZipOptions& o, QzOptionRow const&,
                        std::string const& line) -> unsigned int {
             // A line is checked by the same trial as a typed rule, but its refusal is reported
             // here, as for the certificate lists. Rules accepted from earlier lines stay in
             // o.renames.
             if (renameRule(o, line.c_str())) return 0;
             reportError(QzMsg::UnknownSubOption, L"Rename", QzReport::Fatal);
             return QzMsg::UnknownSubOption;
         }},
        {.id = QzOpt::Substitution,
         .word = "SUBSTITUTION",
         .name = L"Substitution",
         .flags = Negatable | PreParse,
         .help = {.text = L"Expand date and job fields in file names: the archive's name, the "
                          L"folder of -archiveeach, the folder to extract to and the names of the "
                          L"log files. The option takes no value; the fields follow.",
                  .example =
                      L"velborc -add -substitution -jobid=night backup-{id}-{yyyy}{mm}{dd}.zip "
                      L"*.doc",
                  .flags = Configurable,
                  .words = QzDateText::fieldsHelp},
         .value = QzOptionValue::None,
         .store = QzOd::Substitution,
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             // The console settings and the store each hold the switch; both handlers change the
             // two together, true with 1 and false with 0.
             o.settings.substitution = true;
             return storeOne(o, c);
         },
         .off = [](ZipOptions& o, Call const& c) -> unsigned int {
             o.settings.substitution = false;
             return storeZero(o, c);
         }},
        {.id = QzOpt::ShortName,
         .word = "SHORTNAME",
         .name = L"Shortname",
         .flags = Negatable,
         .help = {.text = L"Convert long file names to short names.", .flags = Configurable},
         .choices = kShortNames,
         .absent = 1,
         .store = QzOd::ShortNames,
         .on = storeChoice,
         .off = resetStored},
        {.id = QzOpt::Overwrite,
         .word = "OVERWRITE",
         .name = L"Overwrite",
         .flags = Negatable,
         .help = {.text = L"Choose what happens when a file to be extracted exists.",
                  .values = L"With -archiveeach: what happens when an archive to be made exists",
                  .example = L"velborc -extract -overwrite=all save.zip",
                  .flags = Configurable},
         .choices = kOverwriteModes,
         .absent = 3,
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             uint32_t code = 0;
             // The target depends on ArchiveEach: with it the word speaks of archives that exist
             // already, without it of extracted files. The flag therefore has to be settled before
             // this option is processed, or the code lands in the other field.
             if (unsigned int const result = choice(c, code)) return result;
             (o.flag(QzRunFlag::ArchiveEach) ? o.archiveOverwrite : o.overwrite) = code;
             return 0;
         },
         .off = [](ZipOptions& o, Call const&) -> unsigned int {
             // The same fork with two defaults: the field that -overwrite would have set is
             // restored and the other one is left alone.
             if (o.flag(QzRunFlag::ArchiveEach))
                 o.archiveOverwrite = QzOptionDefault::ArchiveOverwrite;
             else
                 o.overwrite = QzOptionDefault::Overwrite;
             return 0;
         }},
        {.id = QzOpt::Utf8,
         .word = "UTF8",
         .name = L"UTF8",
         .flags = Negatable,
         .help = {.text = L"Store file names and comments in UTF-8.", .flags = Configurable},
         .value = QzOptionValue::None,
         .store = QzOd::Utf8,
         .on = storeOne,
         .off = storeZero},
        {.id = QzOpt::AltStream,
         .word = "ALTSTREAM",
         .name = L"AltStream",
         .flags = Negatable,
         .help = {.text = L"Store and restore the alternate data streams of files.",
                  .flags = Configurable},
         .choices = kAltStreams,
         .absent = 1,
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             uint32_t code = 0;
             if (unsigned int const result = choice(c, code)) return result;
             // Packs two things into one byte: bit 0 says that the code is not NONE, and the code
             // itself stands above it. NONE gives 0 | 0 = 0, NATIVE 1 | 2 = 3, ALL 1 | 4 = 5.
             o.altStream = static_cast<uint8_t>((code != 0 ? 1 : 0) | (code << 1));
             return 0;
         },
         .off = [](ZipOptions& o, Call const&) -> unsigned int {
             // 2 is the code of NATIVE in the upper bits with bit 0 clear. It differs from the 0
             // of -altstream=none, so the negated form and NONE can still be told apart.
             o.altStream = static_cast<uint8_t>(1u << 1);
             return 0;
         }},
        {.id = QzOpt::Times,
         .word = "TIMES",
         .name = L"Times",
         .flags = Negatable,
         .help = {.text = L"Store and restore the access and creation times of files.",
                  .flags = Configurable},
         .choices = kTimes,
         .store = QzOd::Dates,
         .on = accumulateStored,
         .off = resetStored},
        {.id = QzOpt::Ids,
         .word = "ID",
         .name = L"ID",
         .flags = Negatable,
         .help = {.text = L"Store the owner and group of files.", .flags = Configurable},
         .choices = kIds,
         .absent = 3,
         .store = QzOd::StoreIds,
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             uint32_t set = c.row.absent;
             if (c.value) {
                 // A list starts from the stored bits; set is cleared first so that a missing
                 // entry counts as none. A plain -id keeps the 3 set above and so asks for both
                 // ids whatever was stored.
                 set = 0;
                 o.data().getInt32(c.row.store, &set);
                 if (unsigned int const result = qzAccumulateList(c.value, c.row.choices, set))
                     return result;
             }
             o.data().setInt32(c.row.store, set);
             return 0;
         },
         .off = storeZero},
        {.id = QzOpt::Owner,
         .word = "OWNER",
         .name = L"Owner",
         .flags = Negatable,
         .help = {.text = L"Give extracted files the stored owner and group.",
                  .flags = Configurable},
         .value = QzOptionValue::Required,
         .store = QzOd::Owner,
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             QzString owner;
             owner = c.value;
             o.data().setString(c.row.store, owner.c_str());
             return 0;
         },
         .off = [](ZipOptions& o, Call const& c) -> unsigned int {
             // The flags for user and group are cleared in one call and the two numbers set to 0;
             // resetStored then takes back the stored text.
             o.setFlag(QzRunFlag::OwnerUid | QzRunFlag::OwnerGid, false);
             o.uid = 0;
             o.gid = 0;
             return resetStored(o, c);
         }},
        {.id = QzOpt::Permission,
         .word = "PERMISSION",
         .name = L"Permission",
         .flags = Negatable,
         .help = {.text = L"Add the given permissions to extracted files.", .flags = Configurable},
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             // The special bits are let through as soon as the option is given, even without a
             // value. 0x0E000000 is octal 7000 moved up by 16 bits.
             o.maskWord2 |= kSpecialModeBits;
             if (!c.value) return 0;
             uint64_t mode = 0;
             // isOctal runs first and shuts out an empty text; the limit is 0xFFFF, octal 177777,
             // so the mode fits the 16 bits it is shifted into.
             if (!isOctal(c.value) || !qzParseOctal(c.value, 0xFFFF, mode))
                 return QzMsg::UnknownSubOption;
             // The mode lives in the high half: 755 is 0x1ED and becomes 0x01ED0000. It is added
             // with OR, so several -permission options add up, and a bit once given is taken back
             // by the negated option.
             o.permissions |= static_cast<uint32_t>(mode) << 16;
             return 0;
         },
         .off = [](ZipOptions& o, Call const&) -> unsigned int {
             o.maskWord2 &= ~kSpecialModeBits;
             o.permissions = 0;
             return 0;
         }},
        {.id = QzOpt::Mask,
         .word = "MASK",
         .name = L"Mask",
         .flags = Negatable,
         .help = {.text = L"Clear the given attributes of files as they are added or extracted.",
                  .flags = Configurable},
         .value = QzOptionValue::Required,
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             uint64_t mode = 0;
             if (!isOctal(c.value) || !qzParseOctal(c.value, 0xFFFF, mode))
                 return QzMsg::UnknownSubOption;
             // The option names the bits to clear, while the mask words hold the bits to keep, so
             // the value is inverted. For 022 the mode is 0x0012, its complement in 16 bits is
             // 0xFFED, and high is 0xFFED0000.
             uint32_t const high = (~static_cast<uint32_t>(mode) & 0xFFFFu) << 16;
             // The low 16 bits of the word are carried over unchanged. The high half is replaced,
             // so a second -mask does not add to the first.
             o.maskWord1 = (o.maskWord1 & 0xFFFFu) | high;
             // A mask alone never lets the set-user-id, set-group-id and sticky bits
             // through on extraction: -permission asks for them.
             uint32_t const special =
                 o.isOptionSpecified(QzOpt::Permission) ? 0u : kSpecialModeBits;
             // With 022 and no -permission, 0xFFED0000 without 0x0E000000 is 0xF1ED0000. When
             // -permission came first, the special bits stay as the mask has them; when it comes
             // later, its own handler puts them in, so either order of the two options works.
             o.maskWord2 = (o.maskWord2 & 0xFFFFu) | (high & ~special);
             return 0;
         },
         .off = [](ZipOptions& o, Call const&) -> unsigned int {
             // The two words have separate defaults, one for adding and one for extracting, and
             // both are restored whole, the low halves included.
             o.maskWord1 = QzOptionDefault::AddMask;
             o.maskWord2 = QzOptionDefault::ExtractMask;
             return 0;
         }},

        // ---- Compression ----
        {.id = QzOpt::Bzip2,
         .word = "BZIP2",
         .name = L"BZIP2",
         .flags = Negatable,
         .help = {.text = L"Compress files with the BZip2 method.", .flags = Configurable},
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             // The method options do not set a method themselves: they name an edit, and
             // editCustomProfile runs it on a working copy of the custom profile's method. The
             // edit's message code is what refuses a bad value, so the row needs no choices and no
             // check of its own.
             return o.compression().editCustomProfile(c, QzMethodEdit::bzip2);
         },
         .off = [](ZipOptions& o, Call const& c) -> unsigned int {
             // Negating a method option means deflate at its default level, not the method chosen
             // before it. The other method rows name the same edit, so -lzma followed by the
             // negated -bzip2 ends with deflate.
             return o.compression().editCustomProfile(c, QzMethodEdit::deflate);
         }},
        {.id = QzOpt::VktImplode,
         .word = "VKTIMPLODE",
         .name = L"VKTImplode",
         .flags = Negatable,
         .help = {.text = L"Compress files with the VKT Implode method.", .flags = Configurable},
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             return o.compression().editCustomProfile(c, QzMethodEdit::vktImplode);
         },
         .off = [](ZipOptions& o, Call const& c) -> unsigned int {
             return o.compression().editCustomProfile(c, QzMethodEdit::deflate);
         }},
        {.id = QzOpt::Deflate64,
         .word = "DEFLATE64",
         .name = L"Deflate64",
         .flags = Negatable,
         .help = {.text = L"Compress files with the Deflate64 method.", .flags = Configurable},
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             return o.compression().editCustomProfile(c, QzMethodEdit::deflate64);
         },
         .off = [](ZipOptions& o, Call const& c) -> unsigned int {
             return o.compression().editCustomProfile(c, QzMethodEdit::deflate);
         }},
        {.id = QzOpt::Fast,
         .word = "FAST",
         .name = L"Fast",
         .help = {.text = L"Compress quickly at a lower ratio.", .flags = Configurable},
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             // A ready-made profile is named instead of editing the custom one. The text in braces
             // is what tells the profile apart from those of -normal, -speed and -maximum, so it
             // has to be kept exactly. The row is not negatable and has no off handler.
             return o.compression().useProfile(c, L"{1524-fast}");
         }},
        {.id = QzOpt::Level,
         .word = "LEVEL",
         .name = L"Level",
         .flags = Negatable,
         .help = {.text = L"Set the compression level from 1 (fastest) to 9 (smallest).",
                  .values = L"1 to 9",
                  .example = L"velborc -add -level=9 save.zip *.txt",
                  .flags = Configurable},
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             // The edit works on the method chosen so far: 0 stores, 1 to 9 set the level of that
             // method, and with none chosen deflate is taken.
             return o.compression().editCustomProfile(c, QzMethodEdit::level);
         },
         .off = [](ZipOptions& o, Call const& c) -> unsigned int {
             // Not the deflate edit of the method rows: noLevel keeps the chosen method and gives
             // it its default level, and turns just a stored one into deflate.
             return o.compression().editCustomProfile(c, QzMethodEdit::noLevel);
         }},
        {.id = QzOpt::Lzma,
         .word = "LZMA",
         .name = L"LZMA",
         .flags = Negatable,
         .help = {.text = L"Compress files with the LZMA method.", .flags = Configurable},
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             return o.compression().editCustomProfile(c, QzMethodEdit::lzma);
         },
         .off = [](ZipOptions& o, Call const& c) -> unsigned int {
             return o.compression().editCustomProfile(c, QzMethodEdit::deflate);
         }},
        {.id = QzOpt::Maximum,
         .word = "MAXIMUM",
         .name = L"Maximum",
         .flags = Negatable,
         .help = {.text = L"Compress as much as possible.", .flags = Configurable},
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             // The row is negatable but has no off handler, so the negated form goes to
             // notOffered, which lists Maximum among the options passed over with a notice.
             return o.compression().useProfile(c, L"{1526-maximum}");
         }},
        {.id = QzOpt::Normal,
         .word = "NORMAL",
         .name = L"Normal",
         .help = {.text = L"Compress at the normal level.", .flags = Configurable},
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             return o.compression().useProfile(c, L"{1520-normal}");
         }},
        {.id = QzOpt::Ppmd,
         .word = "PPMD",
         .name = L"PPMD",
         .flags = Negatable,
         .help = {.text = L"Compress files with the PPMd method.", .flags = Configurable},
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             // The value is the order and, after a comma, the memory in MiB: 8,64 is read as order
             // 8 and 64 MiB.
             return o.compression().editCustomProfile(c, QzMethodEdit::ppmd);
         },
         .off = [](ZipOptions& o, Call const& c) -> unsigned int {
             return o.compression().editCustomProfile(c, QzMethodEdit::deflate);
         }},
        {.id = QzOpt::Speed,
         .word = "SPEED",
         .name = L"Speed",
         .help = {.text = L"Compress at the fastest level.", .flags = Configurable},
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             return o.compression().useProfile(c, L"{1522-speed}");
         }},
        {.id = QzOpt::Store,
         .word = "STORE",
         .name = L"Store",
         .help = {.text = L"Store files without compression.", .flags = Configurable},
         .on = [](ZipOptions& o, Call const& c) -> unsigned int {
             // Storing is an edit of the custom profile and not a profile of its own, so a negated
             // -level after it finds a stored method and makes it deflate again.
             return o.compression().editCustomProfile(c, QzMethodEdit::store);
         }},

        // ---- Around the archive: logs, mail, upload and virus scan ----
        {.id = QzOpt::AvArgs,
         .word = "AVARGS",
         .name = L"AVArgs",
         .flags = Negatable,
         .help = {.text = L"Arguments passed to the anti-virus program.",
                  .values = L"The arguments are split at blanks; %s, %e and %E stand for the full "
                            L"path of what is scanned: the folder extracted to, or each input "
                            L"(its folder for a pattern) before it is added. The program is "
                            L"-avscan's",
                  .example = L"velborc -extract -avscan=/usr/bin/clamscan -avargs=\"-r "
                             L"--no-summary %s\" save.zip",
                  .flags = Configurable,
                  .form = L"The scanner's arguments, with %s for the path to scan"},
         .value = QzOptionValue::Required,
         .on = DeliveryChoices::onVirusScan,
         .off = DeliveryChoices::offVirusScan},
        {.id = QzOpt::AvScan,
         .word = "AVSCAN",
         .name = L"AVScan",
         .flags = Negatable,
         .help = {.text = L"Scan the files to add, before they are added, and the extracted "
                          L"files with the given anti-virus program.",
                  .flags = Configurable},
         .on = DeliveryChoices::onVirusScan,
         .off = DeliveryChoices::offVirusScan},
        {.id = QzOpt::Ftp,
         .word = "FTP",
         .name = L"FTP",
         .flags = Negatable | QzOptionFlag::Secret,
         .help = {.text = L"Upload the finished archive to an FTP server.",
                  .values = L"The password may hold neither : nor @; the archive goes into the "
                            L"folder, which is made when missing. Without a value: the server "
                            L"saved with -configuration",
                  .example = L"velborc -add -ftp=backup:secret@ftp.example:2121/nightly save.zip "
                             L"*.doc",
                  .flags = BothLists | Configurable,
                  .form = L"[user[:password]@]host[:port][/folder]"},
         .on = DeliveryChoices::onFtp,
         .off = DeliveryChoices::offFtp},
        {.id = QzOpt::Log,
         .word = "LOG",
         .name = L"Log",
         .flags = Negatable | PreParse,
         .help = {.text = L"Write normal output to a log file, syslog or SNMP traps.",
                  .values = L"A file name, syslog or snmp",
                  .example = L"velborc -add -log=run.log save.zip *.doc",
                  .flags = Configurable},
         .value = QzOptionValue::Required,
         .on = DeliveryChoices::onLogTargets,
         .off = DeliveryChoices::offLog},
        {.id = QzOpt::LogError,
         .word = "LOGERROR",
         .name = L"LogError",
         .flags = Negatable | PreParse,
         .help = {.text = L"Write errors and warnings to a log file, syslog or SNMP traps.",
                  .values = L"A file name, syslog or snmp",
                  .example = L"velborc -add -logerror=syslog save.zip *.doc",
                  .flags = Configurable},
         .value = QzOptionValue::Required,
         .on = DeliveryChoices::onLogTargets,
         .off = DeliveryChoices::offLog},
        {.id = QzOpt::LogOptions,
         .word = "LOGOPTIONS",
         .name = L"LogOptions",
         .flags = Negatable | PreParse,
         .help = {.text = L"Choose what the logs record, such as the start and stop of a run.",
                  .flags = Configurable},
         .value = QzOptionValue::Required,
         .on = DeliveryChoices::onLogOptions,
         .off = DeliveryChoices::offLog},
        {.id = QzOpt::MailBcc,
         .word = "MAILBCC",
         .name = L"MailBCC",
         .flags = Negatable,
         .help = {.text = L"Blind copy recipients of the mailed archive.", .flags = Configurable},
         .on = DeliveryChoices::onMail,
         .off = DeliveryChoices::offMail,
         .listLine = DeliveryChoices::mailListLine},
        {.id = QzOpt::MailBody,
         .word = "MAILBODY",
         .name = L"MailBody",
         .flags = Negatable,
         .help = {.text = L"The text of the mail message.", .flags = Configurable},
         .on = DeliveryChoices::onMail,
         .off = DeliveryChoices::offMail},
        {.id = QzOpt::MailCc,
         .word = "MAILCC",
         .name = L"MailCC",
         .flags = Negatable,
         .help = {.text = L"Copy recipients of the mailed archive.", .flags = Configurable},
         .on = DeliveryChoices::onMail,
         .off = DeliveryChoices::offMail,
         .listLine = DeliveryChoices::mailListLine},
        {.id = QzOpt::MailOptions,
         .word = "MAILOPTIONS",
         .name = L"MailOptions",
         .flags = Negatable,
         .help = {.text = L"Further options of mailing the archive.", .flags = Configurable},
         .on = DeliveryChoices::onMail,
         .off = DeliveryChoices::offMail},
        {.id = QzOpt::MailFrom,
         .word = "MAILFROM",
         .name = L"MailFrom",
         .flags = Negatable,
         .help = {.text = L"The sender of the mailed archive.", .flags = Configurable},
         .on = DeliveryChoices::onMail,
         .off = DeliveryChoices::offMail},
        {.id = QzOpt::MailReplyTo,
         .word = "MAILREPLYTO",
         .name = L"MailReplyTo",
         .flags = Negatable,
         .help = {.text = L"The reply address of the mail message.", .flags = Configurable},
         .on = DeliveryChoices::onMail,
         .off = DeliveryChoices::offMail},
        {.id = QzOpt::MailServer,
         .word = "MAILSERVER",
         .name = L"MailServer",
         .flags = Negatable | QzOptionFlag::Secret,
         .help = {.text = L"The SMTP server that sends the mail.", .flags = Configurable},
         .on = DeliveryChoices::onMail,
         .off = DeliveryChoices::offMail},
        {.id = QzOpt::MailSubject,
         .word = "MAILSUBJECT",
         .name = L"MailSubject",
         .flags = Negatable,
         .help = {.text = L"The subject of the mail message.", .flags = Configurable},
         .on = DeliveryChoices::onMail,
         .off = DeliveryChoices::offMail},
        {.id = QzOpt::MailTo,
         .word = "MAILTO",
         .name = L"MailTo",
         .flags = Negatable,
         .help = {.text = L"Mail the finished archive to the given addresses.",
                  .values = L"@file - the addresses read from that file, one a line\n\n"
                            L"The option may be given more than once; the mail goes through "
                            L"-mailserver",
                  .example = L"velborc -add -mailto=ops@example.org -mailserver=mail.example "
                             L"save.zip *.doc",
                  .flags = BothLists | Configurable,
                  .form = L"address[,address...] - as ops@example.org or Ops <ops@example.org>"},
         .choices = kMailToWords,
         .on = DeliveryChoices::onMail,
         .off = DeliveryChoices::offMail,
         .listLine = DeliveryChoices::mailListLine},
        {.id = QzOpt::SnmpTrapHost,
         .word = "SNMPTRAPHOST",
         .name = L"SnmpTrapHost",
         .flags = Negatable | PreParse,
         .help =
             {.text = L"Send SNMP traps to the given host, as community@host:port.",
              .values = L"community@host:port - the community is required",
              .example =
                  L"velborc -add -log=snmp -snmptraphost=secret@traps.example:162 save.zip *.doc",
              .flags = Configurable},
         .value = QzOptionValue::Required,
         .on = DeliveryChoices::onSnmpTrapHost,
         .off = DeliveryChoices::offLog},

        // ---- Self-extractors ----
        {.id = QzOpt::Sfx,
         .word = "SFX",
         .name = L"Sfx",
         .flags = Negatable | SfxLibrary,
         .help = {.text = L"Make a self-extracting archive.", .flags = BothLists | Configurable},
         .on = [](ZipOptions& o, Call const& c) -> unsigned int { return o.takeSfx(c.value); },
         .off = [](ZipOptions& o, Call const& c) -> unsigned int { return o.resetSfx(c); }},
        {.id = QzOpt::SfxDestination,
         .word = "SFXDESTINATION",
         .name = L"SfxDestination",
         .flags = Negatable | SfxLibrary,
         .help = {.text = L"The folder the self-extractor extracts to.", .flags = Configurable},
         .on = sfxSetting,
         .off = sfxSetting},
        {.id = QzOpt::SfxDirectories,
         .word = "SFXDIRECTORIES",
         .name = L"SfxDirectories",
         .flags = Negatable | SfxLibrary,
         .help = {.text = L"Whether the self-extractor restores folders.", .flags = Configurable},
         .value = QzOptionValue::None,
         .on = sfxSetting,
         .off = sfxSetting},
        {.id = QzOpt::SfxLogFile,
         .word = "SFXLOGFILE",
         .name = L"SfxLogfile",
         .flags = Negatable | SfxLibrary,
         .help = {.text = L"The log file of the self-extractor.", .flags = Configurable},
         .value = QzOptionValue::None,
         .on = sfxSetting,
         .off = sfxSetting},
        {.id = QzOpt::NameSfx,
         .word = "NAMESFX",
         .name = L"NameSfx",
         .flags = SfxLibrary,
         .help = {.text = L"The name of the self-extracting archive."},
         .on = sfxSetting,
         .off = sfxSetting},
        {.id = QzOpt::SfxOverwrite,
         .word = "SFXOVERWRITE",
         .name = L"SfxOverwrite",
         .flags = Negatable | SfxLibrary,
         .help = {.text = L"What the self-extractor does with existing files.",
                  .flags = Configurable},
         .on = sfxSetting,
         .off = sfxSetting},
        {.id = QzOpt::RunAfter,
         .word = "RUNAFTER",
         .name = L"RunAfter",
         .flags = Negatable | SfxLibrary,
         .help = {.text = L"Run the given program after the self-extractor extracts.",
                  .flags = Configurable},
         .on = sfxSetting,
         .off = sfxSetting},
        {.id = QzOpt::SfxTitle,
         .word = "SFXTITLE",
         .name = L"SfxTitle",
         .flags = Negatable | SfxLibrary,
         .help = {.text = L"The title of the self-extractor.", .flags = Configurable},
         .on = sfxSetting,
         .off = sfxSetting},
        {.id = QzOpt::SfxUiType,
         .word = "SFXUITYPE",
         .name = L"SfxUIType",
         .flags = Negatable | SfxLibrary,
         .help = {.text = L"The kind of user interface of the self-extractor.",
                  .flags = Configurable},
         .on = sfxSetting,
         .off = sfxSetting},

        // ---- Recipient groups, certificates and signing; the rows without a handler are
        // options of other platforms, passed over with a warning ----
        {.id = QzCommand::GroupAdd,
         .word = "GROUPADD",
         .name = L"GroupAdd",
         .flags = Verify,
         .commandFacts = NoArchive,
         .help = {.text = L"Add a recipient group, or recipients to a group.", .flags = Command},
         .on = [](ZipOptions& o, Call const& c) { return o.takeGroupCommand(c); },
         .listLine = [](ZipOptions& o, QzOptionRow const&,
                        std::string const& line) { return o.takeGroupMember(line); }},
        {.id = QzCommand::GroupDetail,
         .word = "GROUPDETAIL",
         .name = L"GroupDetail",
         .flags = Verify,
         .commandFacts = NoArchive,
         .help = {.text = L"Show the recipients of one or every recipient group.",
                  .flags = Command},
         .on = [](ZipOptions& o, Call const& c) { return o.takeGroupCommand(c); }},
        {.id = QzCommand::GroupList,
         .word = "GROUPLIST",
         .name = L"GroupList",
         .flags = Verify,
         .commandFacts = NoArchive,
         .help = {.text = L"List the recipient groups.", .flags = Command},
         .on = [](ZipOptions& o, Call const& c) { return o.takeGroupCommand(c); }},
        {.id = QzCommand::GroupRemove,
         .word = "GROUPREMOVE",
         .name = L"GroupRemove",
         .flags = Verify,
         .commandFacts = NoArchive,
         .help = {.text = L"Remove a recipient group, or recipients from a group.",
                  .flags = Command},
         .on = [](ZipOptions& o, Call const& c) { return o.takeGroupCommand(c); },
         .listLine = [](ZipOptions& o, QzOptionRow const&,
                        std::string const& line) { return o.takeGroupMember(line); }},
        {.id = QzOpt::Attributes, .word = "ATTRIBUTES", .name = L"Attributes", .flags = Negatable},
        {.id = QzOpt::Crl,
         .word = "CRL",
         .name = L"CRL",
         .flags = Verify | Negatable | PreParse,
         .help = {.text = L"Check certificates against certificate revocation lists.",
                  .flags = Configurable},
         .on = SigningChoices::onCrl,
         .off = SigningChoices::onCrl},
        {.id = QzOpt::CryptAlgorithm,
         .word = "CRYPTALGORITHM",
         .name = L"CryptAlgorithm",
         .flags = Verify | Negatable,
         .help = {.text =
                      L"Choose the encryption algorithm: traditional, aes (aes,128, aes,192 "
                      L"or aes,256, the default), ae2 (WinZip AES, 256-bit) or 3des (3des,168); "
                      L"for OpenPGP aes, 3des, cast (cast,128) or idea (idea,128).",
                  .flags = Configurable},
         .on = [](ZipOptions& o, Call const& c) { return o.encryption().takeCryptAlgorithm(c); },
         .off = [](ZipOptions& o, Call const& c) { return o.encryption().takeCryptAlgorithm(c); }},
        {.id = QzOpt::CryptOptions,
         .word = "CRYPTOPTIONS",
         .name = L"CryptOptions",
         .flags = Negatable | PreParse,
         .help = {.text = L"Set further encryption options.", .flags = Configurable},
         .on = [](ZipOptions& o, Call const& c) { return o.encryption().takeCryptOptions(c); },
         .off = [](ZipOptions& o, Call const& c) { return o.encryption().takeCryptOptions(c); }},
        {.id = QzOpt::FipsMode,
         .word = "FIPSMODE",
         .name = L"FIPSMode",
         .flags = Negatable | PreParse,
         .help = {.text = L"FIPS 140 mode: the run is restricted to FIPS-approved algorithms.",
                  .flags = Configurable},
         .value = QzOptionValue::None,
         .store = QzOd::Fips,
         .on = [](ZipOptions& o, Call const& c) { return o.encryption().takeFipsMode(c, 1); },
         .off = [](ZipOptions& o, Call const& c) { return o.encryption().takeFipsMode(c, 0); }},
        {.id = QzOpt::GroupDesc,
         .word = "GROUPDESC",
         .name = L"GroupDesc",
         .flags = Verify | PreParse,
         .help = {.text = L"The description of a recipient group."},
         .on = [](ZipOptions& o, Call const& c) { return o.takeGroupDescription(c); }},
        {.id = QzOpt::GroupFile,
         .word = "GROUPFILE",
         .name = L"GroupFile",
         .flags = Verify | Negatable | PreParse,
         .help = {.text = L"The file that holds the recipient groups.", .flags = Configurable},
         .on = [](ZipOptions& o, Call const& c) { return o.takeGroupFile(c); },
         .off = [](ZipOptions& o, Call const& c) { return o.takeGroupFile(c); }},
        {.id = QzOpt::KeyServer,
         .word = "KEYSERVER",
         .name = L"KeyServer",
         .flags = Verify | Negatable | PreParse | QzOptionFlag::Secret,
         .help = {.text = L"Look up OpenPGP keys on the given key server.", .flags = Configurable},
         .on = directory,
         .off = dropDirectories},
        {.id = QzOpt::Ldap,
         .word = "LDAP",
         .name = L"LDAP",
         .flags = Verify | Negatable | PreParse | QzOptionFlag::Secret,
         .help = {.text = L"Look up certificates in the given LDAP directory.",
                  .flags = Configurable},
         .on = directory,
         .off = dropDirectories},
        {.id = QzOpt::OpenFile, .word = "OPENFILE", .name = L"OpenFile", .flags = Negatable},
        {.id = QzOpt::PgpPublicKey,
         .word = "PGPPUBLICKEY",
         .name = L"PGPPublicKey",
         .flags = FirstPass,
         .help = {.text = L"The OpenPGP public key ring."}},
        {.id = QzOpt::PgpSecretKey,
         .word = "PGPSECRETKEY",
         .name = L"PGPSecretKey",
         .flags = FirstPass,
         .help = {.text = L"The OpenPGP secret key ring."}},
        {.id = QzOpt::Recipient,
         .word = "RECIPIENT",
         .name = L"Recipient",
         .flags = Verify | Negatable,
         .help = {.text = L"Encrypt for the given certificate recipients.", .flags = Configurable},
         .value = QzOptionValue::Required,
         .on = [](ZipOptions& o, Call const& c) { return o.takeRecipient(c); },
         .off = [](ZipOptions& o, Call const& c) { return o.takeRecipient(c); },
         .listLine = certificateListLine},
        {.id = QzOpt::RunContext, .word = "RUNCONTEXT", .name = L"RunContext", .flags = FirstPass},
        {.id = QzOpt::Sign,
         .word = "SIGN",
         .name = L"Sign",
         .flags = Verify | Negatable,
         .help = {.text = L"Sign the archive or its files.", .flags = BothLists | Configurable},
         .on = SigningChoices::onSign,
         .off = SigningChoices::onSign},
        {.id = QzOpt::Certificate,
         .word = "CERTIFICATE",
         .name = L"Certificate",
         .flags = Verify | Negatable,
         .help = {.text = L"Name the certificate store that the command works with.",
                  .flags = Configurable},
         .on = [](ZipOptions& o, Call const& c) { return o.takeSignerCertificate(c); },
         .off = [](ZipOptions& o, Call const& c) { return o.takeSignerCertificate(c); }},
        {.id = QzOpt::Hash,
         .word = "HASH",
         .name = L"Hash",
         .flags = Verify | Negatable,
         .help = {.text = L"Choose the hash algorithm of signatures.", .flags = Configurable},
         .on = SigningChoices::onHash,
         .off = SigningChoices::onHash},
        {.id = QzOpt::Strict,
         .word = "STRICT",
         .name = L"Strict",
         .flags = Verify | Negatable | PreParse,
         .help = {.text = L"Use only certificates that pass the strict checks.",
                  .flags = Configurable},
         .on = SigningChoices::onStrict,
         .off = SigningChoices::onStrict},
        {.id = QzOpt::Timestamp,
         .word = "TS",
         .name = L"TS",
         .flags = Negatable,
         .help = {.text = L"Timestamp the archive at the given authority.", .flags = Configurable},
         .on = SigningChoices::onTimestampURL,
         .off = SigningChoices::onTimestampURL},
        {.id = QzOpt::VerifySigner,
         .word = "VERIFYSIGNER",
         .name = L"VerifySigner",
         .flags = Verify | Negatable,
         .help = {.text = L"Require a signature by the given certificates.", .flags = Configurable},
         .value = QzOptionValue::Required,
         .on = [](ZipOptions& o, Call const& c) { return o.takeVerifySigner(c); },
         .off = [](ZipOptions& o, Call const& c) { return o.takeVerifySigner(c); },
         .listLine = certificateListLine},
        {.id = QzOpt::ZoneIdentifier,
         .word = "ZONEIDENTIFIER",
         .name = L"ZoneIdentifier",
         .flags = Negatable},
    };
};

// A view of the table and no copy. kRows is a static constexpr member, so the span stays valid for
// the whole run and the rows behind it cannot be changed through it.
std::span<QzOptionRow const> ZipOptions::optionRows() {
    return Rows::kRows;
}

// Deals with an id that has no row, or whose row has no handler for the form given. Two cases are
// passed over with a notice and answer 0: an option this platform lacks, in either form, and the
// negated form of an option that has no meaning negated. The rest answer UnknownOption:
// -pgppublickey, which has a row without handlers, ends there.
unsigned int ZipOptions::notOffered(uint32_t id) {
    // Only what this platform lacks is passed over with a notice; an option
    // that is not built yet fails the run before any work, naming it.
    constexpr uint32_t kPlatformLacks[] = {QzOpt::Attributes, QzOpt::OpenFile, QzOpt::RunContext,
                                           QzOpt::ZoneIdentifier};
    // Options whose negated form the command line takes but that have no
    // meaning negated: passed over with the same notice.
    constexpr uint32_t kNoNegatedMeaning[] = {QzOpt::ArchiveType, QzOpt::Maximum};
    // A negated id is the plain id plus QzOpt::Negated, so the remainder gives the plain one and
    // leaves a plain id as it is. That holds as long as plain ids stay below QzOpt::Negated.
    uint32_t const base = id % QzOpt::Negated;
    bool const lacked = std::find(std::begin(kPlatformLacks), std::end(kPlatformLacks), base) !=
                        std::end(kPlatformLacks);
    // The id test keeps the notice to the negated form; without it a plain option of this list
    // would be passed over too, should its on handler be missing.
    bool const meaningless = id >= QzOpt::Negated &&
                             std::find(std::begin(kNoNegatedMeaning), std::end(kNoNegatedMeaning),
                                       base) != std::end(kNoNegatedMeaning);
    if (!lacked && !meaningless) return QzMsg::UnknownOption;
    // On standard error: standard output may carry the archive.
    printErrorFormat(
        L"***  Invalid option for this platform: - %1!s!\n***  Ignoring invalid option.\n\n",
        qzOptionNameOrEmpty(id));
    setOptionSpecified(id);
    return 0;
}

// Runs one option: finds its row, follows a replaced one to its successor, picks the handler for
// the plain or negated form, checks the value, makes the store and calls the handler. The option
// is marked as specified after a success, so a refused one leaves no mark. The answer is 0 or the
// message code that refuses it. Handlers may call back into it, as -directories does for -path and
// -recurse.
unsigned int ZipOptions::processOption(uint32_t id, char const* text, char const* value,
                                       bool record, bool report) {
    QzOptionRow const* row = qzOptionRow(id);
    bool const negated = id >= QzOpt::Negated;
    // A row with a successor just leads to it in the same form: -wipe=nsa runs as -shred=nsa, and
    // negated -wipe as negated -shred. The old id is marked here and the new one by the inner call
    // when it succeeds, so a later question whether -shred was given finds it.
    if (row && row->replacedBy) {
        printDeprecated(id);
        setOptionSpecified(id);
        return processOption(row->replacedBy + (negated ? QzOpt::Negated : 0), text, value, record,
                             report);
    }
    // Null for an unknown id or for a form the row does not serve. A row without an off handler so
    // needs no test of its own here; notOffered decides what becomes of the negated form.
    QzOptionHandler const handler = !row ? nullptr : negated ? row->off : row->on;
    if (!handler) return notOffered(id);
    // Just the plain form is held to a required value. An on handler of such a row may therefore
    // read c.value without a null test, while an off handler may not: a negated option is let
    // through without one.
    if (!negated && row->value == QzOptionValue::Required && !value) return QzMsg::MissingSubOption;
    // Only the first-pass rows run before the option store exists.
    if (!(row->flags & QzOptionFlag::FirstPass)) data();
    // A row that takes no value gets null even when one was written, and the text still holds what
    // was given. So -recurse runs unchanged when -directories passes it the value meant for -path.
    QzOptionCall const call{
        *row, id, text, row->value == QzOptionValue::None ? nullptr : value, record, report};
    if (unsigned int const result = handler(*this, call)) return result;
    setOptionSpecified(id);
    return 0;
}
