// The option store's objects through the typed accessors: each object id
// gives back what was set, and an id asked or given another kind answers
// null and NotHandled instead of handing its object over as the wrong type.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "archive/options/ItemFilter.h"
#include "archive/options/QzCompressProfile.h"
#include "foundation/QzSession.h"
#include "options/gui/GUIOptionData.h"
#include "options/store/CLIOptionData.h"
#include "options/store/CommonOptionData.h"
#include "options/store/OptionObjects.h"
#include "tests/support/OptionDoubles.h"

namespace {

using testsupport::FakeCertificate;
using testsupport::FakeProfileCertificates;
using K = QzOptionObject;

constexpr unsigned int kNotHandled = QzOptionStatus::NotHandled;
// None is left out because it has no type behind it and withType would report a failure. A new
// kind has to be added here, in withType and in the given tuple, or the refusal loop does not try
// it.
constexpr K kKinds[] = {K::CompressProfile, K::ItemFilter, K::Certificate,
                        K::Passphrase,      K::CertConfig, K::Session};

// A null buffer becomes a text that matches no expected value, so a missing object shows as a
// failed comparison and not as a crash. The length comes from getSize, so the bytes need no
// terminating zero.
std::string bytesOf(QzBuffer const* buffer) {
    if (!buffer) return "(none)";
    return std::string(reinterpret_cast<char const*>(buffer->getData()), buffer->getSize());
}

// Calls use with the type of kind's objects, as a std::type_identity.
template <class Use>
auto withType(K kind, Use use) {
    // The return type is deduced, so use has to return the same type in every branch; that is why
    // ask and givenOf turn their typed pointers into void const*.
    switch (kind) {
        case K::CompressProfile:
            return use(std::type_identity<QzCompressProfile>{});
        case K::ItemFilter:
            return use(std::type_identity<QzItemFilter>{});
        case K::Certificate:
            return use(std::type_identity<QzCertificate>{});
        case K::Passphrase:
            return use(std::type_identity<QzBuffer>{});
        case K::CertConfig:
            return use(std::type_identity<CertConfigData>{});
        case K::Session:
            return use(std::type_identity<QzSession>{});
        case K::None:
            break;
    }
    ADD_FAILURE() << "no type";
    // ADD_FAILURE does not leave the function, so a value is still due. The decltype operand is
    // not evaluated: use is not called and the caller gets a zero result.
    return decltype(use(std::type_identity<QzBuffer>{})){};
}

// One object of every kind, each asked for and set through its own type.
struct Objects {
    // The given tuple below is built from the addresses of these members, so it has to stay
    // declared after them. It only borrows, and a copy of Objects would still point at the first
    // one's passphrase.
    QzPtr<QzCompressProfile> profile = qzCreateCompressProfile();
    QzPtr<QzItemFilter> filter = qzCreateItemFilter();
    QzPtr<FakeCertificate> x509 = FakeCertificate::create(QzCertificateType::X509, "CA", "1");
    QzPtr<FakeCertificate> pgp = FakeCertificate::create(QzCertificateType::OpenPGP, "CA", "2");
    QzBuffer passphrase;
    // What put sets, by type.
    std::tuple<QzCompressProfile*, QzItemFilter*, QzCertificate*, QzBuffer*, CertConfigData*,
               QzSession*>
        given{profile.get(), filter.get(), x509.get(), &passphrase, nullptr, nullptr};

    // The status and the object of id asked for as kind's type.
    std::pair<unsigned int, void const*> ask(QzOptionData& store, unsigned int id, K kind) {
        return withType(kind, [&](auto type) {
            unsigned int status = 0;
            void const* got = optionObject<typename decltype(type)::type>(store, id, &status);
            return std::pair<unsigned int, void const*>{status, got};
        });
    }
    unsigned int put(QzOptionData& store, unsigned int id, K kind) {
        return withType(kind, [&](auto type) {
            using T = typename decltype(type)::type;
            // Looking up the tuple by type compiles only while each pointer type stands in it
            // once, so two kinds can't share a type here.
            return setOptionObject<T>(store, id, std::get<T*>(given));
        });
    }
    // Goes through the same pointer type as ask before becoming a void pointer, so both give the
    // same address for the same object, also for a fake certificate held as QzCertificate.
    void const* givenOf(K kind) {
        return withType(kind, [&](auto type) -> void const* {
            return std::get<typename decltype(type)::type*>(given);
        });
    }
};

// ReadOnly ids are read but not set with their own kind. WriteOnly ids accept a set with 0 and
// still answer null and NotHandled when read.
enum class Access { ReadWrite, ReadOnly, WriteOnly };

struct ObjectCase {
    unsigned int id;
    K kind;
    Access access = Access::ReadWrite;
    bool openPGP = false;  // a certificate: an OpenPGP one
};

// clang-format off
constexpr ObjectCase kObjectCases[] = {
    {.id = QzOd::CompressProfileInUse, .kind = K::CompressProfile},
    {.id = QzOd::TextFilter, .kind = K::ItemFilter},
    {.id = QzOd::BinaryFilter, .kind = K::ItemFilter},
    {.id = QzOd::CreateFilter, .kind = K::ItemFilter},
    {.id = QzOd::AddFileFilter, .kind = K::ItemFilter, .access = Access::ReadOnly},
    {.id = QzOd::ExtractFilter, .kind = K::ItemFilter},
    {.id = QzOd::ExtractFileFilter, .kind = K::ItemFilter, .access = Access::ReadOnly},
    {.id = QzOd::Recipient, .kind = K::Certificate},
    {.id = QzOd::RecipientPGP, .kind = K::Certificate, .openPGP = true},
    {.id = QzOd::SignCertificate, .kind = K::Certificate},
    {.id = QzOd::SignCertificatePGP, .kind = K::Certificate, .openPGP = true},
    {.id = QzOd::Passphrase, .kind = K::Passphrase},
    {.id = QzOd::KeyPassphrase, .kind = K::Passphrase},
    {.id = QzOd::CertConfig, .kind = K::CertConfig, .access = Access::ReadOnly},
    {.id = QzOd::Session, .kind = K::Session, .access = Access::WriteOnly},
    {.id = QzOd::Recurse, .kind = K::None},
    {.id = QzOd::GroupFile, .kind = K::None},
};
// clang-format on

TEST(OptionObjects, EachIdGivesBackWhatWasSetAndRefusesAnotherKind) {
    qzInitLocale(false);
    QzSessionPtr session = qzCreateSession(nullptr);
    QzPtr<FakeProfileCertificates> search = FakeProfileCertificates::create();
    QzPtr<CommonOptionData> store =
        CommonOptionData::create(Qz_OPTION_CLI, session.get(), search.get());
    Objects o;
    // The last two slots start as null because their objects come from the store and the session.
    // Once filled in, they let the refused sets below pass a real object of the wrong kind instead
    // of a null pointer.
    std::get<CertConfigData*>(o.given) = store->certConfig.get();
    std::get<QzSession*>(o.given) = session.get();
    std::memcpy(o.passphrase.allocate(6, false), "s3cret", 6);

    for (ObjectCase const& c : kObjectCases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(store->objectKind(c.id), c.kind);
        // One slot serves all certificate ids, so it is switched for each row: RecipientPGP gets
        // the OpenPGP certificate, while Recipient and the rows of other kinds get the X509 one.
        std::get<QzCertificate*>(o.given) = c.openPGP ? o.pgp.get() : o.x509.get();
        if (c.kind != K::None && c.access != Access::ReadOnly) {
            EXPECT_EQ(o.put(*store, c.id, c.kind), 0u);
        }
        auto holdsWhatWasSet = [&] {
            if (c.kind == K::None) return;
            auto const [status, got] = o.ask(*store, c.id, c.kind);
            if (c.access == Access::WriteOnly) {
                EXPECT_EQ(status, kNotHandled);
                EXPECT_EQ(got, nullptr);
                return;
            }
            EXPECT_EQ(status, QzOptionStatus::On);
            if (c.access == Access::ReadOnly) {
                EXPECT_NE(got, nullptr);
            } else if (c.kind == K::Passphrase) {
                // Compared by content, so the store may answer with a buffer of its own. The other
                // kinds that can be set and read must give back the very address.
                EXPECT_EQ(bytesOf(optionObject<QzBuffer>(*store, c.id)), "s3cret");
            } else {
                EXPECT_EQ(got, o.givenOf(c.kind));
            }
        };
        holdsWhatWasSet();
        // For TextFilter this tries the five other kinds. For Recurse, whose kind is None, nothing
        // is skipped and all six must be refused.
        for (K other : kKinds) {
            if (other == c.kind) continue;
            SCOPED_TRACE(static_cast<int>(other));
            auto const [status, got] = o.ask(*store, c.id, other);
            EXPECT_EQ(status, kNotHandled);
            EXPECT_EQ(got, nullptr);
            EXPECT_EQ(o.put(*store, c.id, other), kNotHandled);
        }
        holdsWhatWasSet();  // the refused sets changed nothing
    }
}

TEST(OptionObjects, TheStoresOverTheCommonOnePassKindsAndObjectsOn) {
    qzInitLocale(false);
    QzSessionPtr session = qzCreateSession(nullptr);
    QzPtr<CLIOptionData> cli = CLIOptionData::create(session.get());
    QzPtr<GUIOptionData> gui = qzCreateGUIOptionData(session.get());
    QzPtr<QzItemFilter> filter = qzCreateItemFilter();
    QzBuffer passphrase;
    std::memcpy(passphrase.allocate(2, false), "pw", 2);
    for (QzOptionData* store :
         {static_cast<QzOptionData*>(cli.get()), static_cast<QzOptionData*>(gui.get())}) {
        EXPECT_EQ(store->objectKind(QzOd::Passphrase), K::Passphrase);
        EXPECT_EQ(store->objectKind(QzOd::CreateFilter), K::ItemFilter);
        EXPECT_EQ(store->objectKind(QzOd::Recurse), K::None);
        // The type is deduced from the pointer, so this offers a QzItemFilter to an id that holds
        // a passphrase.
        EXPECT_EQ(setOptionObject(*store, QzOd::Passphrase, filter.get()), kNotHandled);
        EXPECT_EQ(setOptionObject(*store, QzOd::Passphrase, &passphrase), 0u);
        EXPECT_EQ(bytesOf(optionObject<QzBuffer>(*store, QzOd::Passphrase)), "pw");
        unsigned int status = 0;
        EXPECT_EQ(optionObject<QzItemFilter>(*store, QzOd::Passphrase, &status), nullptr);
        EXPECT_EQ(status, kNotHandled);
        EXPECT_EQ(setOptionObject(*store, QzOd::CreateFilter, filter.get()), 0u);
        EXPECT_EQ(optionObject<QzItemFilter>(*store, QzOd::CreateFilter), filter.get());
    }
    // A refused set leaves the store as it was.
    cli->setDirty(false);
    // The successful sets in the loop went to this same store, so the marks are cleared on it and
    // on its common store first. What isDirty tells afterwards then concerns only the refused set.
    cli->getCommon()->setModified(false);
    EXPECT_EQ(setOptionObject(*cli, QzOd::CreateFilter, &passphrase), kNotHandled);
    EXPECT_FALSE(cli->isDirty());
}

}  // namespace
