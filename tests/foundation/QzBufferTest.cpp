/*
 * Checks raw memory buffers, secure strings, the memory cleanser, bounded and unbounded field
 * readers, and the signature search. Ordinary tests act on an object and compare its whole content
 * or the error code it threw. The wiping tests share a fixture that installs an observer; it
 * copies blocks into a list reached through a global pointer. Those tests snapshot a block,
 * trigger an operation that gives it up, then look the block up by address in the list, so the
 * snapshot must come first. Parameterised suites run one test body over a table of cases.
 */
#include "foundation/object/QzBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "foundation/object/QzException.h"
#include "foundation/object/QzString.h"
#include "tests/support/TestEnvironment.h"

namespace {

// The size is passed explicitly, so NUL bytes inside the block survive. Expected values must
// therefore spell out terminators, as in std::string("abc\0", 4).
std::string contents(QzBuffer const& b) {
    return b.isEmpty() ? std::string()
                       : std::string(reinterpret_cast<char const*>(b.getData()), b.getSize());
}

// Turns a thrown QzException into its code so that a test can compare it. A result of 0 means that
// f returned normally; an exception of another type passes through and fails the test.
uint32_t codeOf(std::function<void()> const& f) {
    try {
        f();
    } catch (QzException const& e) {
        return e.code;
    }
    return 0;
}

// ---- QzBuffer --------------------------------------------------------------------

TEST(QzBuffer, AllocateGivesExactlyTheSizeAndZeroFillsWhenAsked) {
    QzBuffer b;
    EXPECT_TRUE(b.isEmpty());
    EXPECT_EQ(b.getSize(), 0u);
    auto* p = static_cast<unsigned char*>(b.allocate(17, true));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p, b.getData());
    EXPECT_EQ(b.getSize(), 17u);
    EXPECT_TRUE(std::all_of(p, p + 17, [](unsigned char c) { return c == 0; }));
    // Without zero filling the new bytes are unspecified, so just the size is checked here.
    b.allocate(3, false);
    EXPECT_EQ(b.getSize(), 3u);
}

TEST(QzBuffer, AllocateOfZeroBytesThrows104AndLeavesItEmpty) {
    QzBuffer b;
    b.allocate(8, true);
    // The failed call has already dropped the 8-byte block. This differs from assign with a size
    // of zero, which throws the same code but keeps the old contents.
    EXPECT_EQ(codeOf([&] { b.allocate(0, true); }), QzErr::InvalidArgument);
    EXPECT_TRUE(b.isEmpty());
    EXPECT_EQ(b.getSize(), 0u);
}

TEST(QzBuffer, AssignCopiesInAndNullEmpties) {
    QzBuffer b;
    char const src[] = "hello";
    void* p = b.assign(src, 5);
    EXPECT_EQ(p, b.getData());
    EXPECT_NE(p, static_cast<void const*>(src));
    EXPECT_EQ(contents(b), "hello");

    // A null source empties the buffer whatever size comes with it; the 5 is not an error and
    // nothing is read.
    EXPECT_EQ(b.assign(nullptr, 5), nullptr);
    EXPECT_TRUE(b.isEmpty());
    EXPECT_EQ(b.getSize(), 0u);
}

TEST(QzBuffer, AssignOfZeroBytesThrows104AndKeepsTheBuffer) {
    QzBuffer b;
    b.assign("keep", 4);
    EXPECT_EQ(codeOf([&] { b.assign("x", 0); }), QzErr::InvalidArgument);
    EXPECT_EQ(contents(b), "keep");
    char block[4] = {};
    // The block is a stack array, so the size has to be rejected before ownership is taken. A
    // buffer that adopted it would later free memory that never came from the heap.
    EXPECT_EQ(codeOf([&] { b.assign(block, 0, false); }), QzErr::InvalidArgument);
    EXPECT_EQ(codeOf([&] { b.assign(block, 0, true); }), QzErr::InvalidArgument);
    EXPECT_EQ(contents(b), "keep");
}

TEST(QzBuffer, AssignFromItsOwnBytesCopiesBeforeFreeing) {
    QzBuffer b;
    b.assign("abcdef", 6);
    // The source lies inside the block being replaced: offset 2, length 3 gives "cde". Freeing the
    // old block before copying would read released memory.
    b.assign(b.getData() + 2, 3);
    EXPECT_EQ(contents(b), "cde");
}

TEST(QzBuffer, AssignTakesOwnershipOrCopiesAsAsked) {
    QzBuffer b;
    // An adopted block has to come from the malloc family, because the buffer's blocks are freed
    // with std::free. After the next assign the buffer owns it, and the test must not free it.
    auto* block = static_cast<unsigned char*>(std::malloc(3));
    std::memcpy(block, "own", 3);
    EXPECT_EQ(b.assign(block, 3, false), block);
    EXPECT_EQ(b.getData(), block);
    EXPECT_EQ(b.getSize(), 3u);

    unsigned char kept[3] = {'c', 'p', 'y'};
    // A stack array is acceptable here because the last argument asks for a copy. The same call
    // also gives up the malloc block adopted above.
    void* copied = b.assign(kept, 3, true);
    EXPECT_NE(copied, static_cast<void*>(kept));
    EXPECT_EQ(contents(b), "cpy");

    EXPECT_EQ(b.assign(nullptr, 7, false), nullptr);
    EXPECT_TRUE(b.isEmpty());
    EXPECT_EQ(b.getSize(), 0u);
}

TEST(QzBuffer, TakingOverItsOwnBlockKeepsIt) {
    QzBuffer b;
    b.assign("abcd", 4);
    void* block = b.getData();
    // The buffer is asked to adopt the block it already owns. Freeing the old block first, as for
    // a foreign one, would leave it holding a dangling pointer.
    EXPECT_EQ(b.assign(block, 4, false), block);
    EXPECT_EQ(contents(b), "abcd");
}

TEST(QzBuffer, DetachHandsOverTheBlockAndReleaseFreesIt) {
    QzBuffer b;
    b.assign("xyz", 3);
    // After detach the caller owns the block and the buffer no longer knows its size, hence the
    // literal 3 in the comparison and the explicit free. The buffer itself can be used again, as
    // the next assign shows.
    void* block = b.detach();
    EXPECT_TRUE(b.isEmpty());
    EXPECT_EQ(b.getSize(), 0u);
    EXPECT_EQ(std::memcmp(block, "xyz", 3), 0);
    std::free(block);

    b.assign("xyz", 3);
    b.release();
    EXPECT_TRUE(b.isEmpty());
    EXPECT_EQ(b.getSize(), 0u);
    b.release();  // twice is harmless
}

TEST(QzBuffer, ZeroMemoryClearsTheBytesAndKeepsTheBlock) {
    QzBuffer b;
    b.assign("abc", 3);
    void* block = b.getData();
    // Clearing changes the bytes but not the size, so the result is three NULs and not an empty
    // string. On a buffer without a block the call does nothing.
    b.zeroMemory();
    EXPECT_EQ(b.getData(), block);
    EXPECT_EQ(contents(b), std::string(3, '\0'));
    QzBuffer empty;
    empty.zeroMemory();
    EXPECT_TRUE(empty.isEmpty());
}

TEST(QzBuffer, CopiesAreDeepAndIndependent) {
    QzBuffer a;
    a.assign("data", 4);
    QzBuffer b(a);
    EXPECT_NE(a.getData(), b.getData());
    EXPECT_EQ(contents(b), "data");
    // Writing through one object and reading the other proves that they don't share storage, which
    // differing pointers alone would only suggest.
    b.getData()[0] = 'D';
    EXPECT_EQ(contents(a), "data");

    QzBuffer c;
    c.assign("old", 3);
    c = a;
    EXPECT_EQ(contents(c), "data");
    EXPECT_NE(c.getData(), a.getData());
    c = QzBuffer();
    EXPECT_TRUE(c.isEmpty());

    QzBuffer& self = a;
    // Self-assignment has to leave the text intact; releasing the target's block before copying
    // would destroy the source as well.
    a = self;
    EXPECT_EQ(contents(a), "data");

    QzBuffer emptyCopy{QzBuffer()};
    EXPECT_TRUE(emptyCopy.isEmpty());
}

TEST(QzBuffer, MovesHandOverTheBlock) {
    QzBuffer a;
    a.assign("move", 4);
    unsigned char* block = a.getData();
    // The same address after the move shows that the block was handed over and not copied. The
    // source must end up empty, otherwise two destructors would free one block.
    QzBuffer b(std::move(a));
    EXPECT_EQ(b.getData(), block);
    EXPECT_TRUE(a.isEmpty());
    QzBuffer c;
    c.assign("x", 1);
    c = std::move(b);
    EXPECT_EQ(c.getData(), block);
    EXPECT_TRUE(b.isEmpty());
    EXPECT_EQ(contents(c), "move");
}

// One append onto a buffer with given starting bytes. The starting size is separate from the text
// because some cases hold bytes behind the first NUL or have no NUL at all.
struct AppendCase {
    char const* name;
    char const* initial;  // null: an empty buffer
    unsigned int initialSize;
    char const* text;
    // An upper limit on the bytes taken: 2 of "abcdef" gives "ab", while 0xFFFFFFFF takes the text
    // up to its NUL.
    unsigned int count;
    std::string expected;  // the whole block after the append
    // The length of the joined text with its NUL, which can be less than the block size: 5 for
    // "abcd" in a block that stays at 7 bytes.
    unsigned int result;
};

class QzBufferAppend : public ::testing::TestWithParam<AppendCase> {};

TEST_P(QzBufferAppend, AppendsBehindTheFirstNul) {
    AppendCase const& c = GetParam();
    QzBuffer b;
    if (c.initial) b.assign(c.initial, c.initialSize);
    EXPECT_EQ(b.append(c.text, c.count), c.result);
    EXPECT_EQ(contents(b), c.expected);
}

// What decides between writing in place and a new block is old text plus added text plus one NUL.
// "Grows" needs 3 + 2 + 1 = 6 bytes and has 4, so it gets a block of exactly 6; "InPlace" needs 2
// + 2 + 1 = 5 and has 7. A count of zero on an empty buffer still produces a terminator.
INSTANTIATE_TEST_SUITE_P(
    Cases, QzBufferAppend,
    ::testing::Values(
        AppendCase{"EmptyCountZero", nullptr, 0, "abc", 0, std::string(1, '\0'), 1},
        AppendCase{"EmptyWhole", nullptr, 0, "abc", 0xFFFFFFFFu, std::string("abc\0", 4), 4},
        AppendCase{"EmptyPart", nullptr, 0, "abcdef", 2, std::string("ab\0", 3), 3},
        AppendCase{"Grows", "abc", 4, "de", 0xFFFFFFFFu, std::string("abcde\0", 6), 6},
        // Room behind the NUL: written in place, the block keeps its size.
        AppendCase{"InPlace", "ab\0\0\0\0\0", 7, "cd", 2, std::string("abcd\0\0\0", 7), 5},
        // Bytes behind the first NUL are not carried into a new block.
        AppendCase{"DropsBytesAfterNul", "a\0zz", 4, "bcd", 3, std::string("abcd\0", 5), 5},
        // No NUL within the block: the whole block is the text.
        AppendCase{"NoNul", "xyz", 3, "w", 1, std::string("xyzw\0", 5), 5},
        AppendCase{"NullText", "ab", 3, nullptr, 5, std::string("ab\0", 3), 3}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(QzBuffer, AppendOfItsOwnTextReadsItBeforeFreeing) {
    QzBuffer b;
    b.append("abc", 0xFFFFFFFFu);
    // The text to append is in the block that has to be replaced, since 3 + 3 + 1 = 7 bytes don't
    // fit into 4. It must be read before that block is freed.
    b.append(reinterpret_cast<char const*>(b.getData()), 0xFFFFFFFFu);
    EXPECT_EQ(contents(b), std::string("abcabc\0", 7));
}

TEST(QzBuffer, AppendBeyond32BitsThrows104) {
    QzBuffer b;
    b.assign("abc", 4);
    // The needed size is 3 + 0xFFFFFFFE + 1 = 0x100000002, which would wrap to 2 in 32 bits. The
    // check has to precede any copying, because the literal holds just two bytes and the old
    // contents must survive.
    EXPECT_EQ(codeOf([&] { b.append("x", 0xFFFFFFFEu); }), QzErr::InvalidArgument);
    EXPECT_EQ(contents(b), std::string("abc\0", 4));
}

// ---- wiping ----------------------------------------------------------------------

struct Wipe {
    // Held as an integer because the block is freed soon after the record is made, and a pointer
    // to freed memory is no longer a valid value to compare.
    uintptr_t block;
    std::vector<unsigned char> bytes;  // as they were after the wipe
};
// The observer is a plain function without a context argument, so it finds the current test's list
// through this global. It is null outside a SecureWipe test.
std::vector<Wipe>* g_wipes = nullptr;

// Copies the bytes, since the block is gone once the caller frees it. There is no null check on
// g_wipes, so the observer may be installed only while that pointer is set.
void recordWipe(void const* block, unsigned int size) {
    auto const* p = static_cast<unsigned char const*>(block);
    g_wipes->push_back({reinterpret_cast<uintptr_t>(block), {p, p + size}});
}

// Records every block that a secure buffer gives up, as it is just before
// the free, so a test can see that nothing of the old contents is left.
class SecureWipe : public ::testing::Test {
  protected:
    void SetUp() override {
        // The list is set before the observer is installed, and TearDown undoes this in reverse,
        // so recordWipe never runs with a null list. Locals of a test body are destroyed before
        // TearDown, so their wipes are still recorded.
        g_wipes = &wipes;
        qzSetWipeObserver(recordWipe);
    }
    void TearDown() override {
        qzSetWipeObserver(nullptr);
        g_wipes = nullptr;
    }

    // The address and contents of a block while it is still alive, to be matched later with a Wipe
    // of the same address.
    struct Snapshot {
        uintptr_t block;
        std::vector<unsigned char> bytes;
    };
    static Snapshot snapshot(QzBuffer const& b) {
        return {reinterpret_cast<uintptr_t>(b.getData()), {b.getData(), b.getData() + b.getSize()}};
    }
    static Snapshot snapshot(QzString const& s) {
        auto const* p = reinterpret_cast<unsigned char const*>(s.c_str());
        // Takes the full capacity and not just the text length, because expectWiped requires the
        // recorded block to have the same size. A wipe that covered only the characters would fail
        // there.
        return {reinterpret_cast<uintptr_t>(p), {p, p + s.capacityBytes()}};
    }

    // The block was handed to the wiping path, and no non-zero byte of what
    // it held survived in its place.
    void expectWiped(Snapshot const& old) {
        // The first record with this address is used. The allocator can reuse addresses, so a test
        // that may already have recorded wipes clears the list between the snapshot and the
        // operation.
        auto it = std::find_if(wipes.begin(), wipes.end(),
                               [&](Wipe const& w) { return w.block == old.block; });
        ASSERT_NE(it, wipes.end()) << "the old block was freed without a wipe";
        ASSERT_EQ(it->bytes.size(), old.bytes.size());
        for (size_t i = 0; i < old.bytes.size(); ++i) {
            // Bytes that were zero before are skipped, since they tell nothing about a secret; in
            // wide text the upper bytes of plain letters are zero.
            if (old.bytes[i] != 0) {
                EXPECT_NE(it->bytes[i], old.bytes[i]) << "byte " << i;
            }
        }
    }

    // No recorded block still holds the bytes of secret.
    void expectNoCopyLeft(std::string const& secret) {
        // With no records this loop passes without checking anything, so callers first assert that
        // wipes were recorded. The secret must be given in the byte form the block would hold,
        // narrow or wide.
        for (Wipe const& w : wipes) {
            auto hit = std::search(w.bytes.begin(), w.bytes.end(), secret.begin(), secret.end());
            EXPECT_EQ(hit, w.bytes.end()) << "a wiped block still holds the secret";
        }
    }

    std::vector<Wipe> wipes;
};

constexpr char kSecret[] = "k3y-M4t3r1al!";
// Leaves out the terminator, giving 13 bytes, none of them zero. expectWiped therefore compares
// each byte of the block.
constexpr unsigned int kSecretSize = sizeof(kSecret) - 1;

struct BufferGiveUp {
    char const* name;
    // A plain function pointer, so the lambdas in the table can't capture and must create whatever
    // they need inside.
    void (*op)(SimpleSecureBuffer&);
};

// Parameters come through WithParamInterface because SecureWipe already derives from
// ::testing::Test; TestWithParam would bring in a second Test base.
class SecureBufferGiveUp : public SecureWipe, public ::testing::WithParamInterface<BufferGiveUp> {};

TEST_P(SecureBufferGiveUp, WipesTheBlockItGivesUp) {
    SimpleSecureBuffer b;
    b.assign(kSecret, kSecretSize);
    Snapshot old = snapshot(b);
    // Clearing after the snapshot leaves only wipes caused by the operation, so an older record at
    // the same address can't satisfy the check.
    wipes.clear();
    GetParam().op(b);
    expectWiped(old);
    // The buffer must stay secure even where the operation assigned from a plain one; otherwise
    // its next block would be freed without a wipe.
    EXPECT_TRUE(b.isSecure());
}

// Each operation has to make the buffer give up its 13-byte block. "AppendGrows" does so because
// the secret has no NUL: 13 + 9 + 1 = 23 bytes need a new block.
INSTANTIATE_TEST_SUITE_P(
    Paths, SecureBufferGiveUp,
    ::testing::Values(
        BufferGiveUp{"Release", [](SimpleSecureBuffer& b) { b.release(); }},
        BufferGiveUp{"Allocate", [](SimpleSecureBuffer& b) { b.allocate(64, false); }},
        BufferGiveUp{"AssignCopy", [](SimpleSecureBuffer& b) { b.assign("other", 5); }},
        BufferGiveUp{"AssignOwnBytes", [](SimpleSecureBuffer& b) { b.assign(b.getData() + 1, 4); }},
        BufferGiveUp{"AssignNull", [](SimpleSecureBuffer& b) { b.assign(nullptr, 1); }},
        BufferGiveUp{"AssignCopyFlag",
                     [](SimpleSecureBuffer& b) {
                         // The block is on the stack, which is fine because the flag asks for a
                         // copy; passing false here would hand the buffer memory it can't free.
                         char block[] = "abc";
                         b.assign(block, 3, true);
                     }},
        BufferGiveUp{"TakeOwnership",
                     [](SimpleSecureBuffer& b) {
                         // Ownership of this block goes to the buffer, so the lambda doesn't free
                         // it.
                         void* block = std::calloc(8, 1);
                         b.assign(block, 8, false);
                     }},
        BufferGiveUp{"AppendGrows",
                     [](SimpleSecureBuffer& b) { b.append("more text", 0xFFFFFFFFu); }},
        BufferGiveUp{"CopyAssign",
                     [](SimpleSecureBuffer& b) {
                         QzBuffer other;
                         other.assign("plain", 5);
                         b = other;
                     }},
        BufferGiveUp{"CopyAssignEmpty", [](SimpleSecureBuffer& b) { b = SimpleSecureBuffer(); }},
        BufferGiveUp{"MoveAssignIntoBase",
                     [](SimpleSecureBuffer& b) {
                         // The cast selects the base class's move assignment. Taking over a block
                         // from a plain buffer must neither skip the wipe of the old one nor turn
                         // the target plain.
                         QzBuffer other;
                         other.assign("plain", 5);
                         static_cast<QzBuffer&>(b) = std::move(other);
                     }}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(SecureWipe, SecureBufferWipesOnDestruction) {
    // The optional lets the test run the destructor at a chosen point with reset, while the
    // fixture's list can still be examined afterwards.
    std::optional<SimpleSecureBuffer> b(std::in_place);
    b->assign(kSecret, kSecretSize);
    Snapshot old = snapshot(*b);
    b.reset();
    expectWiped(old);
}

TEST_F(SecureWipe, PlainBufferIsNotWiped) {
    QzBuffer b;
    b.assign(kSecret, kSecretSize);
    b.release();
    // The observer sees wiped blocks only. Tests that use plain buffers beside secure ones rely on
    // this, as plain blocks add no records.
    EXPECT_TRUE(wipes.empty());
}

TEST_F(SecureWipe, CopiesAndMovesOfSecretBytesStaySecure) {
    SimpleSecureBuffer secret;
    secret.assign(kSecret, kSecretSize);

    // Security follows the bytes and not just the type: a plain QzBuffer built or assigned from a
    // secure one becomes secure. In the other direction, a SimpleSecureBuffer is secure even when
    // its source is plain.
    QzBuffer copy(secret);
    EXPECT_TRUE(copy.isSecure());
    QzBuffer assigned;
    assigned = secret;
    EXPECT_TRUE(assigned.isSecure());
    SimpleSecureBuffer fromPlain{QzBuffer()};
    EXPECT_TRUE(fromPlain.isSecure());

    // Taken from copy before the move. The block keeps its address when moved takes it over, so
    // releasing moved must produce a wipe at the address recorded here.
    Snapshot copied = snapshot(copy);
    QzBuffer moved(std::move(copy));
    EXPECT_TRUE(moved.isSecure());
    wipes.clear();
    moved.release();
    expectWiped(copied);
}

struct StringGiveUp {
    char const* name;
    void (*op)(SimpleSecureString&);
};

// Same arrangement as the buffer suite, with the fixture supplying the observer and the table
// supplying the operation.
class SecureStringGiveUp : public SecureWipe, public ::testing::WithParamInterface<StringGiveUp> {
  protected:
};

TEST_P(SecureStringGiveUp, WipesTheStorageItGivesUp) {
    SimpleSecureString s(L"pass\u00e9phrase");
    // The operation must leave this storage altogether. If an edit were done in place, no wipe
    // with this address would be recorded and expectWiped would fail.
    Snapshot old = snapshot(s);
    wipes.clear();
    GetParam().op(s);
    expectWiped(old);
}

// The list covers growing, shrinking, replacing and emptying, since each path gives up storage in
// its own way. Casts to QzString& pick the base class's assignment operators. "Attach" hands over
// a calloc block of 4 * 4 = 16 bytes, the size it states, and the string then owns it.
INSTANTIATE_TEST_SUITE_P(
    Paths, SecureStringGiveUp,
    ::testing::Values(
        StringGiveUp{"Reallocate", [](SimpleSecureString& s) { s.reallocate(100); }},
        StringGiveUp{"AppendGrows", [](SimpleSecureString& s) { s.append(L"-more"); }},
        StringGiveUp{"InsertGrows", [](SimpleSecureString& s) { s.insert(2, L"--"); }},
        StringGiveUp{"Replace", [](SimpleSecureString& s) { s.findAndReplace(L"ss", L"s"); }},
        StringGiveUp{"AssignWide", [](SimpleSecureString& s) { s = L"other"; }},
        StringGiveUp{"AssignEmpty",
                     [](SimpleSecureString& s) { s = static_cast<wchar_t const*>(nullptr); }},
        StringGiveUp{"CopyAssign",
                     [](SimpleSecureString& s) {
                         SimpleSecureString other(L"x");
                         s = other;
                     }},
        StringGiveUp{"AssignNarrow",
                     [](SimpleSecureString& s) { static_cast<QzString&>(s) = "narrow"; }},
        StringGiveUp{"AppendNarrowGrows",
                     [](SimpleSecureString& s) { s.append("tail", 0xFFFFFFFFu, QZ_CP_UTF8); }},
        StringGiveUp{"Attach", [](SimpleSecureString& s) { s.attach(std::calloc(4, 4), 16); }},
        StringGiveUp{
            "MoveAssignIntoBase",
            [](SimpleSecureString& s) { static_cast<QzString&>(s) = QzString(L"plain"); }}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(SecureWipe, SecureStringWipesOnDestruction) {
    std::optional<SimpleSecureString> s(std::in_place, L"secret words");
    Snapshot old = snapshot(*s);
    s.reset();
    expectWiped(old);
}

TEST_F(SecureWipe, CopyOfASecureStringIsWipedToo) {
    SimpleSecureString secret(L"secret words");
    // The copy has the plain type QzString, yet its storage has to be wiped because the source was
    // secure.
    std::optional<QzString> copy(std::in_place, secret);
    Snapshot old = snapshot(*copy);
    wipes.clear();
    copy.reset();
    expectWiped(old);
}

TEST_F(SecureWipe, NarrowTextConvertedIntoASecureStringLeavesNoCopy) {
    std::string const secret = "hunter2-\xC3\xA9";
    {
        // The inner scope ends the string's life before the checks. At least three wipes are then
        // due: the converted text, the storage that held "pre:", and the final storage on
        // destruction.
        SimpleSecureString s(L"pre:");
        s.append(secret.c_str(), 0xFFFFFFFFu, QZ_CP_UTF8);
        EXPECT_STREQ(s.c_str(), L"pre:hunter2-\u00e9");
    }
    // The converted text and the old storage went through the wiping path.
    ASSERT_GE(wipes.size(), 3u);
    // Builds the wide form of the secret byte by byte from wchar_t objects, so that width and byte
    // order match what the string stored on this platform. Searching for the narrow text would
    // find nothing even if the wide text were left.
    std::string wideSecret;
    for (wchar_t c : std::wstring(L"hunter2")) {
        wideSecret.append(reinterpret_cast<char const*>(&c), sizeof c);
    }
    expectNoCopyLeft(wideSecret);
}

TEST_F(SecureWipe, ConversionOfTextInsideItsOwnOutputWipesTheKeptCopy) {
    QzBuffer out;
    // The size of 8 includes the terminator, which the conversion needs because it is told to read
    // up to the NUL.
    out.assign("hunter2", 8);
    wchar_t const* wide =
        qzCode2Unicode(out, reinterpret_cast<char const*>(out.getData()), 0xFFFFFFFFu, QZ_CP_UTF8);
    EXPECT_STREQ(wide, L"hunter2");
    // The output buffer is plain, so its own blocks leave no record. A recorded wipe must
    // therefore come from the copy of the input that the conversion kept while it replaced the
    // output.
    ASSERT_FALSE(wipes.empty());
    expectNoCopyLeft("hunter2");
}

// ---- qzCleanseMemory ----------------------------------------------------------------

uint8_t nextCounter(uint8_t c, unsigned char const* nextAddress) {
    // The step is 17 plus the low four bits of the next byte's address, modulo 256. For a byte of
    // 0xF0 and a next address ending in 5: 0xF0 + 0x11 + 5 = 0x106, stored as 0x06.
    return static_cast<uint8_t>(c + 17 + (reinterpret_cast<uintptr_t>(nextAddress) & 0xF));
}

TEST(QzCleanseMemory, FillsTheAddressPatternAndCarriesItsCounterOn) {
    unsigned char first[61];
    std::memset(first, 0xEE, sizeof first);
    qzCleanseMemory(first, sizeof first);
    // Each byte is predicted from the one before it, so the test need not know the counter's
    // starting value, which depends on earlier wipes in the process.
    for (size_t i = 0; i + 1 < sizeof first; ++i) {
        ASSERT_EQ(first[i + 1], nextCounter(first[i], first + i + 1)) << "byte " << i + 1;
    }
    // The counter that the next wipe starts from.
    uint8_t c = nextCounter(first[sizeof first - 1], first + sizeof first);
    // After filling, the cleanser looks for the first byte equal to its counter and, if there is
    // one, adds 63 plus the low eight bits of that byte's address. This loop repeats that step to
    // predict the carried value.
    for (size_t i = 0; i < sizeof first; ++i) {
        if (first[i] == c) {
            c = static_cast<uint8_t>(c + 63 + (reinterpret_cast<uintptr_t>(first + i) & 0xFF));
            break;
        }
    }
    unsigned char second[5];
    // No other wipe may happen between the two calls, since the counter is state shared by all of
    // them. The first byte written is the counter itself, before it advances.
    qzCleanseMemory(second, sizeof second);
    EXPECT_EQ(second[0], c);
}

TEST(QzCleanseMemory, NothingForNullOrZeroBytes) {
    unsigned char block[4] = {1, 2, 3, 4};
    qzCleanseMemory(block, 0);
    EXPECT_EQ(block[0], 1);
    EXPECT_EQ(block[3], 4);
    // A null block with a non-zero size must return without writing; reaching the end of the test
    // is the check.
    qzCleanseMemory(nullptr, 100);
}

// ---- record-field readers -------------------------------------------------------------

struct FieldCase {
    // The width in bytes selects the reader. The byte order has no effect for width 1, and the
    // expected value is widened to 64 bits so that one table serves all widths.
    char const* name;
    unsigned int width;
    bool littleEndian;
    std::vector<unsigned char> bytes;
    uint64_t expected;
};

// One reader per width, through one signature for the table.
unsigned char const* readField(unsigned int width, unsigned char const* p, uint32_t& remaining,
                               uint64_t& value, bool littleEndian) {
    // Each local starts with a 0xCC pattern, so a reader that returned without storing would give
    // a wrong value. If the reader throws, value is left as the caller set it. Widths other than
    // 1, 2 and 4 go to the 64-bit reader.
    unsigned char const* next = nullptr;
    switch (width) {
        case 1: {
            uint8_t v = 0xCC;
            next = qzLoadVerifyBYTE(p, remaining, v);
            value = v;
            break;
        }
        case 2: {
            uint16_t v = 0xCCCC;
            next = qzLoadVerifyUINT16(p, remaining, v, littleEndian);
            value = v;
            break;
        }
        case 4: {
            uint32_t v = 0xCCCCCCCC;
            next = qzLoadVerifyUINT32(p, remaining, v, littleEndian);
            value = v;
            break;
        }
        default: {
            uint64_t v = 0xCCCCCCCCCCCCCCCCull;
            next = qzLoadVerifyUINT64(p, remaining, v, littleEndian);
            value = v;
            break;
        }
    }
    return next;
}

class QzLoadVerify : public ::testing::TestWithParam<FieldCase> {};

TEST_P(QzLoadVerify, ReadsTheFieldInTheByteOrderAsked) {
    FieldCase const& c = GetParam();
    std::vector<unsigned char> record = c.bytes;
    record.push_back(0x5A);  // one byte behind the field
    // Counts the extra byte too, so a correct read leaves exactly 1 and a reader that consumed too
    // much is noticed.
    uint32_t remaining = static_cast<uint32_t>(record.size());
    uint64_t value = 0;
    unsigned char const* next = readField(c.width, record.data(), remaining, value, c.littleEndian);
    EXPECT_EQ(value, c.expected);
    EXPECT_EQ(next, record.data() + c.width);
    EXPECT_EQ(remaining, 1u);
}

TEST_P(QzLoadVerify, ShortRecordThrows104AndChangesNothing) {
    FieldCase const& c = GetParam();
    std::vector<unsigned char> record = c.bytes;
    // The vector still holds the whole field; only the stated count is one short. The reader must
    // go by that count, which is 0 for the one-byte case.
    uint32_t remaining = c.width - 1;
    uint8_t b8 = 0x11;
    uint16_t b16 = 0x2222;
    uint32_t b32 = 0x33333333;
    uint64_t b64 = 0x4444444444444444ull;
    // The readers are called directly and not through readField, whose own local would hide
    // whether the output was touched before the throw.
    uint32_t code = codeOf([&] {
        switch (c.width) {
            case 1:
                qzLoadVerifyBYTE(record.data(), remaining, b8);
                break;
            case 2:
                qzLoadVerifyUINT16(record.data(), remaining, b16, c.littleEndian);
                break;
            case 4:
                qzLoadVerifyUINT32(record.data(), remaining, b32, c.littleEndian);
                break;
            default:
                qzLoadVerifyUINT64(record.data(), remaining, b64, c.littleEndian);
                break;
        }
    });
    EXPECT_EQ(code, QzErr::InvalidArgument);
    EXPECT_EQ(remaining, c.width - 1);
    EXPECT_EQ(b8, 0x11);
    EXPECT_EQ(b16, 0x2222);
    EXPECT_EQ(b32, 0x33333333u);
    EXPECT_EQ(b64, 0x4444444444444444ull);
}

TEST_P(QzLoadVerify, NullRecordThrows104) {
    FieldCase const& c = GetParam();
    // Plenty of bytes are claimed, so the null pointer is the sole reason for the exception.
    uint32_t remaining = 100;
    uint64_t value = 0;
    EXPECT_EQ(codeOf([&] { readField(c.width, nullptr, remaining, value, c.littleEndian); }),
              QzErr::InvalidArgument);
    EXPECT_EQ(remaining, 100u);
}

// The "HighBit" cases catch sign extension: if 0x86 were shifted into a signed 32-bit value,
// 0x86054B50 would widen to 0xFFFFFFFF86054B50.
INSTANTIATE_TEST_SUITE_P(
    Fields, QzLoadVerify,
    ::testing::Values(
        FieldCase{"Byte", 1, true, {0xAB}, 0xAB},
        FieldCase{"Uint16LE", 2, true, {0x01, 0x02}, 0x0201},
        FieldCase{"Uint16BE", 2, false, {0x01, 0x02}, 0x0102},
        FieldCase{"Uint16HighBit", 2, false, {0xFF, 0xFE}, 0xFFFE},
        FieldCase{"Uint32LE", 4, true, {0x01, 0x02, 0x03, 0x04}, 0x04030201},
        FieldCase{"Uint32BE", 4, false, {0x01, 0x02, 0x03, 0x04}, 0x01020304},
        FieldCase{"Uint32HighBit", 4, true, {0x50, 0x4B, 0x05, 0x86}, 0x86054B50},
        FieldCase{"Uint64LE", 8, true, {1, 2, 3, 4, 5, 6, 7, 8}, 0x0807060504030201ull},
        FieldCase{"Uint64BE", 8, false, {1, 2, 3, 4, 5, 6, 7, 8}, 0x0102030405060708ull},
        FieldCase{
            "Uint64HighBit", 8, false, {0x80, 0, 0, 0, 0xFF, 0, 0, 1}, 0x80000000FF000001ull}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(QzLoadVerifyRecord, ReadsFieldsInTurnToTheLastByte) {
    // Fields of 1 + 2 + 4 + 1 = 8 bytes, with the wider ones at offsets 1 and 3, so they aren't
    // naturally aligned within the record. The count runs 8, 7, 5, 1, 0.
    unsigned char const record[] = {0x07, 0x34, 0x12, 0xEF, 0xBE, 0xAD, 0xDE, 0x42};
    uint32_t remaining = sizeof record;
    uint8_t kind = 0;
    uint16_t version = 0;
    uint32_t magic = 0;
    uint8_t last = 0;
    unsigned char const* p = qzLoadVerifyBYTE(record, remaining, kind);
    p = qzLoadVerifyUINT16(p, remaining, version, true);
    p = qzLoadVerifyUINT32(p, remaining, magic, true);
    p = qzLoadVerifyBYTE(p, remaining, last);
    EXPECT_EQ(kind, 7);
    EXPECT_EQ(version, 0x1234);
    EXPECT_EQ(magic, 0xDEADBEEFu);
    EXPECT_EQ(last, 0x42);
    EXPECT_EQ(remaining, 0u);
    EXPECT_EQ(p, record + sizeof record);
    // With nothing remaining, p points one past the record and must not be read. The throw has to
    // come first, and last keeps its earlier value.
    EXPECT_EQ(codeOf([&] { qzLoadVerifyBYTE(p, remaining, last); }), QzErr::InvalidArgument);
    EXPECT_EQ(last, 0x42);
}

// The unbounded little-endian fields, at an odd address as fields in a
// header are: least significant byte first, the store's pointer past the
// field, and the load giving back what the store wrote.
TEST(QzLoadStoreLE, EachWidthRoundTripsLeastSignificantByteFirst) {
    // One guard byte on each side of the widest field of 8. Both must still be zero at the end,
    // which shows that no store wrote outside its field.
    unsigned char buffer[10] = {};
    unsigned char* const p = buffer + 1;
    EXPECT_EQ(qzStoreUINT16(p, 0xFE01), p + 2);
    EXPECT_EQ(std::vector<unsigned char>(p, p + 2), (std::vector<unsigned char>{0x01, 0xFE}));
    EXPECT_EQ(qzLoadUINT16(p), 0xFE01);
    EXPECT_EQ(qzStoreUINT32(p, 0x86054B50u), p + 4);
    EXPECT_EQ(std::vector<unsigned char>(p, p + 4),
              (std::vector<unsigned char>{0x50, 0x4B, 0x05, 0x86}));
    EXPECT_EQ(qzLoadUINT32(p), 0x86054B50u);
    EXPECT_EQ(qzStoreUINT64(p, 0x80000000FF000001ull), p + 8);
    EXPECT_EQ(std::vector<unsigned char>(p, p + 8),
              (std::vector<unsigned char>{0x01, 0, 0, 0xFF, 0, 0, 0, 0x80}));
    EXPECT_EQ(qzLoadUINT64(p), 0x80000000FF000001ull);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[9], 0);
}

// ---- signature search -------------------------------------------------------------------

constexpr uint32_t kLocalHeader = 0x04034b50;  // "PK\3\4" as ZIP stores it

// The flag tells how the signature lies in the buffer: true means its least significant byte comes
// first. kLocalHeader is found in 'P','K',3,4 with true, while false looks for 4,3,'K','P'.
struct SignatureCase {
    char const* name;
    std::vector<unsigned char> buf;
    uint32_t signature;
    bool littleEndian;
    int first;  // offset, -1 for none
    int last;
};

class QzSignatureSearch : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(QzSignatureSearch, FindsTheFirstAndTheLastOccurrence) {
    SignatureCase const& c = GetParam();
    unsigned char const* buf = c.buf.data();
    auto len = static_cast<uint32_t>(c.buf.size());
    unsigned char const* first = BufferUtil::findSignature(buf, len, c.signature, c.littleEndian);
    unsigned char const* last =
        BufferUtil::findLastSignature(buf, len, c.signature, c.littleEndian);
    // Results are compared as offsets, with -1 for null, so a failure prints a position and not an
    // address.
    EXPECT_EQ(first ? first - buf : -1, c.first);
    EXPECT_EQ(last ? last - buf : -1, c.last);
}

// Overlapping matches count: in six 'A's the four-byte pattern fits at offsets 0, 1 and 2, so the
// last is 2. A truncated signature at the end must not match, nor may the search read past the
// length to complete it.
INSTANTIATE_TEST_SUITE_P(
    Cases, QzSignatureSearch,
    ::testing::Values(
        SignatureCase{"WholeBuffer", {'P', 'K', 3, 4}, kLocalHeader, true, 0, 0},
        SignatureCase{"ThreeBytes", {'P', 'K', 3}, kLocalHeader, true, -1, -1},
        SignatureCase{"Empty", {}, kLocalHeader, true, -1, -1},
        SignatureCase{"BigEndian", {0, 'P', 'K', 3, 4, 0}, 0x504b0304, false, 1, 1},
        SignatureCase{"WrongOrder", {'P', 'K', 3, 4}, kLocalHeader, false, -1, -1},
        SignatureCase{"TwoOccurrences",
                      {9, 'P', 'K', 3, 4, 9, 9, 'P', 'K', 3, 4, 9},
                      kLocalHeader,
                      true,
                      1,
                      7},
        SignatureCase{"AtTheEnd", {1, 2, 3, 4, 5, 'P', 'K', 3, 4}, kLocalHeader, true, 5, 5},
        SignatureCase{
            "PartialAtTheEnd", {'P', 'K', 3, 4, 5, 'P', 'K', 3}, kLocalHeader, true, 0, 0},
        SignatureCase{"OverlappingRun", {'A', 'A', 'A', 'A', 'A', 'A'}, 0x41414141, true, 0, 2},
        SignatureCase{"OverlappingPairs", {'A', 'B', 'A', 'B', 'A', 'B'}, 0x42414241, true, 0, 2},
        SignatureCase{
            "NearMisses", {'P', 'K', 3, 'P', 'K', 'P', 'P', 'K', 3, 4}, kLocalHeader, true, 6, 6}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(QzSignatureSearch, NullBufferYieldsNull) {
    // A length of 100 goes with the null pointer, so the pointer itself must be tested and not
    // just the length.
    EXPECT_EQ(BufferUtil::findSignature(nullptr, 100, kLocalHeader, true), nullptr);
    EXPECT_EQ(BufferUtil::findLastSignature(nullptr, 100, kLocalHeader, true), nullptr);
}

// The skips must never jump over a match: compare with a byte-by-byte scan
// over buffers made of the pattern's own bytes, where near misses abound.
TEST(QzSignatureSearch, AgreesWithAPlainScan) {
    // A fixed seed with std::mt19937 gives the same sequence on each run, so the round number in a
    // failure message is enough to reproduce the case.
    std::mt19937 random(20240611);
    unsigned char const alphabet[] = {0x50, 0x4B, 0x03, 0x04, 0x00};
    for (int round = 0; round < 20000; ++round) {
        // Lengths run from 0 to 23, so buffers too short for a signature are covered as well.
        std::vector<unsigned char> buf(random() % 24);
        for (auto& b : buf)
            b = alphabet[random() % 5];
        uint32_t signature = 0;
        // Draws from the first four alphabet entries only. A zero byte can thus occur in a buffer
        // but not in a signature, which exercises skips over a byte foreign to the pattern.
        for (int i = 0; i < 4; ++i)
            signature = (signature << 8) | alphabet[random() % 4];
        bool little = random() % 2 == 0;
        unsigned char pattern[4];
        // Lays the signature out as it would appear in memory: 0x504B0304 becomes 04 03 4B 50 in
        // little-endian order and 50 4B 03 04 otherwise.
        for (int i = 0; i < 4; ++i)
            pattern[i] = static_cast<unsigned char>(signature >> (8 * (little ? i : 3 - i)));

        int expectFirst = -1, expectLast = -1;
        // Written as pos + 4 <= size because size - 4 would wrap to a huge unsigned value for
        // buffers under four bytes. The first match is stored once, while the last is overwritten
        // on each hit.
        for (size_t pos = 0; pos + 4 <= buf.size(); ++pos) {
            if (std::memcmp(buf.data() + pos, pattern, 4) == 0) {
                if (expectFirst < 0) expectFirst = static_cast<int>(pos);
                expectLast = static_cast<int>(pos);
            }
        }
        auto len = static_cast<uint32_t>(buf.size());
        unsigned char const* first = BufferUtil::findSignature(buf.data(), len, signature, little);
        unsigned char const* last =
            BufferUtil::findLastSignature(buf.data(), len, signature, little);
        ASSERT_EQ(first ? first - buf.data() : -1, expectFirst) << "round " << round;
        ASSERT_EQ(last ? last - buf.data() : -1, expectLast) << "round " << round;
    }
}

}  // namespace
