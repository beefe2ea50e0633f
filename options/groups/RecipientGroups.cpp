// Recipient groups: the model, its containers and the groups file.
#include "options/groups/RecipientGroups.h"

#include <strings.h>

#include <fstream>
#include <iterator>
#include <new>
#include <string>

#include "foundation/fs/FileSystem.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "options/xml/OptionTextFile.h"
#include "options/xml/XMLValueCodecs.h"

namespace {

// The indented form of the XML layer's save.
constexpr unsigned int kSaveIndented = 1;
constexpr unsigned int kResultFailed = 5;

// Compares without regard to case and needs an element that has a name; callers test for that
// first, through requireNamed or directly.
bool named(QzXMLElement* element, char const* name) {
    return ::strcasecmp(element->getName(), name) == 0;
}

void requireNamed(QzXMLElement* element) {
    if (!element || !element->getName()) throw QzException(QzErr::MissingObject);
}

// The encoded bytes are taken up to their closing NUL; a buffer without data gives an empty
// string, so callers can pass the result on as it is.
std::string utf8(QzString const& text) {
    if (text.isEmpty()) return std::string();
    QzBuffer bytes;
    qzEncodeUTF8(bytes, text.c_str());
    return bytes.getData() ? std::string(reinterpret_cast<char const*>(bytes.getData()))
                           : std::string();
}

// An attribute's bytes; null when it is absent.
char const* attribute(QzXMLElement* element, char const* name) {
    return element->findAttribute(name) ? element->getAttributeValue(name) : nullptr;
}

}  // namespace

// ---- Items ----------------------------------------------------------------

QzPtr<RecipientGroup::Item> RecipientGroup::Item::create() {
    return qzMake<Item>();
}

// Every test comes before the first assignment, so an element that is refused leaves the item as
// it was. The key's length must fit the kind exactly: 16 for pgp, 40 for x509.
bool RecipientGroup::Item::loadXML(QzXMLElement* element) {
    requireNamed(element);
    bool const pgp = named(element, "pgp");
    if (!pgp && !named(element, "x509")) return false;
    char const* keyText = attribute(element, pgp ? "key_id" : "public_key_hash");
    if (!keyText ||
        std::char_traits<char>::length(keyText) != (pgp ? kKeyIdLength : kKeyHashLength))
        return false;
    char const* shown = attribute(element, "text");
    // An X.509 item needs its text because resolve searches by it; an OpenPGP item is searched by
    // its key and can do without.
    if (!pgp && (!shown || !*shown)) return false;
    key = keyText;
    text = L"";
    if (shown) qzDecodeUTF8(text, shown);
    // Assigned, not combined, so a found mark from an earlier resolution goes too.
    flags = pgp ? kOpenPGP : kX509;
    return true;
}

void RecipientGroup::Item::saveXML(QzXMLElement* parent) const {
    if (!parent) throw QzException(QzErr::MissingObject);
    // The mask takes off the found mark: flags of 0x8001 give kind 1, so an item that was resolved
    // is still written as x509. Kinds 0 and 3 are refused before an element is added to the
    // parent.
    uint32_t const kind = flags & kKindMask;
    if ((kind != kX509 && kind != kOpenPGP) || key.isEmpty() || (kind == kX509 && text.isEmpty()))
        throw QzException(QzErr::InvalidArgument);
    QzPtr<QzXMLElement> child = parent->addElement(kind == kOpenPGP ? "pgp" : "x509", false);
    if (!child) throw QzException(QzErr::MissingObject);
    child->addAttribute(kind == kOpenPGP ? "key_id" : "public_key_hash", utf8(key).c_str());
    child->addAttribute("text", utf8(text).c_str());
}

// ---- One group ------------------------------------------------------------

QzPtr<RecipientGroup> RecipientGroup::create() {
    return qzMake<RecipientGroup>();
}

bool RecipientGroup::loadXML(QzXMLElement* element) {
    requireNamed(element);
    char const* groupName = attribute(element, "name");
    if (!named(element, "group") || !groupName || !*groupName) return false;
    qzDecodeUTF8(name, groupName);
    if (char const* text = attribute(element, "description")) qzDecodeUTF8(description, text);
    items.clear();
    // The earlier resolution belonged to the old items. Until resolve runs again with a manager,
    // it answers with an empty iterator pointer.
    resolved = nullptr;
    for (unsigned int i = 0, n = element->getElementCount(); i < n; ++i) {
        QzPtr<QzXMLElement> child = element->getElement(i);
        if (!child || !child->getName()) continue;
        ItemPtr item = Item::create();
        // The earlier of two equal keys stays.
        if (item->loadXML(child.get())) items.emplace(item->key, item);
    }
    // False also for a well-formed group whose items were all refused; RecipientGroups::loadXML
    // then leaves that group out.
    return !items.empty();
}

void RecipientGroup::saveXML(QzXMLElement* parent) const {
    if (!parent) throw QzException(QzErr::MissingObject);
    // Tested before the items, so a group without a name throws even when it is empty and would
    // write nothing.
    if (name.isEmpty()) throw QzException(QzErr::InvalidArgument);
    if (items.empty()) return;
    QzPtr<QzXMLElement> element = parent->addElement("group", false);
    if (!element) throw QzException(QzErr::MissingObject);
    element->addAttribute("name", utf8(name).c_str());
    element->addAttribute("description", utf8(description).c_str());
    // One item that cannot be written throws and leaves a partly built element behind; doSaveFile
    // builds in a document of its own, so its file is not affected.
    for (auto const& [key, item] : items)
        item->saveXML(element.get());
}

void RecipientGroup::forEach(bool (*callback)(Item*, void*), void* data) {
    if (!callback) throw QzException(QzErr::MissingObject);
    // Walks the live map: a callback must not erase the item it is given from this group, as that
    // would invalidate the loop's iterator.
    for (auto const& [key, item] : items)
        if (!callback(item.get(), data)) return;
}

// ---- Every group and the file ------------------------------------------------

bool RecipientGroups::loadXML(QzXMLElement* element) {
    if (!element) throw QzException(QzErr::MissingObject);
    QzPtr<QzXMLElement> top;
    // Takes either the groups element itself or a parent in which it can be found, so a whole
    // document can be passed.
    if (element->getName() && named(element, "groups"))
        top = QzPtr<QzXMLElement>(element);
    else
        top = element->findElement("groups");
    if (!top) return false;
    unsigned int const version = top->getAttributeUINT32("version", 0);
    // An absent version reads as 0 and is refused; 1 to 1430 pass, 1431 does not. The present
    // groups are cleared only after this test, so a refused document changes nothing, while an
    // accepted one without usable groups leaves the list empty.
    if (version < 1 || version > kVersion) return false;
    groups.clear();
    for (unsigned int i = 0, n = top->getElementCount(); i < n; ++i) {
        QzPtr<QzXMLElement> child = top->getElement(i);
        if (!child || !child->getName()) continue;
        // With "Team" followed by "TEAM" the second group replaces the first; the map's key keeps
        // the spelling "Team", while the group's own name is "TEAM".
        QzPtr<RecipientGroup> group = RecipientGroup::create();
        // The later of two equal names wins.
        if (group->loadXML(child.get())) groups.insert_or_assign(group->name, group);
    }
    return !groups.empty();
}

void RecipientGroups::saveXML(QzXMLElement* parent) const {
    if (!parent) throw QzException(QzErr::MissingObject);
    QzPtr<QzXMLElement> top = parent->addElement("groups", true);
    if (!top) throw QzException(QzErr::MissingObject);
    // Removed first so that one version attribute remains if the element handed back already has
    // one.
    top->removeAttribute("version");
    top->addAttributeUINT32("version", kVersion, 10);
    for (auto const& [name, group] : groups)
        group->saveXML(top.get());
}

bool RecipientGroups::loadFile(wchar_t const* path) {
    if (!path) return false;
    std::ifstream in(qzfs::narrow(path), std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    std::streamoff const size = in.tellg();
    // Covers an empty file and a failed tellg, which gives -1. The bound is tested before memory
    // is taken: 16777216 bytes are still read, one more is not.
    if (size <= 0 || static_cast<uint64_t>(size) > kMaxFileSize) return false;
    in.seekg(0);
    std::string text(static_cast<size_t>(size), '\0');
    if (!in.read(text.data(), size)) return false;
    // The text ends at its first NUL, as the parser reads it.
    QzPtr<QzXMLElement> document = qzCreateXMLDocument(text.c_str());
    return document && loadXML(document.get());
}

bool RecipientGroups::doSaveFile(wchar_t const* path) const {
    if (!path) throw QzException(QzErr::MissingObject);
    // The whole document is made before the file is touched.
    QzPtr<QzXMLElement> document = qzCreateXMLDocument(nullptr);
    if (!document) throw QzException(QzErr::MissingObject);
    saveXML(document.get());
    // The first save only measures, the second fills the buffer and must report the same size. The
    // last octet counted is cut off before writing: a size of 101 gives a text of 100.
    unsigned int const size = document->save(nullptr, 0, kSaveIndented);
    std::string text(size, '\0');
    if (size && document->save(text.data(), size, kSaveIndented) != size) return false;
    if (size) text.resize(size - 1);
    return qzWriteOptionText(path, text);
}

unsigned int RecipientGroups::saveFile(wchar_t const* path) const noexcept {
    try {
        // A null path is caught here, before doSaveFile would throw for it. The catch below is
        // what keeps an exception from ending the program at noexcept.
        return path && doSaveFile(path) ? 0 : kResultFailed;
    } catch (...) {
        // Every failure of the document or the file alike.
        return kResultFailed;
    }
}

void RecipientGroups::forEach(bool (*callback)(RecipientGroup*, void*), void* data) {
    if (!callback) throw QzException(QzErr::MissingObject);
    // As with the items, a callback must not remove the group it is given while this loop stands
    // on it.
    for (auto const& [name, group] : groups)
        if (!callback(group.get(), data)) return;
}

// The lookup ignores case. The pointer returned shares the group with the map, so changes made
// through it are changes to the stored group. A newly created group has no items yet, and saveXML
// writes nothing for it until it has.
QzPtr<RecipientGroup> RecipientGroups::getGroup(wchar_t const* name, bool create) {
    if (!name) throw QzException(QzErr::MissingObject);
    QzString const key(name);
    auto const found = groups.find(key);
    if (found != groups.end()) return found->second;
    if (!create) return QzPtr<RecipientGroup>();
    QzPtr<RecipientGroup> group = RecipientGroup::create();
    group->name = key;
    groups.emplace(key, group);
    return group;
}

void RecipientGroups::removeGroup(wchar_t const* name) {
    if (!name) {
        groups.clear();
        return;
    }
    // Drops only the map's reference; a caller that still holds a pointer to the group can go on
    // using it.
    groups.erase(QzString(name));
}
