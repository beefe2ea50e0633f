// The ARJ and LHA volume sets: the names volumes are found by, reads that
// run on from volume to volume, a missing volume asked for once through the
// split listener (and then unavailable), the first file's own errors, and
// when a set can be cloned.
#include "formats/SuffixMultiStream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "foundation/object/QzException.h"
#include "tests/support/FileBytes.h"
#include "tests/support/SplitListenerDouble.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestText.h"

namespace {

using testsupport::ListenerDouble;

class SuffixMultiStreamTest : public testing::Test {
  protected:
    QzPtr<SuffixMultiStream> open(SuffixVolumeRow const& row, std::string const& name) {
        std::wstring const path = testsupport::widen(folder.path(name));
        return SuffixMultiStream::create(row, nullptr, path.c_str(), ~uint64_t{0}, 0);
    }
    std::string segmentName(SuffixMultiStream& set, uint32_t segment) {
        if (!set.openSegment(segment)) return "(none)";
        std::string const path = testsupport::narrow(set.getSegmentName(segment));
        return path.substr(path.rfind('/') + 1);
    }
    void write(std::string const& name, std::string const& bytes = "x") {
        testsupport::writeFile(folder.path(name), bytes);
    }

    testsupport::TempFolder folder;
};

TEST_F(SuffixMultiStreamTest, VolumesAreFoundByTheirNumberedNames) {
    for (char const* name : {"Backup.ARJ", "Backup.a01", "Backup.a12", "Backup.a100", "set.zip",
                             "set.zip.a01", "arch", "arch.a01"})
        write(name);
    QzPtr<SuffixMultiStream> const backup = open(kArjVolumes, "Backup.ARJ");
    EXPECT_EQ(segmentName(*backup, 1), "Backup.a01");
    EXPECT_EQ(segmentName(*backup, 12), "Backup.a12");
    EXPECT_EQ(segmentName(*backup, 100), "Backup.a100");
    EXPECT_EQ(segmentName(*backup, 2), "(none)");
    EXPECT_EQ(segmentName(*open(kArjVolumes, "set.zip"), 1), "set.zip.a01");
    EXPECT_EQ(segmentName(*open(kArjVolumes, "arch"), 1), "arch.a01");
    // LHA: both extensions give the same volume names.
    write("x.LZH");
    write("x.lha");
    write("x.l01", "lha volume");
    for (char const* name : {"x.LZH", "x.lha"}) {
        QzPtr<SuffixMultiStream> const set = open(kLhaVolumes, name);
        ASSERT_TRUE(set->openSegment(1)) << name;
        char bytes[16] = {};
        EXPECT_EQ(set->read(bytes, sizeof bytes), 10u);
        EXPECT_EQ(std::string(bytes), "lha volume");
    }
}

TEST_F(SuffixMultiStreamTest, ReadsRunOnFromVolumeToVolume) {
    write("r.arj", "first-");
    write("r.a01", "second-");
    write("r.a02", "third");
    QzPtr<SuffixMultiStream> const set = open(kArjVolumes, "r.arj");
    char bytes[32] = {};
    EXPECT_EQ(qzStreamReadFull(set.get(), bytes, sizeof bytes), 18u);
    EXPECT_EQ(std::string(bytes), "first-second-third");
    EXPECT_EQ(set->getSegment(), 2u);
    EXPECT_EQ(set->getSegmentCount(), 3u);
}

TEST_F(SuffixMultiStreamTest, AMissingVolumeIsAskedForOnce) {
    std::filesystem::create_directory(folder.path("cd"));
    write("m.arj");
    write("cd/m.a01", "on the cd");
    write("cd/m.a02", "also there");
    QzPtr<SuffixMultiStream> const set = open(kArjVolumes, "m.arj");
    QzPtr<ListenerDouble> const listener = ListenerDouble::create();
    std::string const cd = folder.path("cd");
    listener->answer = [&](size_t, QzString& where) {
        where = QzString(testsupport::widen(cd).c_str());  // without a trailing "/"
        return 0u;
    };
    set->setListener(listener.get());
    EXPECT_EQ(segmentName(*set, 1), "m.a01");
    ASSERT_EQ(listener->calls.size(), 1u);
    EXPECT_EQ(listener->calls[0].segment, 1u);
    EXPECT_EQ(listener->calls[0].name, "m.a01") << "the missing volume's name";
    // Later volumes are looked for where the last one was found.
    EXPECT_EQ(segmentName(*set, 2), "m.a02");
    EXPECT_EQ(listener->calls.size(), 1u);

    // A listener that keeps answering 0 without the volume appearing is
    // asked once; then the volume is unavailable and a seek to it fails.
    listener->calls.clear();
    listener->answer = [](size_t, QzString&) { return 0u; };
    EXPECT_FALSE(set->openSegment(3));
    EXPECT_EQ(listener->calls.size(), 1u);
    EXPECT_THROW(set->seek(0, Qz_SEEK_BEGIN, 3), QzException);
    listener->answer = [](size_t, QzString&) { return 4u; };
    try {
        set->openSegment(4);
        ADD_FAILURE() << "no abort";
    } catch (QzException const& e) {
        EXPECT_EQ(e.code, 4u);
    }
}

// A volume no one brings (the input ended) is left out for good: it is not
// asked for again, and the next volume there is found without asking. A
// listener that gives up leaves the volume to be asked for again.
TEST_F(SuffixMultiStreamTest, AVolumeNoOneBringsIsLeftOutAndNeverAskedForAgain) {
    write("g.arj");
    write("g.a03", "third");
    QzPtr<SuffixMultiStream> const set = open(kArjVolumes, "g.arj");
    QzPtr<ListenerDouble> const listener = ListenerDouble::create();
    listener->answer = [](size_t, QzString&) { return QzSplitAnswer::Unanswered; };
    set->setListener(listener.get());
    EXPECT_FALSE(set->openSegment(1));
    EXPECT_TRUE(set->volumeLeftOut(1));
    EXPECT_THROW(set->seek(0, Qz_SEEK_BEGIN, 1), QzException);
    EXPECT_EQ(set->nextVolumeThere(1), 3u);
    EXPECT_EQ(set->nextVolumeThere(3), 0u) << "no volume after the last there";
    EXPECT_EQ(listener->calls.size(), 1u);

    listener->answer = [](size_t, QzString&) { return 3u; };
    EXPECT_FALSE(set->openSegment(2));
    EXPECT_FALSE(set->volumeLeftOut(2));
    EXPECT_FALSE(set->openSegment(2));
    EXPECT_EQ(listener->calls.size(), 3u);
}

TEST_F(SuffixMultiStreamTest, TheFirstFileMustBeThereAndOnlyOneVolumeClones) {
    try {
        open(kLhaVolumes, "missing.lzh");
        ADD_FAILURE() << "opened";
    } catch (QzFileException const& e) {
        EXPECT_EQ(e.code, 302u);
    }
    write("c.arj", "one");
    write("c.a01", "two");
    QzPtr<SuffixMultiStream> const set = open(kArjVolumes, "c.arj");
    QzPtr<QzStream> const copy = set->clone();
    ASSERT_TRUE(copy);
    char bytes[8] = {};
    EXPECT_EQ(qzStreamReadFull(copy.get(), bytes, sizeof bytes), 6u);
    ASSERT_TRUE(set->openSegment(1));
    EXPECT_FALSE(set->clone()) << "a stream that knows two volumes";
}

}  // namespace
