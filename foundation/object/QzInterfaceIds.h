#pragma once
// The interface and class numbers of the whole system: one number space,
// answered by getInterface. Numbers only, so every layer may include it; the
// names are those of the interfaces and classes above that answer them.
//
// The numbers are fixed: objects answer them and callers ask for them, so
// none is ever renumbered or reused. Interfaces mostly take numbers below
// 100 and classes numbers from 100 up (an interface added later may sit in
// the class range, as ExtraStat does).
//
// A new number goes into its group below and into kAll at the end; the build
// fails when two numbers in kAll are equal. No number of this table is given
// twice, so the check knows no exception; one that must be shared would be
// left out of kAll here, with the reason beside it.
#include <cstddef>

namespace QzIid {

// Foundation: interfaces.
constexpr unsigned int ArchiveContextNotify = 0;  // the notification part of the archive context
constexpr unsigned int CertificateStore = 8;
constexpr unsigned int CryptoMethod = 14;
constexpr unsigned int CryptoProvider = 15;  // interface of the crypto provider
constexpr unsigned int HashStream = 23;
constexpr unsigned int ItemFilterListener = 24;
constexpr unsigned int Iterator = 26;
constexpr unsigned int PasswordListener = 27;
constexpr unsigned int SplitArchiveListener = 29;
constexpr unsigned int Session = 30;
constexpr unsigned int Stream = 32;
constexpr unsigned int PersistMemory = 35;
constexpr unsigned int ItemFilter = 39;
constexpr unsigned int FileSearch = 42;
constexpr unsigned int CertificateLdap = 50;
constexpr unsigned int StringObject = 52;
constexpr unsigned int MultiStream = 58;
constexpr unsigned int FileSystem = 59;
constexpr unsigned int FileSystem2 = 65;
constexpr unsigned int SpecifyContext = 66;
constexpr unsigned int ExtraStat = 190;
constexpr unsigned int X509CertOpenSSL = 219;
constexpr unsigned int CertificateStoreUpdate = 231;
// Foundation: classes.
constexpr unsigned int BufferedStreamClass = 109;
constexpr unsigned int CryptoProviderClass = 123;
constexpr unsigned int EOLTranslationStreamClass = 134;
constexpr unsigned int FileStreamClass = 139;
constexpr unsigned int FilteredStreamClass = 140;
constexpr unsigned int HashStreamClass = 144;
constexpr unsigned int LineStreamClass = 146;
constexpr unsigned int MemoryStreamClass = 147;
constexpr unsigned int MultiStreamClass = 149;
constexpr unsigned int ObjectVectorClass = 150;
constexpr unsigned int ProgressStreamClass = 152;
constexpr unsigned int SessionClass = 156;
constexpr unsigned int FileSystemClass = 199;
constexpr unsigned int BlockStreamClass = 200;
constexpr unsigned int SelectStreamClass = 201;

// Crypto.
constexpr unsigned int DataTransform = 17;
constexpr unsigned int CryptoKeyClass = 122;
constexpr unsigned int CryptoAlg = 12;
constexpr unsigned int CryptoAlgIterator = 13;
constexpr unsigned int Hash = 22;
constexpr unsigned int CryptoHashClass = 121;
constexpr unsigned int ZipAVHashClass = 165;

// Codec.
constexpr unsigned int CompressStream = 9;
constexpr unsigned int CompressStreamCopyFrom = 62;
constexpr unsigned int CompressStreamClass = 117;
constexpr unsigned int LZMACompressStreamClass = 192;
constexpr unsigned int LZMAExtractStreamClass = 193;
constexpr unsigned int PPMdCompressStreamClass = 194;
constexpr unsigned int PPMdExtractStreamClass = 195;
constexpr unsigned int WavPackExtractStreamClass = 206;
constexpr unsigned int CmpscExtractStreamClass = 208;
// The decoded data of a whole compressed file that passes over bytes after
// its last stream.
constexpr unsigned int TrailingGarbage = 236;

// Archive: interfaces.
constexpr unsigned int ArchiveFolder = 1;
constexpr unsigned int ArchiveFolderItem = 2;
constexpr unsigned int ArchiveItem = 3;
constexpr unsigned int ArchiveItemUpdate = 4;
constexpr unsigned int ArchiveOptions = 5;
constexpr unsigned int ArchiveRootFolder = 6;
constexpr unsigned int CreateArchive = 10;
constexpr unsigned int CreateArchiveFile = 11;
// An interface of an opened archive whose operations nothing here uses; the
// delayed-update archive answers it with itself.
constexpr unsigned int ArchiveFace18 = 18;
constexpr unsigned int DataLink = 19;
constexpr unsigned int ExtractArchive = 20;
constexpr unsigned int ExtractArchiveFile = 21;
constexpr unsigned int ItemOptions = 25;
constexpr unsigned int ProgressListener = 28;
constexpr unsigned int SfxEngine = 31;
constexpr unsigned int ZipArchiveItem = 33;
constexpr unsigned int ZipExtractArchive = 34;
constexpr unsigned int ArchiveItemSet = 37;
constexpr unsigned int CompressFilter = 38;
constexpr unsigned int CompressProfile = 40;
constexpr unsigned int ArchiveLocator = 45;
constexpr unsigned int SfxOptions = 47;
constexpr unsigned int SHLink = 51;
constexpr unsigned int ArchiveOptionsCD = 53;
constexpr unsigned int ItemFilterListener2 = 60;
constexpr unsigned int ArchiveContext = 61;
constexpr unsigned int CreateArchiveAltStream = 63;
constexpr unsigned int ItemCollection = 64;
constexpr unsigned int ArchiveOptions2 = 70;
constexpr unsigned int DataLink2 = 71;
constexpr unsigned int ArchiveOptions3 = 72;
constexpr unsigned int ProgressListener2 = 74;
// A progress listener that answers some reports without its lock.
constexpr unsigned int ProgressListenerQuiet = 235;
// The data links' refinement with processLinkEx through the writer base.
constexpr unsigned int DataLinkEx = 217;
// Archive: classes.
constexpr unsigned int ArchiveContextClass = 101;
constexpr unsigned int ArchiveFolderClass = 102;
constexpr unsigned int ArchiveFolderItemClass = 103;
constexpr unsigned int ArchiveIteratorClass = 104;
constexpr unsigned int ArchiveOptionsClass = 105;
constexpr unsigned int ArchiveRootFolderClass = 106;
constexpr unsigned int ArchiveSortIteratorClass = 107;
constexpr unsigned int BaseArchiveItemClass = 108;
constexpr unsigned int CreateArchiveClass = 118;
constexpr unsigned int CreateArchiveFileClass = 119;
constexpr unsigned int DataLinkArchiveClass = 124;
constexpr unsigned int DataLinkFileClass = 125;
constexpr unsigned int DataLinkMonikerClass = 126;
constexpr unsigned int DataLinkStreamClass = 127;
constexpr unsigned int DelayArchiveClass = 132;
constexpr unsigned int DelayArchiveItemClass = 133;
constexpr unsigned int ExtractArchiveClass = 137;
constexpr unsigned int ExtractArchiveFileClass = 138;
constexpr unsigned int ItemOptionsClass = 145;
constexpr unsigned int ZipExtractArchiveClass = 167;
constexpr unsigned int ZipArchiveItemClass = 168;
constexpr unsigned int VolumeSetClass = 169;
constexpr unsigned int LinkNodeMapClass = 188;
constexpr unsigned int LinkMapMapClass = 189;
constexpr unsigned int ExtractArchiveItemStreamClass = 202;

// ZIP: interfaces.
constexpr unsigned int ZipCentralEnd = 54;
constexpr unsigned int CentralDirMethod = 55;
constexpr unsigned int ZipCentralExtraData = 56;
constexpr unsigned int ZipEvidenceRecord = 68;
constexpr unsigned int ZipEvidenceRecordList = 69;
constexpr unsigned int ZipFix = 41;
constexpr unsigned int ZipSfxLibrary = 46;
constexpr unsigned int ZipSfxEngine = 49;
// ZIP: classes.
constexpr unsigned int PasswordCacheClass = 151;
constexpr unsigned int ZipCreateArchiveClass = 166;
constexpr unsigned int ZipLocalExtractArchiveClass = 179;
constexpr unsigned int ZipFixClass = 176;
constexpr unsigned int WinZipAesStreamClass = 191;
constexpr unsigned int ZipSfxLibraryClass = 184;
constexpr unsigned int ZipSfxEngineClass = 185;
constexpr unsigned int ZipSfxOptionsClass = 186;

// Other formats: classes.
constexpr unsigned int BZip2ArchiveItemClass = 181;
constexpr unsigned int BZip2CreateArchiveClass = 111;
constexpr unsigned int BZip2ExtractArchiveClass = 112;
constexpr unsigned int GZipArchiveItemClass = 141;
constexpr unsigned int GZipCreateArchiveClass = 142;
constexpr unsigned int GZipExtractArchiveClass = 143;
constexpr unsigned int TarArchiveItemClass = 159;
constexpr unsigned int TarCreateArchiveClass = 160;
constexpr unsigned int TarExtractArchiveClass = 161;
constexpr unsigned int UUDecodeArchiveClass = 163;
constexpr unsigned int UUEncodeArchiveClass = 164;
constexpr unsigned int ArjExtractArchiveClass = 172;
constexpr unsigned int BinHexDecodeStreamClass = 178;
constexpr unsigned int ArjArchiveItemClass = 180;
constexpr unsigned int LhaArchiveItemClass = 182;
constexpr unsigned int CompressLZWExtractArchiveClass = 203;
constexpr unsigned int LhaExtractArchiveClass = 205;
constexpr unsigned int ArjExtractStreamClass = 209;
constexpr unsigned int SuffixMultiStreamClass = 211;  // the ARJ and LHA volume sets
constexpr unsigned int RarExtractArchiveClass = 155;
constexpr unsigned int RarArchiveItemClass = 183;
constexpr unsigned int SevenZipArchiveItemClass = 210;
constexpr unsigned int SevenZipExtractArchiveClass = 212;

// Certificates: interfaces.
constexpr unsigned int Certificate = 7;
constexpr unsigned int CertificateSearch = 43;
constexpr unsigned int SignatureList = 44;
constexpr unsigned int ZipTimestamp = 67;  // one RFC 3161 time-stamp token
// Certificates: classes. 234 is asked of an X.509 CRL and answered with its
// OpenSSL X509_CRL, not with an object.
constexpr unsigned int CertSearchClass = 177;
constexpr unsigned int BaseCert = 218;
constexpr unsigned int BaseCertStore = 220;
constexpr unsigned int CertStoreUNIXDB = 222;
constexpr unsigned int X509CertOpenSSLClass = 227;
constexpr unsigned int CertStoreCollection = 230;
constexpr unsigned int BaseCRL = 232;
constexpr unsigned int OpenSSLCRL = 234;

// OpenPGP.
constexpr unsigned int PGPExtractArchive = 73;  // the message reader's own operations
constexpr unsigned int PGPPacket = 75;
constexpr unsigned int PGPArchiveItemClass = 213;
constexpr unsigned int PGPExtractArchiveClass = 214;
constexpr unsigned int PGPCreateArchiveClass = 215;
constexpr unsigned int StreamWithHashClass = 216;
constexpr unsigned int PGPCertClass = 224;  // an OpenPGP key as a certificate

// Options (47, the self-extractor options, is the archive layer's).
constexpr unsigned int ZipSfxOptions = 48;
constexpr unsigned int SfxOptionData = 2010;
constexpr unsigned int LdapConnect = 2012;
constexpr unsigned int CertConfig = 2013;
constexpr unsigned int CertStore = 2015;
constexpr unsigned int CertStoreLocal = 2016;
constexpr unsigned int MailAttach = 2017;
constexpr unsigned int CompressProfileDataClass = 2101;
constexpr unsigned int CreateProfileDataClass = 2102;
constexpr unsigned int ExtractProfileDataClass = 2104;
constexpr unsigned int ItemFilterDataClass = 2105;
constexpr unsigned int VirusScanDataClass = 2110;
constexpr unsigned int SfxOptionDataClass = 2112;
constexpr unsigned int LdapConnectDataClass = 2113;
constexpr unsigned int CertConfigDataClass = 2114;
constexpr unsigned int CertStoreLocalDataClass = 2115;
constexpr unsigned int MailAttachDataClass = 2116;
constexpr unsigned int FtpConnectDataClass = 2118;
constexpr unsigned int MailConnectDataClass = 2119;
constexpr unsigned int MailAttach2 = 2122;
constexpr unsigned int CLIWarnData = 2014;
constexpr unsigned int CommonOptionData = 2024;
constexpr unsigned int CLIOptionData = 2025;
constexpr unsigned int CLIOptionData2 = 2027;
constexpr unsigned int OptionStringList = 2028;
constexpr unsigned int CommonOptionDataClass = 2100;
constexpr unsigned int CLIOptionDataClass = 2107;
constexpr unsigned int ViewOptionData = 2009;
constexpr unsigned int ViewOptionDataClass = 2111;
constexpr unsigned int GUIOptionData = 2026;
constexpr unsigned int GUIOptionDataClass = 2108;
constexpr unsigned int PolicyData = 2022;
constexpr unsigned int PolicyData2 = 2029;
constexpr unsigned int PolicyData3 = 2030;
constexpr unsigned int PolicyDataClass = 2117;

// Every number above, once.
inline constexpr unsigned int kAll[] = {
    // Foundation.
    ArchiveContextNotify,
    CertificateStore,
    CryptoMethod,
    CryptoProvider,
    HashStream,
    ItemFilterListener,
    Iterator,
    PasswordListener,
    SplitArchiveListener,
    Session,
    Stream,
    PersistMemory,
    ItemFilter,
    FileSearch,
    CertificateLdap,
    StringObject,
    MultiStream,
    FileSystem,
    FileSystem2,
    SpecifyContext,
    ExtraStat,
    X509CertOpenSSL,
    CertificateStoreUpdate,
    BufferedStreamClass,
    CryptoProviderClass,
    EOLTranslationStreamClass,
    FileStreamClass,
    FilteredStreamClass,
    HashStreamClass,
    LineStreamClass,
    MemoryStreamClass,
    MultiStreamClass,
    ObjectVectorClass,
    ProgressStreamClass,
    SessionClass,
    FileSystemClass,
    BlockStreamClass,
    SelectStreamClass,
    // Crypto.
    CryptoAlg,
    CryptoAlgIterator,
    Hash,
    CryptoHashClass,
    ZipAVHashClass,
    // Codec.
    CompressStream,
    CompressStreamCopyFrom,
    CompressStreamClass,
    LZMACompressStreamClass,
    LZMAExtractStreamClass,
    PPMdCompressStreamClass,
    PPMdExtractStreamClass,
    WavPackExtractStreamClass,
    CmpscExtractStreamClass,
    TrailingGarbage,
    // Archive.
    ArchiveFolder,
    ArchiveFolderItem,
    ArchiveItem,
    ArchiveItemUpdate,
    ArchiveOptions,
    ArchiveRootFolder,
    CreateArchive,
    CreateArchiveFile,
    ArchiveFace18,
    DataLink,
    ExtractArchive,
    ExtractArchiveFile,
    ItemOptions,
    ProgressListener,
    SfxEngine,
    ZipArchiveItem,
    ZipExtractArchive,
    ArchiveItemSet,
    CompressFilter,
    CompressProfile,
    ArchiveLocator,
    SfxOptions,
    SHLink,
    ArchiveOptionsCD,
    ItemFilterListener2,
    ArchiveContext,
    CreateArchiveAltStream,
    ItemCollection,
    ArchiveOptions2,
    DataLink2,
    ArchiveOptions3,
    ProgressListener2,
    ProgressListenerQuiet,
    DataLinkEx,
    ArchiveContextClass,
    ArchiveFolderClass,
    ArchiveFolderItemClass,
    ArchiveIteratorClass,
    ArchiveOptionsClass,
    ArchiveRootFolderClass,
    ArchiveSortIteratorClass,
    BaseArchiveItemClass,
    CreateArchiveClass,
    CreateArchiveFileClass,
    DataLinkArchiveClass,
    DataLinkFileClass,
    DataLinkMonikerClass,
    DataLinkStreamClass,
    DelayArchiveClass,
    DelayArchiveItemClass,
    ExtractArchiveClass,
    ExtractArchiveFileClass,
    ItemOptionsClass,
    ZipExtractArchiveClass,
    ZipArchiveItemClass,
    VolumeSetClass,
    LinkNodeMapClass,
    LinkMapMapClass,
    ExtractArchiveItemStreamClass,
    // ZIP.
    ZipCentralEnd,
    CentralDirMethod,
    ZipCentralExtraData,
    ZipEvidenceRecord,
    ZipEvidenceRecordList,
    ZipFix,
    ZipSfxLibrary,
    ZipSfxEngine,
    PasswordCacheClass,
    ZipCreateArchiveClass,
    ZipLocalExtractArchiveClass,
    ZipFixClass,
    WinZipAesStreamClass,
    ZipSfxLibraryClass,
    ZipSfxEngineClass,
    ZipSfxOptionsClass,
    DataTransform,
    CryptoKeyClass,
    // Other formats.
    BZip2ArchiveItemClass,
    BZip2CreateArchiveClass,
    BZip2ExtractArchiveClass,
    GZipArchiveItemClass,
    GZipCreateArchiveClass,
    GZipExtractArchiveClass,
    TarArchiveItemClass,
    TarCreateArchiveClass,
    TarExtractArchiveClass,
    UUDecodeArchiveClass,
    UUEncodeArchiveClass,
    ArjExtractArchiveClass,
    BinHexDecodeStreamClass,
    ArjArchiveItemClass,
    LhaArchiveItemClass,
    CompressLZWExtractArchiveClass,
    LhaExtractArchiveClass,
    ArjExtractStreamClass,
    SuffixMultiStreamClass,
    RarExtractArchiveClass,
    RarArchiveItemClass,
    SevenZipArchiveItemClass,
    SevenZipExtractArchiveClass,
    // Certificates.
    Certificate,
    CertificateSearch,
    ZipTimestamp,
    SignatureList,
    // OpenPGP.
    PGPExtractArchive,
    PGPPacket,
    PGPArchiveItemClass,
    PGPExtractArchiveClass,
    PGPCreateArchiveClass,
    StreamWithHashClass,
    PGPCertClass,
    CertSearchClass,
    BaseCert,
    BaseCertStore,
    CertStoreUNIXDB,
    X509CertOpenSSLClass,
    CertStoreCollection,
    BaseCRL,
    OpenSSLCRL,
    // Options.
    ZipSfxOptions,
    SfxOptionData,
    LdapConnect,
    CertConfig,
    CertStore,
    CertStoreLocal,
    MailAttach,
    CompressProfileDataClass,
    CreateProfileDataClass,
    ExtractProfileDataClass,
    ItemFilterDataClass,
    VirusScanDataClass,
    SfxOptionDataClass,
    LdapConnectDataClass,
    CertConfigDataClass,
    CertStoreLocalDataClass,
    MailAttachDataClass,
    FtpConnectDataClass,
    MailConnectDataClass,
    MailAttach2,
    CLIWarnData,
    CommonOptionData,
    CLIOptionData,
    CLIOptionData2,
    OptionStringList,
    CommonOptionDataClass,
    CLIOptionDataClass,
    ViewOptionData,
    ViewOptionDataClass,
    GUIOptionData,
    GUIOptionDataClass,
    PolicyData,
    PolicyData2,
    PolicyData3,
    PolicyDataClass,
};

// The first number of kAll that an earlier entry already has, all ones when
// every number is distinct.
consteval unsigned int firstRepeated() {
    constexpr std::size_t count = sizeof(kAll) / sizeof(kAll[0]);
    for (std::size_t i = 1; i < count; ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (kAll[i] == kAll[j]) return kAll[i];
    return ~0u;
}
// Fails the build with the repeated number in its message ("Number = 45").
template <unsigned int Number>
consteval bool givenOnce() {
    static_assert(Number == ~0u, "an interface or class number stands twice in QzIid::kAll");
    return true;
}
static_assert(givenOnce<firstRepeated()>());

}  // namespace QzIid
