// The recipient-group commands (-groupadd, -groupremove, -grouplist,
// -groupdetail) and options (-groupdesc, -groupfile), the group file of the
// run, read once, and the certificate stores its members are looked up in.
#include <string>

#include "cli/CertListing.h"
#include "cli/OptionIds.h"
#include "cli/OptionTable.h"
#include "cli/ZipOptions.h"
#include "console/ConsoleWriter.h"
#include "console/Messages.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/text/QzTextFormat.h"
#include "options/store/CLIOptionData.h"
#include "options/store/OptionDataIds.h"
#include "options/store/OptionObjects.h"

namespace {

constexpr unsigned int kRefused = QzMsg::UnknownSubOption;
wchar_t const kGroupPrefix[] = L"group=";
constexpr unsigned int kGroupPrefixLength = 6;

std::wstring wide(char const* text) {
    if (!text || !*text) return std::wstring();
    QzString converted;
    converted = text;
    return converted.c_str() ? converted.c_str() : L"";
}

// What a group change reports, by its result; null: nothing.
struct GroupReport {
    RecipientGroups::RESULT result;
    wchar_t const* line;  // printed with a line break
    int warning;          // else this warning
};
constexpr GroupReport kGroupReports[] = {
    {RecipientGroups::GROUP_CREATED, L"New recipient group '%1!s!' created.", 0},
    {RecipientGroups::GROUP_DESCRIPTION_SET, L"Recipient group description set to: %1!s!", 0},
    {RecipientGroups::GROUP_REMOVED, L"Recipient group '%1!s!' removed.", 0},
    {RecipientGroups::GROUP_EMPTY_REMOVED, L"Recipient group '%1!s!' contains no items, removing.",
     0},
    {RecipientGroups::ITEM_ADDED, L"Added item to recipient group: %1!s!", 0},
    {RecipientGroups::ITEM_REMOVED, L"Removed item from recipient group: %1!s!", 0},
    {RecipientGroups::ITEM_EXISTS, nullptr, QzMsg::WarnGroupItemExists},
    {RecipientGroups::GROUP_NOT_FOUND, nullptr, QzMsg::WarnGroupNotFound},
    {RecipientGroups::ITEM_NOT_FOUND, nullptr, QzMsg::WarnGroupItemNotFound},
    {RecipientGroups::CERT_NOT_FOUND, nullptr, QzMsg::WarnCertificateNotFound},
};

// The detail listing's context.
struct Detail {
    ZipOptions* options;
    unsigned int flags;
    void* formatter;
};

void printGroupLine(RecipientGroup* group) {
    printFormat(nullptr, L"%1!s!\t%2!s!", group->name.isEmpty() ? L"(NULL)" : group->name.c_str(),
                group->description.isEmpty() ? L"" : group->description.c_str());
    printNewLine();
}

bool printMissingGroupItem(RecipientGroup::Item* item, void* context) {
    auto* detail = static_cast<Detail*>(context);
    if (!item || (item->flags & RecipientGroup::kFound)) return true;
    if ((item->flags & RecipientGroup::kKindMask) == RecipientGroup::kOpenPGP) {
        std::wstring const shown =
            std::wstring(item->text.c_str()) + L" (" + item->key.c_str() + L")";
        printFormat(detail->formatter, L"\t%1!30s!: %2!s! (OpenPGP)", shown.c_str(),
                    L"*** MISSING ***");
    } else {
        printFormat(detail->formatter, L"\t%1!30s!: %2!s!", item->text.c_str(), L"*** MISSING ***");
    }
    printNewLine();
    return true;
}

bool printGroup(RecipientGroup* group, void* context) {
    if (!group) return false;
    printGroupLine(group);
    auto* detail = static_cast<Detail*>(context);
    if (!detail) return true;
    QzCertificateIteratorPtr found =
        group->resolve(detail->options->session(), &detail->options->certStores(), detail->flags);
    while (QzCertificatePtr certificate = found ? found->next() : nullptr)
        printCert(certificate.get());
    group->forEach(printMissingGroupItem, detail);
    printNewLine();
    return true;
}

}  // namespace

CertStoreMgr& ZipOptions::certStores() {
    if (!certManager.initialized()) {
        if (!runSession) throw QzException(QzErr::MissingObject);
        auto* configuration = optionObject<CertConfigData>(data(), QzOd::CertConfig);
        qzRegisterDirectoryRoad();
        certManager.initialize(runSession.get(), configuration, myLdapStatus, nullptr);
    }
    return certManager;
}

QzString ZipOptions::groupFilePath(bool shared) {
    wchar_t const* setting = nullptr;
    data().getString(QzOd::GroupFile, &setting);
    QzString path;
    if (setting && *setting)
        path = setting;
    else
        getOptionFile(path, shared, GroupFile);
    return path;
}

bool ZipOptions::loadGroup(bool shared) {
    QzString const path = groupFilePath(shared);
    // Anyone who could write the shared file of the program's folder would
    // choose whom every user's archives are encrypted for.
    wchar_t const* setting = nullptr;
    data().getString(QzOd::GroupFile, &setting);
    if (shared && !(setting && *setting) && !qzTrustedProgramFile(path)) return false;
    return groupSet.loadFile(path.c_str());
}

unsigned int ZipOptions::saveGroup(bool shared) {
    return groupSet.saveFile(groupFilePath(shared).c_str());
}

RecipientGroups& ZipOptions::loadGroups() {
    if (!groupsLoaded) {
        groupsLoaded = loadGroup(false);
        if (!groupsLoaded) groupsLoaded = loadGroup(true);
    }
    return groupSet;
}

void ZipOptions::reportGroupMessage(RecipientGroups::RESULT result, wchar_t const* text, void*) {
    wchar_t const* const insert = text ? text : L"";
    for (GroupReport const& row : kGroupReports) {
        if (row.result != result) continue;
        if (row.line) {
            printFormat(nullptr, row.line, insert);
            printNewLine();
        } else {
            reportWarning(row.warning, insert, true);
        }
        return;
    }
}

unsigned int ZipOptions::takeGroupCommand(QzOptionCall const& call) {
    setCommand(call.row.id);
    groupValue = call.value ? call.value : "";
    return 0;
}

unsigned int ZipOptions::takeGroupDescription(QzOptionCall const& call) {
    groupText = wide(call.value).c_str();
    groupTextGiven = true;
    return 0;
}

unsigned int ZipOptions::takeGroupFile(QzOptionCall const& call) {
    bool const off = call.id >= QzOpt::Negated;
    data().setString(QzOd::GroupFile, off ? nullptr : wide(call.value).c_str());
    // Another file: the groups are read again from it.
    groupsLoaded = false;
    return 0;
}

unsigned int ZipOptions::groupMember(wchar_t const* member, bool reference) {
    uint32_t strictFlags = 0;
    data().getInt32(QzOd::StrictFlagsEncrypt, &strictFlags);
    unsigned int const options = reference ? RecipientGroups::kGroupReference : 0;
    RecipientGroups::RESULT result;
    if (commandId == QzCommand::GroupAdd) {
        wchar_t const* description =
            groupTextGiven ? groupText.isEmpty() ? L"" : groupText.c_str() : nullptr;
        result = groupSet.add(certStores(), group.c_str(), member, options, strictFlags,
                              description, reportGroupMessage, nullptr);
    } else {
        result = groupSet.remove(certStores(), group.c_str(), member, options, strictFlags,
                                 reportGroupMessage, nullptr);
    }
    return result == RecipientGroups::INVALID_ARGUMENT ? kRefused : 0;
}

unsigned int ZipOptions::takeGroupMember(std::string const& line) {
    std::wstring const member = wide(line.c_str());
    bool const reference = member.compare(0, kGroupPrefixLength, kGroupPrefix) == 0;
    return groupMember(member.c_str() + (reference ? kGroupPrefixLength : 0), reference);
}

unsigned int ZipOptions::processGroupOption(uint32_t id, char const* value) {
    switch (id) {
        case QzCommand::GroupAdd:
        case QzCommand::GroupRemove: {
            loadGroups();
            std::wstring const text = wide(value);
            if (text.empty()) return kRefused;
            group = QzString();
            size_t start = 0;
            while (start <= text.size()) {
                size_t end = text.find(L',', start);
                if (end == std::wstring::npos) end = text.size();
                std::wstring const item = text.substr(start, end - start);
                bool const last = end >= text.size();
                start = end + 1;
                if (item.size() == 1) return kRefused;
                if (group.isEmpty()) {
                    if (item.empty()) continue;
                    group = item.c_str();
                    // A group named alone: one call that carries only the
                    // description (add) or removes the whole group.
                    if (last && groupMember(nullptr, false)) return kRefused;
                    if (last) break;
                    continue;
                }
                if (item.empty()) {
                    if (last) break;
                    continue;
                }
                unsigned int result = 0;
                // A group keeps certificates of the stores, found again by
                // their key when it is used: a certificate file is no member.
                if (item[0] == L'#') {
                    reportWarning(QzMsg::WarnGroupMemberFile, item.c_str(), true);
                    return kRefused;
                }
                if (item[0] == static_cast<wchar_t>(listCharacter)) {
                    std::string const path = qzfs::narrow(item.c_str() + 1);
                    result = readListFile(path.c_str(), id, false, true);
                } else {
                    bool const reference = item.compare(0, kGroupPrefixLength, kGroupPrefix) == 0;
                    result =
                        groupMember(item.c_str() + (reference ? kGroupPrefixLength : 0), reference);
                }
                if (result) return kRefused;
                if (last) break;
            }
            // A group left with neither name nor member is no request.
            if (group.isEmpty()) return kRefused;
            // The user's own group file (or -groupfile's), even when the
            // groups were read from the shared one.
            if (saveGroup(false) != 0) {
                reportError(QzMsg::CannotCreate, groupFilePath(false).c_str(), QzReport::Fatal);
                return QzMsg::CannotCreate;
            }
            return 0;
        }
        case QzCommand::GroupList:
        case QzCommand::GroupDetail: {
            loadGroups();
            ::print(L"Recipient group(s):\n");
            printNewLine();
            uint32_t strictFlags = 0;
            data().getInt32(QzOd::StrictFlagsEncrypt, &strictFlags);
            Detail detail{this, strictFlags, qzTextInitFormatter()};
            struct EndFormatter {
                void* handle;
                ~EndFormatter() { qzTextEndFormatter(handle); }
            } const ending{detail.formatter};
            Detail* const context = id == QzCommand::GroupDetail ? &detail : nullptr;
            std::wstring const name = wide(value);
            if (!name.empty()) {
                QzPtr<RecipientGroup> found = groupSet.getGroup(name.c_str(), false);
                if (!found)
                    reportWarning(QzMsg::WarnGroupNotFound, name.c_str(), true);
                else
                    printGroup(found.get(), context);
            } else if (groupSet.count() == 0) {
                ::print(L"No recipient groups found\n");
            } else {
                groupSet.forEach(printGroup, context);
            }
            return 0;
        }
        default:
            return 0;
    }
}
