// Alternate-stream names in both directions, lookups of pseudo-items through
// the tree, and copying an entry's alternate streams through a writer.
#include "archive/model/AltStream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/model/ArchiveFolder.h"
#include "archive/model/BaseArchiveItem.h"
#include "archive/model/QzCreateArchiveAltStream.h"
#include "tests/support/ArchiveDoubles.h"
#include "tests/support/ErrorCodes.h"

namespace {

using testsupport::codeOf;

// Checks the names that join a file, a stream kind and a stream name, and the lookup, kind
// detection and copying that rest on them. The first tests call the name functions directly with
// tables of cases. The later ones put items into a TreeArchive, using StreamOwner for an entry
// that holds its own pseudo-items and AltStreamWriter to record what a copy hands over. Bad
// arguments are expected to give code 104 throughout.
TEST(AltStreamName, RoundTrips) {
    struct Case {
        wchar_t const* file;
        unsigned int kind;
        wchar_t const* stream;
        // An "@" in the stream name is doubled here, so "x@y" appears as "x@@y" and parses back to
        // "x@y".
        wchar_t const* made;
        // Differs from stream where the kind sets the name: kind 2 drops "ignored" and parses to
        // an empty name, kind 3 gives "rsrc" even for a null stream.
        wchar_t const* parsedStream;
    } const cases[] = {
        {L"doc.txt", 1, L"Zone.Identifier", L"doc.txt@@NTFS@STREAM@Zone.Identifier",
         L"Zone.Identifier"},
        {L"a/b", 1, L"x@y", L"a/b@@NTFS@STREAM@x@@y", L"x@y"},
        {L"f", 1, L"@@", L"f@@NTFS@STREAM@@@@@", L"@@"},
        {L"f", 2, L"ignored", L"f@@NTFS@ACL@", L""},
        {L"f", 3, nullptr, L"f@@MAC@RESOURCE-FORK@rsrc", L"rsrc"},
    };
    for (Case const& c : cases) {
        QzString made;
        EXPECT_EQ(std::wstring(qzAltStreamMakeName(made, c.file, c.kind, c.stream)), c.made);
        QzString file, stream;
        unsigned int kind = 0;
        // The three results mean something only after a successful parse, so a failure ends the
        // test here.
        ASSERT_TRUE(qzAltStreamParseName(made, file, kind, stream)) << std::wstring(c.made);
        EXPECT_EQ(std::wstring(file), c.file);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(std::wstring(stream), c.parsedStream);
    }
}

TEST(AltStreamName, ParsingCases) {
    struct Case {
        wchar_t const* name;
        // In rows with false the fields after it are never compared.
        bool matches;
        wchar_t const* file;
        unsigned int kind;
        wchar_t const* stream;
    } const cases[] = {
        {L"file@@ntfs@acl@", true, L"file", 2, L""},  // markers in any case
        {L"plain.txt", false, nullptr, 0, nullptr},
        {L"a@b@c", false, nullptr, 0, nullptr},
        {L"a@@x@@NTFS@STREAM@s", true, L"a@@x", 1, L"s"},  // split at the second "@@"
        {L"a@@", false, nullptr, 0, nullptr},
        {L"a@@NTFS@STREA", false, nullptr, 0, nullptr},  // marker cut short
        {L"@@MAC@RESOURCE-FORK@rsrc", true, L"", 3, L"rsrc"},
    };
    for (Case const& c : cases) {
        // Known starting values show that a parse without a match leaves file and kind alone.
        QzString file(L"untouched"), stream(L"untouched");
        unsigned int kind = 99;
        EXPECT_EQ(qzAltStreamParseName(c.name, file, kind, stream), c.matches)
            << std::wstring(c.name);
        if (!c.matches) {
            EXPECT_EQ(std::wstring(file), L"untouched");
            EXPECT_EQ(kind, 99u);
            // Needed before the comparisons below, which would build a std::wstring from the null
            // pointers of these rows.
            continue;
        }
        EXPECT_EQ(std::wstring(file), c.file);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(std::wstring(stream), c.stream);
    }
}

TEST(AltStreamName, BadArguments) {
    QzString out(L"old");
    // Kind 2 needs no stream name, so the missing file name alone causes the error.
    EXPECT_EQ(codeOf([&] { qzAltStreamMakeName(out, nullptr, 2, nullptr); }), 104u);
    EXPECT_EQ(codeOf([&] { qzAltStreamMakeName(out, L"", 2, nullptr); }), 104u);
    EXPECT_EQ(codeOf([&] { qzAltStreamMakeName(out, L"f", 1, L""); }), 104u);
    // Kinds 1 to 3 have a marker; 4 lies just outside.
    EXPECT_EQ(codeOf([&] { qzAltStreamMakeName(out, L"f", 4, L"s"); }), 104u);
    // A failed make leaves the output empty and not with its old value, unlike a parse without a
    // match, which keeps what was there.
    EXPECT_EQ(std::wstring(out), L"");
    QzString a, b;
    unsigned int k = 0;
    // A null name is an error, whereas a name without a marker just returns false.
    EXPECT_EQ(codeOf([&] { qzAltStreamParseName(nullptr, a, k, b); }), 104u);
}

// An entry whose alternate streams are pseudo-items in a collection of its
// own, as the ZIP entry keeps them.
class StreamOwner final : public BaseArchiveItem {
  public:
    static QzPtr<StreamOwner> create(wchar_t const* name) {
        QzPtr<StreamOwner> item(new StreamOwner());
        item->setName(name);
        // The copy depends on this flag: AltStreamCopy later takes it off and then gets no
        // streams, although the collection is still full.
        item->setFlags(QzItemFlag::HasAltStreams, 0);
        return item;
    }
    void* getInterface(unsigned int id) override {
        // The cast matters because the result travels as void*: it must point to the
        // QzItemCollection part of the folder for the caller to cast it back.
        if (id == QzIid::ItemCollection) return static_cast<QzItemCollection*>(&streams);
        return BaseArchiveItem::getInterface(id);
    }
    // A pseudo-item whose full name carries its kind.
    class Pseudo final : public BaseArchiveItem {
      public:
        // Holds the owner by plain pointer, so the owner must still exist when the full name is
        // asked for.
        Pseudo(StreamOwner* owner, unsigned int kind) : owner(owner), kind(kind) {}
        // Puts the name together from the owner's full name, the kind and its own short name:
        // "dir/doc", 1 and "s1" give "dir/doc@@NTFS@STREAM@s1". The qualified call runs the base
        // version without virtual dispatch.
        bool getFullName(QzString& out, QzArchiveFolder*, bool) override {
            QzString file;
            owner->BaseArchiveItem::getFullName(file, nullptr, true);
            qzAltStreamMakeName(out, file, kind, getName());
            return true;
        }

      private:
        StreamOwner* owner;
        unsigned int kind;
    };
    // Returns void because ASSERT_TRUE requires it. A failure there leaves this helper only; the
    // calling test runs on.
    void addStream(wchar_t const* name, unsigned int kind) {
        QzPtr<Pseudo> pseudo(new Pseudo(this, kind));
        pseudo->setName(name);
        pseudo->setFlags(QzItemFlag::AltStream, 0);
        ASSERT_TRUE(streams.insertItem(pseudo.get(), 0));
    }

  private:
    StreamOwner() = default;
    ~StreamOwner() override = default;
    ArchiveFolder streams;
};

TEST(AltStreamLookup, FindsPseudoItemsByName) {
    QzPtr<testsupport::TreeArchive> archive = testsupport::TreeArchive::create(1);
    QzPtr<StreamOwner> owner = StreamOwner::create(L"dir/doc");
    owner->addStream(L"s1", 1);
    ASSERT_TRUE(archive->root().addItem(owner.get(), 0));
    // 0x80090 is 0x90 plus the kind bit 0x80000; the lookup below with plain 0x90 differs in that
    // bit alone.
    QzArchiveItem* hit = archive->root().findItem(L"dir/doc@@NTFS@STREAM@s1", 0x80090);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(std::wstring(hit->getName()), L"s1");
    // Without the kind bit the name is taken whole; an unknown stream falls
    // back to the whole name too.
    EXPECT_EQ(archive->root().findItem(L"dir/doc@@NTFS@STREAM@s1", 0x90), nullptr);
    EXPECT_EQ(archive->root().findItem(L"dir/doc@@NTFS@STREAM@none", 0x80090), nullptr);
}

// The kind of a pseudo-item comes from the marker right after its main
// entry's full name, whatever that name holds.
TEST(AltStreamKind, IsReadAfterTheMainName) {
    struct Case {
        wchar_t const* main;
        wchar_t const* pseudo;  // a plain item of the same folder
        unsigned int kind;
    } const cases[] = {
        {L"f", L"f@@NTFS@STREAM@s", 1},
        {L"f", L"f@@ntfs@acl@", 2},
        {L"f", L"f@@MAC@RESOURCE-FORK@rsrc", 3},
        // A whole-name parse would take the first marker, of the main name.
        {L"a@@MAC@RESOURCE-FORK@x", L"a@@MAC@RESOURCE-FORK@x@@NTFS@STREAM@s", 1},
        {L"a@@NTFS@STREAM@x", L"a@@NTFS@STREAM@x@@MAC@RESOURCE-FORK@rsrc", 3},
        {L"f", L"g@@NTFS@STREAM@s", 0},   // another file's
        {L"f", L"fx@@NTFS@STREAM@s", 0},  // the marker not right after the name
        {L"f", L"f2", 0},                 // no marker
        {L"f", L"f@@", 0},
    };
    for (Case const& c : cases) {
        // Adds the pseudo name to each failure message, since the cases share the same checks.
        SCOPED_TRACE(std::wstring(c.pseudo));
        QzPtr<testsupport::TreeArchive> archive = testsupport::TreeArchive::create(1);
        QzPtr<BaseArchiveItem> main = BaseArchiveItem::create();
        QzPtr<BaseArchiveItem> pseudo = BaseArchiveItem::create();
        // Both items get the same folder, so the name before the marker is a full one: behind
        // "dir/f" the remainder "@@NTFS@STREAM@s" gives kind 1.
        main->setName((std::wstring(L"dir/") + c.main).c_str());
        pseudo->setName((std::wstring(L"dir/") + c.pseudo).c_str());
        ASSERT_TRUE(archive->root().addItem(main.get(), 0));
        ASSERT_TRUE(archive->root().addItem(pseudo.get(), 0));
        EXPECT_EQ(qzAltStreamKindOf(main.get(), pseudo.get()), c.kind);
    }
    // A pseudo-item of a collection, as the ZIP entry keeps them.
    QzPtr<StreamOwner> owner = StreamOwner::create(L"d@@NTFS@ACL@");
    owner->addStream(L"r", 3);
    auto* streams = qzQuery<QzItemCollection>(owner);
    EXPECT_EQ(qzAltStreamKindOf(owner.get(), streams->getItem(0, QzItemKind::All)), 3u);
    EXPECT_EQ(codeOf([&] { qzAltStreamKindOf(nullptr, owner.get()); }), 104u);
    EXPECT_EQ(codeOf([&] { qzAltStreamKindOf(owner.get(), nullptr); }), 104u);
}

// A writer that stores alternate streams and records what it was given.
class AltStreamWriter final : public testsupport::NullArchiveRoot, public QzCreateArchiveAltStream {
  public:
    struct Call {
        std::wstring stream;
        unsigned int kind;
    };
    static QzPtr<AltStreamWriter> create(bool answers) {
        return QzPtr<AltStreamWriter>(new AltStreamWriter(answers));
    }
    // Sends reference counting to NullArchiveRoot, whichever base the call comes through.
    int32_t addRef() override { return NullArchiveRoot::addRef(); }
    int32_t release() override { return NullArchiveRoot::release(); }
    // With answers false even the stream interface gives null, which plays a writer that cannot
    // store alternate streams.
    void* getInterface(unsigned int id) override {
        if (answers && id == QzIid::CreateArchiveAltStream)
            return static_cast<QzCreateArchiveAltStream*>(this);
        return nullptr;
    }
    QzArchiveItem* addExistingItemAltStream(QzArchiveContext*, QzExtractArchive*,
                                            QzArchiveItem* pseudo, QzArchiveItem*,
                                            wchar_t const* stream, unsigned int kind,
                                            QzItemOptions*, unsigned int) override {
        calls.push_back({stream, kind});
        // The call is recorded before the test, so the size is already 2 during the second call,
        // and the failed one is in the list as well.
        return calls.size() == 2 ? nullptr : pseudo;  // the second one fails
    }
    std::vector<Call> calls;

  private:
    explicit AltStreamWriter(bool answering) : answers(answering) {}
    ~AltStreamWriter() override = default;
    bool answers;
};

TEST(AltStreamCopy, CopiesEachPseudoItemInOrder) {
    QzPtr<testsupport::TreeArchive> source = testsupport::TreeArchive::create(1);
    QzPtr<StreamOwner> owner = StreamOwner::create(L"doc");
    // Added in an order other than the expected one: the calls below come as "a@b", "acl", "rsrc".
    owner->addStream(L"rsrc", 3);
    owner->addStream(L"a@b", 1);
    owner->addStream(L"acl", 2);
    ASSERT_TRUE(source->root().addItem(owner.get(), 0));
    QzPtr<BaseArchiveItem> fresh = BaseArchiveItem::create();
    auto* reader = reinterpret_cast<QzExtractArchive*>(source.get());  // only passed on

    QzPtr<AltStreamWriter> writer = AltStreamWriter::create(true);
    // The second call fails, yet the third still comes: a failure lowers the count but does not
    // stop the copying.
    EXPECT_EQ(
        qzAltStreamAddExisting(nullptr, writer.get(), fresh.get(), reader, owner.get(), nullptr),
        2u);  // the writer made two of the three
    ASSERT_EQ(writer->calls.size(), 3u);
    // The writer gets the bare stream name, without the doubled "@" it has inside a full name.
    EXPECT_EQ(writer->calls[0].stream, L"a@b");
    EXPECT_EQ(writer->calls[0].kind, 1u);
    EXPECT_EQ(writer->calls[1].kind, 2u);
    EXPECT_EQ(writer->calls[2].stream, L"rsrc");
    EXPECT_EQ(writer->calls[2].kind, 3u);

    // A writer without the interface is no error; the copy just reports 0.
    QzPtr<AltStreamWriter> plain = AltStreamWriter::create(false);
    EXPECT_EQ(
        qzAltStreamAddExisting(nullptr, plain.get(), fresh.get(), reader, owner.get(), nullptr),
        0u);
    // Clears the flag and leaves the three pseudo-items in place, so the 0 below comes from the
    // flag.
    owner->setFlags(0, QzItemFlag::HasAltStreams);
    EXPECT_EQ(
        qzAltStreamAddExisting(nullptr, writer.get(), fresh.get(), reader, owner.get(), nullptr),
        0u);
    EXPECT_EQ(
        qzAltStreamAddFile(nullptr, writer.get(), fresh.get(), L"/x", nullptr, nullptr, nullptr),
        0u);
    // Still the three calls of the first copy: neither the cleared flag nor the call for "/x"
    // reached the writer.
    EXPECT_EQ(writer->calls.size(), 3u);
    // A missing writer or reader, in contrast to one without stream support, is an error.
    EXPECT_EQ(codeOf([&] {
                  qzAltStreamAddExisting(nullptr, nullptr, fresh.get(), reader, owner.get(),
                                         nullptr);
              }),
              104u);
    EXPECT_EQ(codeOf([&] {
                  qzAltStreamAddExisting(nullptr, writer.get(), fresh.get(), nullptr, owner.get(),
                                         nullptr);
              }),
              104u);
}

}  // namespace
