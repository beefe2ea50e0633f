/*
 * Puts a recording double behind the reader wrapper, so that a forwarded call leaves its name and
 * arguments in the double and comes back with an answer no default would give. A second group of
 * tests replaces the two registered makers of extraction drivers with doubles that write into one
 * global log, calls the wrapper's three file extraction operations and compares what maker and
 * driver were handed, in which order, and whether a driver is still alive afterwards. The
 * registration is shared by the whole program, so the fixture saves the real makers before
 * installing its own and puts them back after each test. The log outlives a test as well and has
 * to be reset before it is read again.
 */
#include "archive/extract/ExtractArchiveFile.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/extract/ExtractFile.h"
#include "archive/model/BaseArchiveItem.h"
#include "archive/model/QzArchiveIids.h"
#include "foundation/object/QzErrors.h"
#include "tests/support/ByteStream.h"
#include "tests/support/ErrorCodes.h"

namespace {

using testsupport::ByteStream;
using testsupport::codeOf;

// Made-up objects that only travel through the wrapper and are compared.
template <class T>
T* token(uintptr_t n) {
    // The factor 16 gives aligned, distinct addresses that are not null for n above 0: token 2 is
    // address 32, token 3 is 48. No object lives there, so the pointer may be compared or turned
    // into a number but not dereferenced, nor put into a QzPtr, which would count a reference on
    // it.
    return reinterpret_cast<T*>(n * 16);
}

// A reader that records the operation it was called with and its arguments,
// and answers with values no default would give.
class RecordingReader final : public QzImplements<QzExtractArchive> {
  public:
    // Constructor and destructor are private, so a reader cannot be a local variable or be deleted
    // by a test. It lives through its counted references, which is what the lifetime test further
    // down depends on.
    static QzPtr<RecordingReader> create() { return QzPtr<RecordingReader>(new RecordingReader); }

    // The name and arguments of the latest call. Each call replaces both, so a test has to look at
    // them before it makes the next forwarded call.
    std::string op;
    std::vector<uintptr_t> args;
    // A real object and no token, because extractStream and getSfxStream wrap it in a QzPtr and so
    // count a reference on it. The tests compare its address to see that the wrapper returned this
    // very stream.
    QzPtr<ByteStream> stream = ByteStream::create("x");
    QzPtr<BaseArchiveItem> item = BaseArchiveItem::create();
    // Its value is of no interest. Its address is the answer to id 777 and cannot come from any
    // object but this reader.
    int ownAnswer = 0;

    // The answer travels as a bare void pointer, which loses its type, so the cast decides which
    // base address the caller sees. The tests compare with a QzExtractArchive pointer and
    // therefore need exactly this base.
    void* getInterface(unsigned int id) override {
        if (id == QzIid::ExtractArchive || id == QzIid::ArchiveRootFolder ||
            id == QzIid::ExtractArchiveClass)
            return static_cast<QzExtractArchive*>(this);
        // A number the wrapper does not answer itself. A non-null result for it shows that the
        // question reached the reader.
        if (id == 777) return &ownAnswer;
        return nullptr;
    }
    // The empty iterator is also what a default would give, so for this operation the proof lies
    // in the recorded name and the four arguments.
    QzPtr<QzIterator> itemIterator(unsigned int kinds, bool recursive, Qz_ITEM_SORT sort,
                                   unsigned int exclude) override {
        // Flags and enumerators are widened to numbers so that one list type holds all arguments:
        // a recursive value of true is stored as 1, false as 0.
        note("itemIterator", {kinds, recursive, sort, exclude});
        return {};
    }
    unsigned int itemCount(unsigned int kinds, bool recursive) override {
        note("itemCount", {kinds, recursive});
        return 41;
    }
    QzArchiveItem* getItem(unsigned int index, unsigned int kinds) override {
        note("getItem", {index, kinds});
        return item.get();
    }
    // The path is recorded as an address, not as text. The wrapper must therefore hand on the
    // caller's own pointer; an equal copy of the string would fail the comparison.
    QzArchiveItem* findItem(wchar_t const* path, unsigned int kinds) override {
        note("findItem", {reinterpret_cast<uintptr_t>(path), kinds});
        return item.get();
    }
    unsigned int getArchiveFlags() override {
        note("getArchiveFlags", {});
        return 0x1d;
    }
    void setArchiveFlags(unsigned int flags) override { note("setArchiveFlags", {flags}); }
    QzArchiveOptions* getArchiveOptions() override {
        note("getArchiveOptions", {});
        return token<QzArchiveOptions>(5);
    }
    Qz_ARCHIVE_TYPE getArchiveType() override {
        note("getArchiveType", {});
        return static_cast<Qz_ARCHIVE_TYPE>(0x304);
    }
    wchar_t const* getComment() override {
        note("getComment", {});
        return L"comment";
    }
    // The value needs more than 32 bits. A wrapper that passed it through an unsigned int would
    // return 0 and be noticed.
    uint64_t getCompressSize() override {
        note("getCompressSize", {});
        return 1ull << 40;
    }
    QzItemOptions* getItemOptions() override {
        note("getItemOptions", {});
        return token<QzItemOptions>(25);
    }
    unsigned int getSegmentCount() override {
        note("getSegmentCount", {});
        return 7;
    }
    QzSession* getSession() override {
        note("getSession", {});
        return token<QzSession>(30);
    }
    // Narrowed to 32 bits this would come back as 3, so both the high and the low part of the size
    // are checked.
    uint64_t getSize() override {
        note("getSize", {});
        return (1ull << 41) + 3;
    }
    unsigned int getStat(QzStat* status) override {
        note("getStat", {reinterpret_cast<uintptr_t>(status)});
        return 0x19;
    }
    // Hands out another counted reference to the same stream on each call, so the caller's pointer
    // can be compared by address.
    QzPtr<QzStream> extractStream(QzArchiveContext* context, QzArchiveItem* it,
                                  unsigned int flags) override {
        note("extractStream",
             {reinterpret_cast<uintptr_t>(context), reinterpret_cast<uintptr_t>(it), flags});
        return QzPtr<QzStream>(stream.get());
    }
    uint64_t extractToStream(QzArchiveContext* context, QzArchiveItem* it, QzStream* target,
                             unsigned int flags) override {
        note("extractToStream",
             {reinterpret_cast<uintptr_t>(context), reinterpret_cast<uintptr_t>(it),
              reinterpret_cast<uintptr_t>(target), flags});
        return 1234;
    }
    // The callback is not run here. Its address is recorded like that of the other pointers, which
    // is enough to see that it arrived unchanged.
    unsigned int extractArchive(QzArchiveContext* context, QzExtractCallback callback, void* data,
                                unsigned int flags) override {
        note("extractArchive",
             {reinterpret_cast<uintptr_t>(context), reinterpret_cast<uintptr_t>(callback),
              reinterpret_cast<uintptr_t>(data), flags});
        return 9;
    }
    QzPtr<QzStream> getSfxStream() override {
        note("getSfxStream", {});
        return QzPtr<QzStream>(stream.get());
    }
    // The kind takes part in the record because the wrapper has to pass on the caller's lock type;
    // the table below uses a different type for lock, unlock and queryLockCount.
    bool lock(QzArchiveContext* context, Qz_EXTRACT_LT kind) override {
        note("lock", {reinterpret_cast<uintptr_t>(context), kind});
        return true;
    }
    bool unlock(QzArchiveContext* context, Qz_EXTRACT_LT kind) override {
        note("unlock", {reinterpret_cast<uintptr_t>(context), kind});
        return true;
    }
    unsigned int queryLockCount(Qz_EXTRACT_LT kind) override {
        note("queryLockCount", {kind});
        return 3;
    }

  private:
    RecordingReader() = default;
    ~RecordingReader() override = default;
    // Replaces the previous record instead of adding to it. An operation without arguments passes
    // an empty list, which also wipes the arguments of the call before.
    void note(char const* name, std::vector<uintptr_t> values) {
        op = name;
        args = std::move(values);
    }
};

// Needed for its address alone: the recording reader stores the callback and does not call it, so
// the 0 is there to satisfy the signature.
unsigned int someCallback(QzArchiveContext*, QzArchiveItem*, unsigned int, QzPtr<QzStream>&,
                          unsigned int, void*) {
    return 0;
}

// Splits the ids into those the wrapper answers with itself and those it passes on. The reader's
// answers are checked for a known id, an invented one and an unknown one.
TEST(ExtractArchiveFileTest, AnswersItsOwnNumbersAndHandsEveryOtherToTheReader) {
    QzPtr<RecordingReader> reader = RecordingReader::create();
    QzPtr<ExtractArchiveFile> wrapper = ExtractArchiveFile::create(reader.get());
    // The two own ids are compared with differently typed pointers: the interface id with the
    // QzExtractArchiveFile base, the class id with the object itself. The two addresses may
    // differ, so each answer must match its own type.
    EXPECT_EQ(wrapper->getInterface(QzIid::ExtractArchiveFile),
              static_cast<QzExtractArchiveFile*>(wrapper.get()));
    EXPECT_EQ(wrapper->getInterface(QzIid::ExtractArchiveFileClass), wrapper.get());
    // The wrapper offers the reader's operations too, so it could answer these ids with itself.
    // The test demands the address of the wrapped reader instead.
    QzExtractArchive* asReader = reader.get();
    for (unsigned int id :
         {QzIid::ExtractArchive, QzIid::ArchiveRootFolder, QzIid::ExtractArchiveClass})
        EXPECT_EQ(wrapper->getInterface(id), asReader) << id;
    EXPECT_EQ(wrapper->getInterface(777), &reader->ownAnswer);
    // An id neither side knows: the reader's null comes back as it is.
    EXPECT_EQ(wrapper->getInterface(778), nullptr);
}

// Null is refused when the wrapper is created, so the forwarding operations can count on having a
// reader.
TEST(ExtractArchiveFileTest, CreateRefusesANullReaderAndHoldsItsReaderCounted) {
    EXPECT_EQ(codeOf([] { ExtractArchiveFile::create(nullptr); }), QzErr::InvalidArgument);
    QzPtr<RecordingReader> reader = RecordingReader::create();
    // A plain pointer that adds no reference. It is good for looking into the reader as long as
    // the wrapper holds it, which is the very thing tested here.
    RecordingReader* raw = reader.get();
    QzPtr<ExtractArchiveFile> wrapper = ExtractArchiveFile::create(raw);
    reader = nullptr;
    // The wrapper's reference alone keeps the reader.
    EXPECT_EQ(wrapper->itemCount(0x90, true), 41u);
    EXPECT_EQ(raw->op, "itemCount");
}

// Works from a table: each case makes one call, checks the result and names the operation and
// arguments the reader must have recorded. A new reader operation needs a case here and an
// override in RecordingReader.
TEST(ExtractArchiveFileTest, ForwardsEveryReaderOperationWithItsArgumentsAndResult) {
    QzPtr<RecordingReader> reader = RecordingReader::create();
    QzPtr<ExtractArchiveFile> wrapper = ExtractArchiveFile::create(reader.get());
    auto* context = token<QzArchiveContext>(1);
    auto* item = token<QzArchiveItem>(2);
    auto* target = token<QzStream>(3);
    auto* status = token<QzStat>(6);
    void* data = token<void>(7);
    wchar_t const* path = L"a/b";
    // Turns an object pointer into the number that the reader records. A function pointer does not
    // convert to a void pointer, which is why the case for someCallback spells out its own cast.
    auto ptr = [](void const* p) { return reinterpret_cast<uintptr_t>(p); };

    // The call and the check of its result share one function because the result types differ from
    // operation to operation. The lambdas capture the local variables by reference, so the table
    // must not outlive this test.
    struct Case {
        char const* op;
        std::function<bool()> callAndCheckResult;
        std::vector<uintptr_t> args;
    };
    // Two cases say less through their result than the others: setArchiveFlags returns nothing, so
    // the comma expression supplies true and the recorded 0x44 is the real check, and itemIterator
    // is expected to give an empty pointer.
    std::vector<Case> const cases = {
        {"itemIterator",
         [&] { return !wrapper->itemIterator(0x10, true, Qz_ITEM_SORT_NAME, 8); },
         {0x10, 1, Qz_ITEM_SORT_NAME, 8}},
        {"itemCount", [&] { return wrapper->itemCount(0x80, false) == 41; }, {0x80, 0}},
        {"getItem", [&] { return wrapper->getItem(5, 0x90) == reader->item.get(); }, {5, 0x90}},
        {"findItem",
         [&] { return wrapper->findItem(path, 0x10) == reader->item.get(); },
         {ptr(path), 0x10}},
        {"getArchiveFlags", [&] { return wrapper->getArchiveFlags() == 0x1d; }, {}},
        {"setArchiveFlags", [&] { return wrapper->setArchiveFlags(0x44), true; }, {0x44}},
        {"getArchiveOptions",
         [&] { return wrapper->getArchiveOptions() == token<QzArchiveOptions>(5); },
         {}},
        {"getArchiveType", [&] { return wrapper->getArchiveType() == 0x304; }, {}},
        {"getComment", [&] { return std::wstring(wrapper->getComment()) == L"comment"; }, {}},
        {"getCompressSize", [&] { return wrapper->getCompressSize() == 1ull << 40; }, {}},
        {"getItemOptions",
         [&] { return wrapper->getItemOptions() == token<QzItemOptions>(25); },
         {}},
        {"getSegmentCount", [&] { return wrapper->getSegmentCount() == 7; }, {}},
        {"getSession", [&] { return wrapper->getSession() == token<QzSession>(30); }, {}},
        {"getSize", [&] { return wrapper->getSize() == (1ull << 41) + 3; }, {}},
        {"getStat", [&] { return wrapper->getStat(status) == 0x19; }, {ptr(status)}},
        {"extractStream",
         [&] {
             // Compared by address: the caller must get the reader's own stream, not a further
             // stream laid around it.
             return wrapper->extractStream(context, item, 0x1301).get() == reader->stream.get();
         },
         {ptr(context), ptr(item), 0x1301}},
        {"extractToStream",
         [&] { return wrapper->extractToStream(context, item, target, 12) == 1234; },
         {ptr(context), ptr(item), ptr(target), 12}},
        {"extractArchive",
         [&] { return wrapper->extractArchive(context, someCallback, data, 0xe) == 9; },
         {ptr(context), reinterpret_cast<uintptr_t>(&someCallback), ptr(data), 0xe}},
        {"getSfxStream", [&] { return wrapper->getSfxStream().get() == reader->stream.get(); }, {}},
        {"lock",
         [&] { return wrapper->lock(context, Qz_EXTRACT_LT_STREAM); },
         {ptr(context), Qz_EXTRACT_LT_STREAM}},
        {"unlock",
         [&] { return wrapper->unlock(context, Qz_EXTRACT_LT_EXCLUSIVE); },
         {ptr(context), Qz_EXTRACT_LT_EXCLUSIVE}},
        {"queryLockCount",
         [&] { return wrapper->queryLockCount(Qz_EXTRACT_LT_USE) == 3; },
         {Qz_EXTRACT_LT_USE}},
    };
    for (Case const& c : cases) {
        // Without this reset an operation that was not forwarded could be judged by what an
        // earlier case left behind. With it the name stays empty and the comparison below fails.
        reader->op.clear();
        EXPECT_TRUE(c.callAndCheckResult()) << c.op;
        EXPECT_EQ(reader->op, c.op);
        EXPECT_EQ(reader->args, c.args) << c.op;
    }
}

// What the extraction drivers of the doubles below were asked.
struct DriverLog {
    // Grows with each maker and driver call, while args keeps just the latest arguments. After a
    // complete extractFile the list reads makeFile, extractItem, and args holds what extractItem
    // received; the maker's arguments are gone by then.
    std::vector<std::string> calls;
    std::vector<uintptr_t> args;
    // Raised by the constructors of both driver doubles and lowered by their destructors, so 0
    // after an operation means that the driver made for it is destroyed.
    unsigned int alive = 0;
    // Any value but 0 makes the driver operations throw it as a QzException, after they have
    // recorded their call.
    uint32_t throwCode = 0;
    // Makes both makers return null after recording their arguments. As no driver runs then, the
    // maker's arguments stay readable in args.
    bool makeNone = false;
};
// Global because the makers are plain functions with no parameter through which a test could hand
// them a log.
DriverLog logged;

// Stands for the driver of a single item. Its result 11 differs from the 22 and 0 of the other
// double, so a result taken from the wrong operation would show.
class FileDriverDouble final : public ExtractFileDriver {
  public:
    FileDriverDouble() { ++logged.alive; }
    ~FileDriverDouble() override { --logged.alive; }
    unsigned int extractItem(QzArchiveItem* item, wchar_t const* target, QzArchiveFolder* folder,
                             QzItemFilter* filter, unsigned int flags) override {
        logged.calls.push_back("extractItem");
        logged.args = {reinterpret_cast<uintptr_t>(item), reinterpret_cast<uintptr_t>(target),
                       reinterpret_cast<uintptr_t>(folder), reinterpret_cast<uintptr_t>(filter),
                       flags};
        // Thrown last, so that the log already holds the call. The driver is then destroyed while
        // the exception passes through the wrapper, and the alive count shows whether that
        // happened.
        if (logged.throwCode) throw QzException(logged.throwCode);
        return 11;
    }
};

// One driver type serves two wrapper operations, the item set and the pattern. The log's call
// names tell which of them was used.
class FileSetDriverDouble final : public ExtractFileSetDriver {
  public:
    FileSetDriverDouble() { ++logged.alive; }
    ~FileSetDriverDouble() override { --logged.alive; }
    unsigned int extractItemSet(QzArchiveItemSet* set, wchar_t const* target,
                                QzArchiveFolder* folder, QzItemFilter* filter, unsigned int flags,
                                unsigned int itemFlags, unsigned int exclude,
                                unsigned int recursive) override {
        logged.calls.push_back("extractItemSet");
        // The order is that of the driver's parameters. All eight are recorded, since four
        // neighbouring numbers of the same type could otherwise change places without a type
        // error.
        logged.args = {reinterpret_cast<uintptr_t>(set),
                       reinterpret_cast<uintptr_t>(target),
                       reinterpret_cast<uintptr_t>(folder),
                       reinterpret_cast<uintptr_t>(filter),
                       flags,
                       itemFlags,
                       exclude,
                       recursive};
        if (logged.throwCode) throw QzException(logged.throwCode);
        return 22;
    }
    unsigned int extractPattern(wchar_t const* pattern, wchar_t const* target,
                                QzArchiveFolder* folder, QzItemFilter* filter,
                                unsigned int flags) override {
        logged.calls.push_back("extractPattern");
        logged.args = {reinterpret_cast<uintptr_t>(pattern), reinterpret_cast<uintptr_t>(target),
                       reinterpret_cast<uintptr_t>(folder), reinterpret_cast<uintptr_t>(filter),
                       flags};
        if (logged.throwCode) throw QzException(logged.throwCode);
        // A result of 0 must reach the caller as it is and must not be taken for a failure.
        return 0;
    }
};

// Each maker records the binding it was given.
std::unique_ptr<ExtractFileDriver> makeFile(QzArchiveContext* context, QzExtractArchive* reader,
                                            QzItemOptions* options) {
    logged.calls.push_back("makeFile");
    logged.args = {reinterpret_cast<uintptr_t>(context), reinterpret_cast<uintptr_t>(reader),
                   reinterpret_cast<uintptr_t>(options)};
    // Comes after the recording on purpose: the test that wants the maker's arguments sets
    // makeNone and reads them afterwards.
    if (logged.makeNone) return nullptr;
    // Ownership passes to the caller with the unique_ptr, so the wrapper decides when the driver
    // ends.
    return std::make_unique<FileDriverDouble>();
}

std::unique_ptr<ExtractFileSetDriver> makeFileSet(QzArchiveContext* context,
                                                  QzExtractArchive* reader,
                                                  QzItemOptions* options) {
    logged.calls.push_back("makeFileSet");
    logged.args = {reinterpret_cast<uintptr_t>(context), reinterpret_cast<uintptr_t>(reader),
                   reinterpret_cast<uintptr_t>(options)};
    if (logged.makeNone) return nullptr;
    return std::make_unique<FileSetDriverDouble>();
}

// Gives each test a fresh reader and wrapper with the driver doubles installed. The context,
// options, folder and filter are tokens, which works because the doubles record them without
// looking inside.
class ExtractArchiveFileDriverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The log is global and would carry calls, the throw code and the alive count over from
        // the test before.
        logged = DriverLog();
        // Has to come before the set call. Read afterwards, the two members would hold the
        // doubles, and TearDown would leave those registered for the rest of the program.
        qzGetExtractFileDrivers(registeredFile, registeredFileSet);
        qzSetExtractFileDrivers(makeFile, makeFileSet);
    }
    // The real drivers serve the other tests of the program.
    void TearDown() override { qzSetExtractFileDrivers(registeredFile, registeredFileSet); }

    ExtractFileMaker registeredFile = nullptr;
    ExtractFileSetMaker registeredFileSet = nullptr;

    // The binding every driver of these tests must get: the wrapper's
    // reader, never the wrapper.
    std::vector<uintptr_t> binding() const {
        // Same order as the makers write it: context, reader, options. The cast matters because
        // the makers receive a QzExtractArchive pointer, whose address need not be that of the
        // RecordingReader object.
        return {reinterpret_cast<uintptr_t>(context),
                reinterpret_cast<uintptr_t>(static_cast<QzExtractArchive*>(reader.get())),
                reinterpret_cast<uintptr_t>(options)};
    }

    // Must stay ahead of wrapper: members are initialised in the order of declaration, and the
    // wrapper is created from this pointer.
    QzPtr<RecordingReader> reader = RecordingReader::create();
    QzPtr<ExtractArchiveFile> wrapper = ExtractArchiveFile::create(reader.get());
    QzArchiveContext* context = token<QzArchiveContext>(1);
    QzItemOptions* options = token<QzItemOptions>(9);
    QzArchiveFolder* folder = token<QzArchiveFolder>(10);
    QzItemFilter* filter = token<QzItemFilter>(11);
    wchar_t const* target = L"/tmp/out";
};

// Checks in one table that an operation makes the right driver, hands it the right arguments,
// returns its result and destroys it. The context and options do not appear among the driver's
// arguments, as they are bound when the driver is made.
TEST_F(ExtractArchiveFileDriverTest, EachOperationMakesItsDriverForTheReaderAndPassesItsArguments) {
    auto* item = token<QzArchiveItem>(2);
    auto* set = token<QzArchiveItemSet>(3);
    wchar_t const* pattern = L"*.txt";
    auto ptr = [](void const* p) { return reinterpret_cast<uintptr_t>(p); };

    // Here calls and args are compared apart: calls lists maker and driver in order, args holds
    // the driver's arguments because the driver wrote last.
    struct Case {
        std::function<unsigned int()> call;
        unsigned int result;
        std::vector<std::string> calls;
        std::vector<uintptr_t> args;
    };
    std::vector<Case> const cases = {
        {[&] { return wrapper->extractFile(context, item, target, folder, options, filter, 0x5); },
         11,
         {"makeFile", "extractItem"},
         {ptr(item), ptr(target), ptr(folder), ptr(filter), 0x5}},
        {[&] {
             return wrapper->extractFilePattern(context, pattern, target, folder, options, filter,
                                                0x2);
         },
         0,
         {"makeFileSet", "extractPattern"},
         {ptr(pattern), ptr(target), ptr(folder), ptr(filter), 0x2}},
        {[&] {
             // The four numbers are all different, so a mix-up would show. The last is the largest
             // 32-bit value and must arrive as 0xffffffff, neither cut nor widened with a sign.
             return wrapper->extractFileSet(context, set, target, folder, options, filter, 0x11,
                                            0x80000, 8, 0xffffffff);
         },
         22,
         {"makeFileSet", "extractItemSet"},
         {ptr(set), ptr(target), ptr(folder), ptr(filter), 0x11, 0x80000, 8, 0xffffffff}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // The call list only grows, so without a new log the second case would start with the two
        // entries of the first.
        logged = DriverLog();
        EXPECT_EQ(cases[i].call(), cases[i].result) << i;
        EXPECT_EQ(logged.calls, cases[i].calls) << i;
        EXPECT_EQ(logged.args, cases[i].args) << i;
        EXPECT_EQ(logged.alive, 0u) << "driver " << i << " outlived its call";
    }

    // The maker saw the reader itself.
    logged = DriverLog();
    // With no driver to run, extractFile ends with MissingObject right after the maker, and args
    // still holds the maker's three values for the comparison with binding.
    logged.makeNone = true;
    EXPECT_EQ(
        codeOf([&] { wrapper->extractFile(context, item, target, folder, options, filter, 0); }),
        QzErr::MissingObject);
    EXPECT_EQ(logged.args, binding());
}

TEST_F(ExtractArchiveFileDriverTest, ANullItemIsRefusedBeforeAnyDriverIsMade) {
    EXPECT_EQ(
        codeOf([&] { wrapper->extractFile(context, nullptr, target, folder, options, filter, 0); }),
        QzErr::InvalidArgument);
    // An empty list shows the order of steps: the item is checked before the maker is asked.
    EXPECT_TRUE(logged.calls.empty());
}

// The code set in the log must come out of all three operations unchanged, with no driver left
// alive. The log is not reset in between, as just the codes and the alive count matter.
TEST_F(ExtractArchiveFileDriverTest, DriverFailuresPassThroughAfterTheDriverIsDestroyed) {
    logged.throwCode = 307;
    auto* item = token<QzArchiveItem>(2);
    EXPECT_EQ(
        codeOf([&] { wrapper->extractFile(context, item, target, folder, options, filter, 0); }),
        307u);
    EXPECT_EQ(logged.alive, 0u);
    EXPECT_EQ(codeOf([&] {
                  wrapper->extractFilePattern(context, L"*", target, folder, options, filter, 0);
              }),
              307u);
    // A null set is not refused by the wrapper as a null item is: the driver is made and called,
    // which is why its code 307 arrives here.
    EXPECT_EQ(codeOf([&] {
                  wrapper->extractFileSet(context, nullptr, target, folder, options, filter, 0, 0,
                                          0, 0);
              }),
              307u);
    EXPECT_EQ(logged.alive, 0u);
}

TEST_F(ExtractArchiveFileDriverTest, WithoutRegisteredDriversTheExtractOperationsAnswer102) {
    // Takes away the doubles that SetUp installed. TearDown registers the real makers afterwards,
    // so nothing needs to be restored here.
    qzSetExtractFileDrivers(nullptr, nullptr);
    auto* item = token<QzArchiveItem>(2);
    EXPECT_EQ(
        codeOf([&] { wrapper->extractFile(context, item, target, folder, options, filter, 0); }),
        QzErr::MissingObject);
    EXPECT_EQ(codeOf([&] {
                  wrapper->extractFilePattern(context, L"*", target, folder, options, filter, 0);
              }),
              QzErr::MissingObject);
    // The null set plays no part in this answer; the missing maker alone leads to MissingObject.
    EXPECT_EQ(codeOf([&] {
                  wrapper->extractFileSet(context, nullptr, target, folder, options, filter, 0, 0,
                                          0, 0);
              }),
              QzErr::MissingObject);
}

}  // namespace
