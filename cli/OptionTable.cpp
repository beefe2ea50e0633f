#include "cli/OptionTable.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cwctype>
#include <string>
#include <string_view>
#include <vector>

#include "cli/ZipOptions.h"
#include "console/Help.h"
#include "console/Messages.h"

namespace {

bool isWordStart(char c) {
    auto const u = static_cast<unsigned char>(c);
    return std::isalnum(u) || c == '-' || c == '+';
}

bool isWordStart(wchar_t c) {
    return std::iswalnum(static_cast<wint_t>(c)) || c == L'-' || c == L'+';
}

char upper(char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

wchar_t upper(wchar_t c) {
    return static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
}

// The one matching rule of every word table, narrow or wide: an exact row
// wins at once, else a unique prefix. Row is a table row with name and
// value; found is called with the matching row.
template <class Char, class Row, class Found>
unsigned int searchRows(Char const* text, std::span<Row const> table, QzSearchMode mode,
                        Found found) {
    bool const option = mode == QzSearchMode::Option;
    unsigned int const notFound = option ? QzMsg::UnknownOption : QzMsg::UnknownSubOption;
    unsigned int const ambiguous = option ? QzMsg::AmbiguousOption : QzMsg::AmbiguousSubOption;
    if (!text || !isWordStart(*text)) return notFound;
    std::basic_string_view<Char> const whole(text);
    if (whole.size() > kQzMaxOptionText) return QzMsg::SubOptionTooLong;
    size_t end = whole.size();
    if (mode == QzSearchMode::Option)
        end = std::min(end, whole.find(Char('=')));
    else if (mode == QzSearchMode::ListItem)
        end = std::min(end, whole.find(Char(',')));
    std::basic_string<Char> word(whole.substr(0, end));
    for (Char& c : word)
        c = upper(c);

    unsigned int matches = 0;
    for (Row const& row : table) {
        if (!row.name) break;
        std::basic_string_view<Char> const name(row.name);
        if (name == word) {
            found(row);
            return 0;
        }
        if (!word.empty() && name.substr(0, word.size()) == word) {
            if (++matches == 1) found(row);
        }
    }
    if (matches == 1) return 0;
    return matches ? ambiguous : notFound;
}

}  // namespace

unsigned int qzSearchOption(char const* text, std::span<QzWordRow const> table, QzSearchMode mode,
                            uint32_t& value, uint32_t& flags) {
    return searchRows(text, table, mode, [&](QzWordRow const& row) {
        value = row.value;
        flags = row.flags;
    });
}

unsigned int qzSearchOptionW(wchar_t const* text, std::span<QzWordRowW const> table,
                             QzSearchMode mode, uint32_t& value) {
    return searchRows(text, table, mode, [&](QzWordRowW const& row) { value = row.value; });
}

unsigned int qzSearchOption(char const* text, std::span<QzWordRow const> table, QzSearchMode mode,
                            uint32_t& value) {
    uint32_t flags = 0;
    return qzSearchOption(text, table, mode, value, flags);
}

namespace {

// The word of every row, its aliases after it, in the rows' order.
std::vector<QzWordRow> makeWordTable() {
    std::vector<QzWordRow> words;
    for (QzOptionRow const& row : qzOptionRows()) {
        if (!row.word) continue;
        words.push_back({row.word, row.id, row.flags});
        for (char const* alias : row.aliases)
            words.push_back({alias, row.id, row.flags});
    }
    return words;
}

}  // namespace

std::span<QzOptionRow const> qzOptionRows() {
    return ZipOptions::optionRows();
}

QzOptionRow const* qzOptionRow(uint32_t id) {
    static std::vector<QzOptionRow const*> const byId = [] {
        std::vector<QzOptionRow const*> rows(QzOpt::Negated, nullptr);
        for (QzOptionRow const& row : qzOptionRows())
            rows[row.id] = &row;
        return rows;
    }();
    if (id > QzOpt::MaxId) return nullptr;
    return byId[id % QzOpt::Negated];
}

std::span<QzWordRow const> qzOptionTable() {
    static std::vector<QzWordRow> const words = makeWordTable();
    return words;
}

unsigned int qzSearchOptionWord(char const* word, uint32_t& id, uint32_t& flags) {
    if (word && *word == '-') {
        unsigned int const result =
            qzSearchOption(word + 1, qzOptionTable(), QzSearchMode::Option, id, flags);
        if (result) return result;
        if (!(flags & QzOptionFlag::Negatable)) return QzMsg::UnknownOption;
        id += QzOpt::Negated;
        return 0;
    }
    return qzSearchOption(word, qzOptionTable(), QzSearchMode::Option, id, flags);
}

wchar_t const* qzOptionName(uint32_t id) {
    if (id > QzOpt::Negated) id -= QzOpt::Negated;
    if (id >= QzOpt::Negated) return nullptr;
    QzOptionRow const* row = qzOptionRow(id);
    return row ? row->name : nullptr;
}

wchar_t const* qzOptionNameOrEmpty(uint32_t id) {
    wchar_t const* name = qzOptionName(id);
    return name ? name : L"";
}

uint32_t qzCommandFacts(uint32_t command) {
    QzOptionRow const* row = command < QzOpt::Negated ? qzOptionRow(command) : nullptr;
    return row ? row->commandFacts : 0;
}

uint32_t qzHelpTopic(uint32_t id) {
    QzOptionRow const* row = id < QzOpt::Negated ? qzOptionRow(id) : nullptr;
    return row && row->helpOf ? row->helpOf : id;
}

namespace {

std::wstring lowerWord(char const* word) {
    std::wstring out;
    for (char const* p = word; *p; ++p)
        out += static_cast<wchar_t>(std::tolower(static_cast<unsigned char>(*p)));
    return out;
}

// The row a word stands beside, or null when it heads a line of its own.
QzWordRow const* headOf(std::span<QzWordRow const> table, size_t index) {
    QzWordRow const& row = table[index];
    if (row.help) return nullptr;
    // A signed form stands beside its word, wherever that stands.
    if (row.name[0] == '+' || row.name[0] == '-') {
        for (size_t i = 0; i < table.size(); ++i) {
            if (std::strcmp(table[i].name, row.name + 1) != 0) continue;
            QzWordRow const* head = headOf(table, i);
            return head ? head : &table[i];
        }
    }
    for (size_t i = 0; i < index; ++i)
        if (table[i].value == row.value && !headOf(table, i)) return &table[i];
    return nullptr;
}

void appendPart(std::wstring& text, std::wstring const& part) {
    if (part.empty()) return;
    if (!text.empty()) text += L"\n\n";
    text += part;
}

// The values text of a row's help entry.
std::wstring valuesText(QzOptionRow const& row) {
    QzOptionHelp const& help = row.help;
    std::wstring text;
    if (help.form) appendPart(text, help.form);
    if (help.words)
        appendPart(text, help.words());
    else if (!row.choices.empty() && !help.valuesNameWords)
        appendPart(text, qzWordsHelp(row.choices));
    if (help.values) appendPart(text, help.values);
    return text;
}

}  // namespace

std::wstring qzWordsHelp(std::span<QzWordRow const> table) {
    size_t count = 0;
    bool helped = false;
    for (; count < table.size() && table[count].name; ++count)
        helped = helped || table[count].help;
    std::span<QzWordRow const> const words = table.first(count);
    std::wstring text;
    if (!helped) {
        for (QzWordRow const& row : words) {
            if (!text.empty()) text += L", ";
            text += lowerWord(row.name);
        }
        return text;
    }
    for (size_t i = 0; i < words.size(); ++i) {
        if (headOf(words, i)) continue;
        std::wstring line = lowerWord(words[i].name);
        for (size_t j = 0; j < words.size(); ++j)
            if (headOf(words, j) == &words[i]) line += L", " + lowerWord(words[j].name);
        if (words[i].help) line += std::wstring(L" - ") + words[i].help;
        appendPart(text, line);
    }
    return text;
}

wchar_t const* qzOptionForm(uint32_t id) {
    QzOptionRow const* row = qzOptionRow(id);
    return row && id < QzOpt::Negated ? row->help.form : nullptr;
}

void qzRegisterOptionHelp() {
    // The texts live as long as the help that points into them.
    static std::vector<std::wstring> const values = [] {
        std::vector<std::wstring> texts;
        for (QzOptionRow const& row : qzOptionRows())
            texts.push_back(row.help.text ? valuesText(row) : std::wstring());
        return texts;
    }();
    std::vector<_HELP_ENTRY> entries;
    std::span<QzOptionRow const> const rows = qzOptionRows();
    for (size_t i = 0; i < rows.size(); ++i) {
        QzOptionRow const& row = rows[i];
        if (!row.help.text) continue;
        entries.push_back(
            {row.id, row.name, row.help.text, values[i].c_str(), row.help.example, row.help.flags});
    }
    setHelpEntries(entries);
}
