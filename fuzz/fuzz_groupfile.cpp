// Arbitrary bytes as a recipient-group file: the document is read into
// groups, which are written again and read back. A document may hold no
// group or items that cannot be written (QzException); it must never crash
// or hang, and what was written must parse.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/object/QzException.h"
#include "library/QzRegisterFormats.h"
#include "options/groups/RecipientGroups.h"
#include "options/xml/QzXMLElement.h"

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

bool countItems(RecipientGroup* group, void* total) {
    *static_cast<size_t*>(total) += group->items.size();
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qzRegisterFormats();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    std::string const text(reinterpret_cast<char const*>(data), size);
    try {
        QzPtr<QzXMLElement> document = qzCreateXMLDocument(text.c_str());
        if (!document) return 0;
        RecipientGroups groups;
        if (!groups.loadXML(document.get())) {
            require(groups.count() == 0);
            return 0;
        }
        size_t items = 0;
        groups.forEach(countItems, &items);
        require(items >= groups.count());

        QzPtr<QzXMLElement> written = qzCreateXMLDocument(nullptr);
        groups.saveXML(written.get());
        unsigned int const length = written->save(nullptr, 0, 1);
        std::string saved(length, '\0');
        require(written->save(saved.data(), length, 1) == length);
        QzPtr<QzXMLElement> again = qzCreateXMLDocument(saved.c_str());
        require(again != nullptr);
        RecipientGroups reread;
        reread.loadXML(again.get());
        require(reread.count() <= groups.count());
    } catch (QzException const&) {
        // Refused input: an element without a name, an item that cannot be
        // written again.
    }
    return 0;
}
