// Arbitrary XML loaded into every kind of option record. A load must never
// crash and, for bad values, keep the defaults. What loads is saved into a
// new document, whose text is loaded into a fresh record and saved again:
// the two texts must be equal.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "archive/options/ItemFilter.h"
#include "foundation/object/QzException.h"
#include "foundation/object/QzString.h"
#include "library/QzRegisterFormats.h"
#include "options/profiles/CompressProfileData.h"
#include "options/profiles/CreateProfileData.h"
#include "options/profiles/EncryptProfileData.h"
#include "options/profiles/ExtractProfileData.h"
#include "options/profiles/ItemFilterData.h"
#include "options/profiles/SignProfileData.h"
#include "options/settings/CertConfigData.h"
#include "options/settings/ConnectionSettings.h"
#include "options/settings/MailAttachData.h"
#include "options/settings/SfxOptionData.h"

namespace {

// Unlike assert, this also stops a build with NDEBUG set, and the fuzzer records the abort as a
// crash with its input.
void require(bool ok) {
    if (!ok) std::abort();
}

// A common option data with the built-in names, so references resolve.
class Common final : public QzImplements<QzCommonOptionData> {
  public:
    // Filters go into the slots that findFilter searches, so the slot order here must match its
    // kinds table.
    Common() {
        for (auto [name, kind] :
             {std::pair{L"{1500-store}", 1u}, std::pair{L"{1504-standard}", 2u},
              std::pair{L"{1506-advanced}", 4u}, std::pair{L"{1508-ascii}", 0x10u},
              std::pair{L"{1510-binary}", 0x20u}}) {
            QzPtr<QzItemFilter> f = qzCreateItemFilter();
            f->setName(name);
            // Kinds 1, 2, 4, 0x10 and 0x20 map to slots 0 to 4: kind 0x10 fails the first three
            // tests and lands in slot 3.
            filters[kind == 1 ? 0 : kind == 2 ? 1 : kind == 4 ? 2 : kind == 0x10 ? 3 : 4] = f;
        }
        for (int i = 0; i < 2; ++i) {
            profiles[i] = qzCreateCompressProfile();
            profiles[i]->setName(i == 0 ? L"{1520-normal}" : L"{1526-maximum}");
        }
    }
    void* getInterface(unsigned int) override { return nullptr; }
    // Both kind and name must match: "{1504-standard}" asked for with kind 4 finds nothing, as it
    // sits under kind 2. A miss returns an empty pointer, so loads also meet references that do
    // not resolve.
    QzPtr<QzItemFilter> findFilter(wchar_t const* name, unsigned int kind) override {
        unsigned int const kinds[] = {1, 2, 4, 0x10, 0x20};
        for (int i = 0; i < 5; ++i)
            if (kinds[i] == kind && QzString::compare(filters[i]->getName(), name) == 0)
                return filters[i];
        return {};
    }
    QzPtr<QzCompressProfile> findCompressProfile(wchar_t const* name) override {
        for (auto& p : profiles)
            if (QzString::compare(p->getName(), name) == 0) return p;
        return {};
    }
    // The default is the profile named "{1520-normal}", which the constructor puts in slot 0.
    QzPtr<QzCompressProfile> getDefaultCompressProfile() override { return profiles[0]; }
    Qz_OPTION_TYPE getOptionType() override { return Qz_OPTION_GUI; }

  private:
    QzPtr<QzItemFilter> filters[5];
    QzPtr<QzCompressProfile> profiles[2];
};

// The first save, with no buffer, only asks for the size; the second writes the text. The size
// counts a closing NUL, which the last resize cuts off: n = 5 leaves 4 characters, and n = 0 gives
// an empty string.
std::string textOf(QzXMLElement* element) {
    unsigned int n = element->save(nullptr, 0, 1);
    std::string text(n ? n : 1, '\0');
    if (n) element->save(text.data(), n, 1);
    text.resize(n ? n - 1 : 0);
    return text;
}

// Loads a fresh record from element, saves it into a new document, and
// returns that document's text.
template <class Load>
std::string cycle(QzXMLElement* element, Load const& load) {
    // The name "record" must stay the one that check looks up after parsing the saved text.
    QzPtr<QzXMLElement> out = qzCreateXMLDocument(nullptr)->addElement("record", false);
    load(element, out.get());
    return textOf(out.get());
}

// Runs load twice, first on the input and then on the text saved from it, and compares the two
// saved texts. The input itself is not compared, since a load may replace bad values with
// defaults.
template <class Load>
void check(QzXMLElement* element, Load const& load) {
    std::string first;
    // Only the first cycle may throw. An exception from the second leaves the function and ends
    // the run, because text a record has saved must load again.
    try {
        first = cycle(element, load);
    } catch (QzException const& e) {
        // Only a text that is not UTF-8 may be refused.
        require(e.code == QzErr::Conversion);
        return;
    }
    QzPtr<QzXMLElement> doc = qzCreateXMLDocument(first.c_str());
    require(static_cast<bool>(doc));
    QzPtr<QzXMLElement> again = doc->findElement("record");
    require(static_cast<bool>(again));
    require(cycle(again.get(), load) == first);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qzRegisterFormats();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    // A static initialiser runs once, at the first input, and not again for later ones.
    static bool const locale = qzInitLocale(false);
    (void)locale;
    // The copy adds the closing NUL that the bytes lack. Only a pointer is passed on, so input
    // after an embedded NUL is not seen by the parser.
    std::string text(reinterpret_cast<char const*>(data), size);
    QzPtr<QzXMLElement> doc = qzCreateXMLDocument(text.c_str());
    if (!doc) return 0;
    // The element is handed to the records directly, so its name is not checked here and one input
    // serves every kind of record.
    QzPtr<QzXMLElement> element = doc->getElement(0);
    if (!element) return 0;
    // One object serves all the checks of this input; the lambdas capture it by reference and only
    // borrow it through get().
    QzPtr<Common> common(new Common);
    QzXMLElement* e = element.get();

    // The record is made inside the lambda, so each cycle starts from defaults and a value lost in
    // saving cannot survive from the first load.
    check(e, [](QzXMLElement* in, QzXMLElement* out) {
        QzPtr<ItemFilterData> r = ItemFilterData::create(nullptr);
        r->loadXML(in, 0);
        r->saveXML(out, 1);
    });
    check(e, [&](QzXMLElement* in, QzXMLElement* out) {
        QzPtr<CompressProfileData> r = CompressProfileData::create(nullptr);
        r->loadXML(in, common.get(), 0);
        r->saveXML(out, 1);
    });
    // Only the records' own type changes between rounds; common answers Qz_OPTION_GUI in both.
    for (Qz_OPTION_TYPE type : {Qz_OPTION_CLI, Qz_OPTION_GUI}) {
        check(e, [&](QzXMLElement* in, QzXMLElement* out) {
            CreateProfileData r(type);
            r.loadXML(in, common.get(), 0);
            r.saveXML(out, 1);
        });
        check(e, [&](QzXMLElement* in, QzXMLElement* out) {
            ExtractProfileData r(type);
            r.loadXML(in, common.get(), 0);
            r.saveXML(out, 1);
        });
        // Made outside the lambda, so the same object goes through both cycles and is still there
        // for the save below. The second load therefore runs over the values left by the first.
        QzPtr<CertConfigData> config = CertConfigData::create(type);
        check(e, [&](QzXMLElement* in, QzXMLElement* out) {
            config->loadXML(in, 0);
            config->saveXML(out, 0);
        });
        // Saves whatever state the check left, even after a refused load, and requires the load to
        // report exactly the n bytes offered. This is outside any try block, so an exception here
        // ends the run.
        unsigned int n = config->sizeMax(0);
        std::string form(n, '\0');
        config->save(form.data(), n, 0);
        require(config->load(form.data(), n, 0) == n);
        check(e, [&](QzXMLElement* in, QzXMLElement* out) {
            QzPtr<SfxOptionData> r = SfxOptionData::create(0x08000000, type);
            r->loadXML(in, 0);
            r->saveXML(out, 0);
        });
    }
    // Both values of the flag get a full check, each with new records.
    for (bool pgp : {false, true}) {
        check(e, [&](QzXMLElement* in, QzXMLElement* out) {
            EncryptProfileData r(pgp);
            r.loadXML(in, common.get(), 0);
            r.saveXML(out, 1);
        });
        check(e, [&](QzXMLElement* in, QzXMLElement* out) {
            SignProfileData r(pgp);
            r.loadXML(in, common.get(), 0);
            r.saveXML(out, 1);
        });
    }
    check(e, [](QzXMLElement* in, QzXMLElement* out) {
        QzPtr<CertStoreLocalData> r = CertStoreLocalData::create();
        r->loadXML(in, 0);
        r->saveXML(out, 0);
    });
    check(e, [](QzXMLElement* in, QzXMLElement* out) {
        QzPtr<LdapConnectData> r = LdapConnectData::create();
        r->loadXML(in, 0);
        r->saveXML(out, 0);
    });
    // A plain local object is as fresh per cycle as one from create(): it is built on entry to the
    // lambda and gone on return.
    check(e, [](QzXMLElement* in, QzXMLElement* out) {
        MailConnectData r;
        r.loadXML(in, 0);
        r.saveXML(out, 0);
    });
    check(e, [](QzXMLElement* in, QzXMLElement* out) {
        FtpConnectData r;
        r.loadXML(in, 0);
        r.saveXML(out, 0);
    });
    check(e, [](QzXMLElement* in, QzXMLElement* out) {
        VirusScanData r;
        r.loadXML(in, 0);
        r.saveXML(out, 0);
    });
    check(e, [](QzXMLElement* in, QzXMLElement* out) {
        QzPtr<MailAttachData> r = MailAttachData::create();
        r->loadXML(in, 0);
        r->saveXML(out, 0);
    });
    return 0;
}
