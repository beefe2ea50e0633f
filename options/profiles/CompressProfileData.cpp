// Compression profile records of the option data.
#include "options/profiles/CompressProfileData.h"

#include <cstring>

#include "foundation/object/QzException.h"
#include "options/xml/XMLRecordFields.h"

namespace {
// Moves one compression profile between its XML element and a live QzCompressProfile. Loading
// empties the profile and refills it, turning each filter's reference into an item filter through
// the common option data; saving writes the names back and rebuilds the filter children. The
// profile's default method and the method of each filter share loadMethod and saveMethod, so both
// use the same attributes and the same name table, which ends at the null name.
constexpr _NAME_CODE kMethods[] = {
    {"store", 0},        {"implode", 6}, {"deflate", 8}, {"deflate64", 9},
    {"vkt_implode", 10}, {"bucc", 11},   {"bzip2", 12},  {"x3", 13},
    {"lzma", 14},        {"ppmd", 98},   {nullptr, 0},
};
}  // namespace

_NAME_CODE const* CompressProfileData::methodNames() noexcept {
    return kMethods;
}

QzPtr<CompressProfileData> CompressProfileData::create(QzCompressProfile* profile) {
    QzPtr<QzCompressProfile> held(profile);
    if (!held) held = qzCreateCompressProfile();
    // Throwing here means a record made by create starts with a profile; loadXML and saveXML still
    // test for one.
    if (!held) throw QzException(QzErr::MissingObject);
    return QzPtr<CompressProfileData>(new CompressProfileData(held.get()));
}

void* CompressProfileData::getInterface(unsigned int id) {
    if (id == QzIid::CompressProfile) return profile.get();
    return qzAnswer<CompressProfileData>(this, id);
}

void CompressProfileData::loadMethod(QzXMLElement* e, QzCompressMethod& method) {
    unsigned int code = Qz_COMPRESS_DEFLATE;
    // The fallback is assigned again on failure, so the result does not depend on what a failed
    // read leaves in code. Level and options fall back to 0 separately: a valid "lzma" with an
    // unreadable level stays lzma at level 0.
    if (!qzReadNameAttribute(e, "alg", kMethods, code)) code = Qz_COMPRESS_DEFLATE;
    unsigned short level = 0;
    unsigned short options = 0;
    if (char const* v = e->getAttributeValue("level"); !v || !qzReadUINT16(v, level)) level = 0;
    if (char const* v = e->getAttributeValue("options"); !v || !qzReadUINT16(v, options))
        options = 0;
    method.setMethod(static_cast<Qz_COMPRESS_METHOD>(code), level, options);
}

void CompressProfileData::saveMethod(QzXMLElement* e, QzCompressMethod const& method) {
    qzWriteNameAttribute(e, "alg", kMethods, method.getMethodID());
    e->addAttributeUINT32("level", method.getLevel(), 10);
    e->addAttributeUINT32("options", method.getOptions(), 16);
}

bool CompressProfileData::loadXML(QzXMLElement* e, QzCommonOptionData* common, unsigned int) {
    if (!e || !common) throw QzException(QzErr::InvalidArgument);
    element = e;
    if (!profile) throw QzException(QzErr::MissingObject);
    // Everything is cleared before reading, so an attribute absent from the element ends up null
    // instead of keeping its old value, and loading twice does not pile up filters.
    profile->setName(nullptr);
    profile->setDescription(nullptr);
    profile->setCompressMethod(QzCompressMethod());
    profile->clearFilterList();
    QzString text;
    if (qzReadTextAttribute(e, "name", text))
        profile->setName(text.isEmpty() ? nullptr : text.c_str());
    if (qzReadTextAttribute(e, "description", text))
        profile->setDescription(text.isEmpty() ? nullptr : text.c_str());
    QzCompressMethod method;
    loadMethod(e, method);
    profile->setCompressMethod(method);
    for (unsigned int i = 0, n = e->getElementCount(); i < n; ++i) {
        QzPtr<QzXMLElement> child = e->getElement(i);
        if (!child) throw QzException(QzErr::MissingObject);
        char const* name = child->getName();
        if (!name || std::strcmp(name, "compress_filter") != 0) continue;
        QzCompressFilterPtr filter = qzCreateCompressFilter(nullptr);
        if (!filter) throw QzException(QzErr::MissingObject);
        QzCompressMethod filterMethod;
        loadMethod(child.get(), filterMethod);
        filter->setCompressMethod(filterMethod);
        QzString ref;
        // A missing or empty reference skips just this filter; the others still load. The filter
        // joins the profile only after its item filter is set, so no half-built one is added.
        if (!qzReadTextAttribute(child.get(), "filter_ref", ref) || ref.isEmpty()) continue;
        QzPtr<QzItemFilter> found = common->findFilter(ref, 1);
        if (!found) continue;
        filter->setItemFilter(found.get());
        profile->addFilter(filter.get());
    }
    return true;
}

void CompressProfileData::saveXML(QzXMLElement* e, unsigned int flags) {
    qzRequireElement(e);
    qzRememberElement(element, e, flags);
    if (!profile) throw QzException(QzErr::MissingObject);
    qzWriteTextAttribute(e, "name", profile->getName());
    qzWriteTextAttribute(e, "description", profile->getDescription());
    saveMethod(e, profile->getCompressMethod());
    // Repeats until no old filter child is left. The loop further down only adds children, so
    // filters from an earlier save would otherwise remain beside the current ones.
    while (e->removeElement("compress_filter")) {
    }
    QzPtr<QzCompressFilterIterator> filters = profile->getFilterIterator();
    if (!filters) throw QzException(QzErr::MissingObject);
    for (QzCompressFilterPtr filter = filters->next(); filter; filter = filters->next()) {
        QzItemFilter* itemFilter = filter->getItemFilter();
        // The item filter is stored by name alone, so one without a name could not be found again
        // on loading and is not written.
        if (!itemFilter || !itemFilter->getName() || !*itemFilter->getName()) continue;
        QzPtr<QzXMLElement> child = e->addElement("compress_filter", false);
        if (!child) throw QzException(QzErr::MissingObject);
        saveMethod(child.get(), filter->getCompressMethod());
        qzWriteTextAttribute(child.get(), "filter_ref", itemFilter->getName());
    }
}
