// The create and extract profiles: defaults by program, every field saved
// and loaded back, references resolved through the common option data, and
// the options they fill for an add or an extract.
#include <gtest/gtest.h>

#include "archive/options/ItemFilter.h"
#include "foundation/object/QzException.h"
#include "options/profiles/CreateProfileData.h"
#include "options/profiles/ExtractProfileData.h"
#include "tests/options/OptionTestSupport.h"
#include "tests/support/OptionDoubles.h"

namespace {

using optiontest::elementOf;
using optiontest::newElement;
using optiontest::reparsed;

// Checks how create and extract profiles get their defaults, survive a save and a load, and fill
// archive and item options. SetUp registers compress profiles and filters in a fake common option
// store, and reset and loadXML look them up there by name and, for filters, by kind. The fixture
// keeps pointers to the registered objects, so tests can compare identity. Most tests go from
// reset or loadXML to either saveXML or initOptions, which accepts a null for the options that are
// not wanted.
class ProfileTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { qzInitLocale(false); }
    void SetUp() override {
        normal = common->addProfile(L"{1520-normal}");
        // A second profile with another method lets a test tell a resolved reference from a fall
        // back to {1520-normal}.
        bzip = common->addProfile(L"{1526-maximum}", QzCompressMethod(Qz_COMPRESS_BZIP2));
        ascii = common->addFilter(L"{1508-ascii}", 0x10);
        binary = common->addFilter(L"{1510-binary}", 0x20);
        standard = common->addFilter(L"{1504-standard}", 2);
        // The same name is registered under kinds 2 and 4 as two objects. Create profiles must
        // pick the first and extract profiles the second, so a lookup that ignored the kind would
        // fail.
        advancedAdd = common->addFilter(L"{1506-advanced}", 2);
        advancedExtract = common->addFilter(L"{1506-advanced}", 4);
    }
    QzPtr<testsupport::FakeCommonOptionData> common = testsupport::FakeCommonOptionData::create();
    QzPtr<QzCompressProfile> normal, bzip;
    QzPtr<QzItemFilter> ascii, binary, standard, advancedAdd, advancedExtract;
};

TEST_F(ProfileTest, CreateDefaultsByProgram) {
    CreateProfileData cli(Qz_OPTION_CLI);
    // The constructor sets plain values but no references, since those need the common options
    // passed to reset. Reset also adds 0x1000, which takes the flags from 0x1C to 0x101C.
    EXPECT_EQ(cli.flags, 0x1Cu);
    EXPECT_FALSE(cli.compressProfile);
    EXPECT_FALSE(cli.selectFilter);
    cli.reset(common.get());
    EXPECT_EQ(cli.flags, 0x101Cu);
    EXPECT_EQ(cli.overwrite, 3u);
    EXPECT_EQ(cli.pathStorage, 0u);
    EXPECT_EQ(cli.compressProfile.get(), normal.get());
    EXPECT_EQ(cli.asciiFilter.get(), ascii.get());
    EXPECT_EQ(cli.binaryFilter.get(), binary.get());
    EXPECT_EQ(cli.selectFilter.get(), standard.get());
    EXPECT_EQ(cli.getAddFileFlags(), 0x04u);
    CreateProfileData gui(Qz_OPTION_GUI);
    gui.reset(common.get());
    // The GUI differs from the command line in flag 0x2 as well as in the overwrite and path
    // settings, and its add flags are 0x15 instead of 0x04.
    EXPECT_EQ(gui.flags, 0x101Eu);
    EXPECT_EQ(gui.overwrite, 4u);
    EXPECT_EQ(gui.pathStorage, 1u);
    EXPECT_EQ(gui.getAddFileFlags(), 0x15u);
}

TEST_F(ProfileTest, CreateSavesTheDefaultProfileNames) {
    CreateProfileData cli(Qz_OPTION_CLI);
    cli.reset(common.get());
    QzPtr<QzXMLElement> e = newElement("create_profile");
    cli.saveXML(e.get(), 0);
    // The names and descriptions are written although nothing set them. An unset segment size is
    // saved as an empty string, not as 0, and add mode 0 is saved as the word "all".
    struct {
        char const* name;
        char const* value;
    } const want[] = {{"name", "{1544-default}"},
                      {"description", "{1545-default}"},
                      {"mode", "all"},
                      {"alt_stream", "0"},
                      {"attribute_mask", "0xffffffff"},
                      {"segment_size", ""},
                      {"flags", "0x101c"},
                      {"encrypt_profile_ref", "{1540-default}"},
                      {"sign_profile_ref", "{1542-default}"},
                      {"compress_profile_ref", "{1520-normal}"},
                      {"select_filter", "{1504-standard}"}};
    for (auto const& w : want)
        EXPECT_STREQ(e->getAttributeValue(w.name), w.value) << w.name;
}

TEST_F(ProfileTest, CreateFieldsSaveAndLoadBackEqual) {
    CreateProfileData a(Qz_OPTION_CLI);
    a.reset(common.get());
    a.flags = 0xF31F;
    a.addMode = 3;
    a.archiveDate = 2;
    a.attributeAdd = 0x20;
    // Zero is a real value here and differs from the default 0xffffffff, so a load that took 0 for
    // missing would fail.
    a.attributeMask = 0;
    a.diskFormat = 3;
    a.eolMode = 4;
    a.nameConvert = 2;
    a.overwrite = 6;
    a.archiveEachOverwrite = 0;
    a.pathStorage = 3;
    // This is 18446744073709551614, one below the largest 64-bit number. It is lost if the text is
    // read as a signed or a 32-bit value.
    a.segmentSize = ~0ull - 1;
    a.altStream = 1;
    a.openWrite = 2;
    a.compressProfile = bzip;
    // An empty reference must stay empty after loading and not turn back into the default
    // {1508-ascii}. The binary filter is left set for contrast.
    a.asciiFilter = nullptr;
    a.selectFilter = advancedAdd;
    QzPtr<QzXMLElement> e = newElement("create_profile");
    a.saveXML(e.get(), 0);
    // No reset here: what b holds afterwards comes from its constructor, the document and the
    // common options.
    CreateProfileData b(Qz_OPTION_CLI);
    b.loadXML(reparsed(e.get()).get(), common.get(), 0);
    EXPECT_EQ(b.flags, a.flags);
    EXPECT_EQ(b.addMode, a.addMode);
    EXPECT_EQ(b.archiveDate, a.archiveDate);
    EXPECT_EQ(b.attributeAdd, a.attributeAdd);
    EXPECT_EQ(b.attributeMask, a.attributeMask);
    EXPECT_EQ(b.diskFormat, a.diskFormat);
    EXPECT_EQ(b.eolMode, a.eolMode);
    EXPECT_EQ(b.nameConvert, a.nameConvert);
    EXPECT_EQ(b.overwrite, a.overwrite);
    EXPECT_EQ(b.archiveEachOverwrite, a.archiveEachOverwrite);
    EXPECT_EQ(b.pathStorage, a.pathStorage);
    EXPECT_EQ(b.segmentSize, a.segmentSize);
    EXPECT_EQ(b.altStream, a.altStream);
    EXPECT_EQ(b.openWrite, a.openWrite);
    // References are saved by name and resolved through the same store, so the pointers must be
    // identical.
    EXPECT_EQ(b.compressProfile.get(), bzip.get());
    EXPECT_FALSE(b.asciiFilter);
    EXPECT_EQ(b.binaryFilter.get(), binary.get());
    EXPECT_EQ(b.selectFilter.get(), advancedAdd.get());
    EXPECT_EQ(b.getAddFileFlags(), 0x15u | 0x20u | 0x40u);
}

// The defaults describe what a bare create_profile element gives: mode 0, no save actions, the
// default compress profile and no ASCII filter. A table row lists only what differs.
struct CreateLoadCase {
    char const* xml;
    unsigned int addMode = 0;
    unsigned int process = 0;
    unsigned int saveActions = 0;
    bool defaultProfile = true;
    bool ascii = false;
};

class CreateLoad : public ProfileTest, public testing::WithParamInterface<CreateLoadCase> {};

TEST_P(CreateLoad, ReadsNamesAndReferences) {
    CreateLoadCase const& c = GetParam();
    CreateProfileData p(Qz_OPTION_CLI);
    p.loadXML(elementOf(c.xml).get(), common.get(), 0);
    EXPECT_EQ(p.addMode, c.addMode) << c.xml;
    EXPECT_EQ(p.compressProfile.get() == normal.get(), c.defaultProfile) << c.xml;
    EXPECT_EQ(static_cast<bool>(p.asciiFilter), c.ascii) << c.xml;
    QzPtr<QzItemOptions> item = qzCreateItemOptions(Qz_ARCHIVE_ZIP);
    // The mode is checked again in the item options, because the add mode and the process mode
    // number things differently.
    p.initOptions(nullptr, item.get(), 0);
    EXPECT_EQ(static_cast<unsigned int>(item->getProcessMode()), c.process) << c.xml;
    // Just the three lowest bits are compared, so other save actions do not affect the table.
    EXPECT_EQ(item->getSaveActions() & 0x7u, c.saveActions) << c.xml;
}

// Freshen is add mode 1 and process mode 1, but update is 4 and becomes 2. Archive and incremental
// keep process mode 0 and set save action 0x1 instead. An unknown mode reads as 0, and flags 0x300
// become save actions 0x2 and 0x4, together 6. The unresolved reference "nope" falls back to the
// default compress profile, whereas an ascii_filter that is not given stays empty.
INSTANTIATE_TEST_SUITE_P(
    Table, CreateLoad,
    testing::Values(
        CreateLoadCase{.xml = "<create_profile/>"},
        CreateLoadCase{.xml = "<create_profile mode=\"FRESHEN\"/>", .addMode = 1, .process = 1},
        CreateLoadCase{.xml = "<create_profile mode=\"update\"/>", .addMode = 4, .process = 2},
        CreateLoadCase{.xml = "<create_profile mode=\"archive\"/>", .addMode = 5, .saveActions = 1},
        CreateLoadCase{
            .xml = "<create_profile mode=\"incremental\"/>", .addMode = 2, .saveActions = 1},
        CreateLoadCase{.xml = "<create_profile mode=\"sideways\" flags=\"0x300\"/>",
                       .saveActions = 6},
        CreateLoadCase{
            .xml = "<create_profile compress_profile_ref=\"nope\" ascii_filter=\"{1508-ascii}\"/>",
            .ascii = true},
        CreateLoadCase{.xml = "<create_profile compress_profile_ref=\"{1526-maximum}\"/>",
                       .defaultProfile = false}));

TEST_F(ProfileTest, CompatibilityLimitsTheOptionsOfAnAdd) {
    CreateProfileData p(Qz_OPTION_CLI);
    p.reset(common.get());
    // Bit 0x1 turns the compatibility setting on. Reset has already set 0x1000, which keeps the
    // encryption of the item.
    p.flags |= 0x1;
    p.compressProfile = bzip;
    QzPtr<QzArchiveOptions> archive = qzCreateArchiveOptions(Qz_ARCHIVE_ZIP);
    QzPtr<QzItemOptions> item = qzCreateItemOptions(Qz_ARCHIVE_ZIP);
    item->setEncryptMethod(Qz_ENCRYPT_TRADITIONAL, 0, 0);
    p.initOptions(archive.get(), item.get(), 0);
    // The bzip2 profile is replaced by plain deflate and is not passed on, since it would bring
    // its own method back.
    EXPECT_EQ(item->getCompressMethod().getMethodID(), Qz_COMPRESS_DEFLATE);
    EXPECT_FALSE(item->getCompressProfile());
    EXPECT_EQ(archive->getItemLimit(), 16383u);
    // The size limit is 2 to the power 31 minus 1. It appears again in the filter that picks files
    // to add, so larger files are left out when files are selected.
    EXPECT_EQ(archive->getItemSizeLimit(), 2147483647u);
    EXPECT_EQ(item->getEncryptMethod(nullptr, nullptr), Qz_ENCRYPT_TRADITIONAL);
    EXPECT_EQ(item->getOptionFlags(), 8u);
    QzItemFilter* limit = p.getAddFileFilter();
    ASSERT_NE(limit, nullptr);
    EXPECT_EQ(limit->getMaxSize(), 2147483647u);

    // The limit still applies without a select filter, so a filter is returned even now. It is
    // asked for again because the answer depends on the current fields.
    p.selectFilter = nullptr;
    limit = p.getAddFileFilter();
    ASSERT_NE(limit, nullptr);
    EXPECT_EQ(limit->getUsageMask(), 0x20u);
}

TEST_F(ProfileTest, CompatibilityNeverTurnsAESIntoTraditionalEncryption) {
    CreateProfileData p(Qz_OPTION_CLI);
    p.reset(common.get());
    p.flags |= 0x1;
    QzPtr<QzItemOptions> item = qzCreateItemOptions(Qz_ARCHIVE_ZIP);
    item->setEncryptMethod(Qz_ENCRYPT_AE2, 256, 0);
    // A plain EXPECT_THROW would not give access to the code and the text, which are checked
    // below.
    try {
        p.initOptions(nullptr, item.get(), 0);
        FAIL() << "AES with the compatibility setting must be refused";
    } catch (QzException const& e) {
        EXPECT_EQ(e.code, QzErr::InvalidArgument);
        // The text may be null, and a std::wstring must not be built from a null pointer.
        std::wstring text = e.getText() ? e.getText() : L"";
        EXPECT_NE(text.find(L"compatibility"), std::wstring::npos);
        EXPECT_NE(text.find(L"encryption method 0x3"), std::wstring::npos);
    }
    // The refusal has to come before any change, so the item still holds AES after the exception.
    EXPECT_EQ(item->getEncryptMethod(nullptr, nullptr), Qz_ENCRYPT_AE2);
    // Without the setting to keep encryption it is cleared, not weakened.
    p.flags &= ~0x1000u;
    // The flags are now 0x1D. Compatibility is still on, but the call does not throw because the
    // encryption is removed.
    p.initOptions(nullptr, item.get(), 0);
    EXPECT_EQ(item->getEncryptMethod(nullptr, nullptr), Qz_ENCRYPT_NONE);
}

TEST_F(ProfileTest, CreateFillsEitherOptionsAlone) {
    CreateProfileData p(Qz_OPTION_CLI);
    p.reset(common.get());
    p.flags |= 0x8;
    QzPtr<QzArchiveOptions> archive = qzCreateArchiveOptions(Qz_ARCHIVE_ZIP);
    p.initOptions(archive.get(), nullptr, 0);
    EXPECT_EQ(archive->getFlags() & 0x10u, 0x10u);
    EXPECT_EQ(archive->getExtraData(), 5u);
    QzPtr<QzItemOptions> item = qzCreateItemOptions(Qz_ARCHIVE_ZIP);
    // This is the object that reset stored as the select filter, so the change reaches the profile
    // without another reset. It has to come before initOptions, which fills the item from the
    // current state.
    standard->setIncludeFileTypes(0x10);
    p.initOptions(nullptr, item.get(), 0);
    // The mask 0xC9 also covers bit 0x8, so the expected 0xC1 means that 0x1, 0x40 and 0x80 are
    // set and 0x8 is clear.
    EXPECT_EQ(item->getOptionFlags() & 0xC9u, 0xC1u);
    EXPECT_EQ(item->getCompressProfile().get(), normal.get());
}

TEST_F(ProfileTest, ExtractDefaultsByProgram) {
    ExtractProfileData cli(Qz_OPTION_CLI);
    cli.reset(common.get());
    // The command line gets the "advanced" filter of kind 4, not the one of the same name with
    // kind 2. The GUI starts without a filter.
    EXPECT_EQ(cli.selectFilter.get(), advancedExtract.get());
    EXPECT_EQ(cli.getExtractFileFlags(), 0x25u);
    ExtractProfileData gui(Qz_OPTION_GUI);
    gui.reset(common.get());
    EXPECT_FALSE(gui.selectFilter);
    EXPECT_EQ(gui.getExtractFileFlags(), 0x23u);
    QzPtr<QzXMLElement> e = newElement("extract_profile");
    cli.saveXML(e.get(), 0);
    EXPECT_STREQ(e->getAttributeValue("name"), "{1546-default}");
    EXPECT_STREQ(e->getAttributeValue("description"), "{1547-default}");
    EXPECT_STREQ(e->getAttributeValue("attribute_mask"), "0xf1ffffff");
}

TEST_F(ProfileTest, ExtractFieldsSaveAndLoadBackEqual) {
    ExtractProfileData a(Qz_OPTION_CLI);
    a.flags = 0x1C03E;
    a.attributeMask = 0;
    // All 32 bits are set, so the value must be read back as unsigned and not cut at 0x7FFFFFFF.
    a.attributeAdd = 0xFFFFFFFF;
    a.eolMode = 9;
    a.processMode = 2;
    a.overwrite = 0;
    a.timeMask = 0xFFFF;
    a.altStream = 3;
    a.extendedAttributes = 0;
    a.selectFilter = advancedExtract;
    QzPtr<QzXMLElement> e = newElement("extract_profile");
    a.saveXML(e.get(), 0);
    // The target is made for the GUI while the source was for the command line, so a field missing
    // from the document could show up as a differing default.
    ExtractProfileData b(Qz_OPTION_GUI);
    b.loadXML(reparsed(e.get()).get(), common.get(), 0);
    EXPECT_EQ(b.flags, a.flags);
    EXPECT_EQ(b.attributeMask, a.attributeMask);
    EXPECT_EQ(b.attributeAdd, a.attributeAdd);
    EXPECT_EQ(b.eolMode, a.eolMode);
    EXPECT_EQ(b.processMode, a.processMode);
    EXPECT_EQ(b.overwrite, a.overwrite);
    EXPECT_EQ(b.timeMask, a.timeMask);
    EXPECT_EQ(b.altStream, a.altStream);
    EXPECT_EQ(b.extendedAttributes, a.extendedAttributes);
    EXPECT_EQ(b.selectFilter.get(), advancedExtract.get());
    QzItemFilter* copy = b.getExtractFileFilter();
    ASSERT_NE(copy, nullptr);
    // The caller gets a separate object, so changing it does not alter the filter shared through
    // the common options.
    EXPECT_NE(copy, advancedExtract.get());
}

TEST_F(ProfileTest, ExtractReadsLeniently) {
    ExtractProfileData p(Qz_OPTION_CLI);
    p.loadXML(
        elementOf("<extract_profile mode=\"FRESHEN\" alt_stream=\"6\" time_mask=\"70000\"/>").get(),
        common.get(), 0);
    EXPECT_EQ(p.processMode, 1u);
    // The 6 comes out as 2, which equals 6 & 0x3. It is not cut to 3, a value the round trip above
    // accepts.
    EXPECT_EQ(p.altStream, 2u);
    // 70000 does not fit in 16 bits. The result is the default 7, not the 4464 that dropping the
    // upper bits would leave.
    EXPECT_EQ(p.timeMask, 7u);
    EXPECT_FALSE(p.selectFilter);  // no "select_filter": none, even for the command line
    EXPECT_EQ(p.getExtractFileFilter(), nullptr);
    // The same object is loaded again, so an unknown mode must set the process mode back to 0 and
    // not keep the 1 from the first load.
    p.loadXML(elementOf("<extract_profile mode=\"sideways\" alt_stream=\"none\"/>").get(),
              common.get(), 0);
    EXPECT_EQ(p.processMode, 0u);
    EXPECT_EQ(p.altStream, 1u);
    EXPECT_THROW(p.loadXML(nullptr, common.get(), 0), QzException);
}

TEST_F(ProfileTest, ExtractFillsEitherOptionsAlone) {
    ExtractProfileData p(Qz_OPTION_CLI);
    p.flags = 0x10000 | 0x2 | 0x4000;
    QzPtr<QzArchiveOptions> archive = qzCreateArchiveOptions(Qz_ARCHIVE_ZIP);
    p.initOptions(archive.get(), nullptr, 0);
    EXPECT_EQ(archive->getFlags() & 0x100u, 0x100u);
    EXPECT_EQ(archive->getExtraData() & 0x4u, 0x4u);
    QzPtr<QzItemOptions> item = qzCreateItemOptions(Qz_ARCHIVE_ZIP);
    p.initOptions(nullptr, item.get(), 0);
    // The mask leaves out the two lowest bits. Of the rest, 0x4 and 0x10 must be set, and 0x8,
    // 0x20, 0x40 and 0x80 clear.
    EXPECT_EQ(item->getOptionFlags() & 0xFCu, 0x14u);
    EXPECT_EQ(item->getTimeMask(), 7u);
}

}  // namespace
