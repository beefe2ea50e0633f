/*
 * Plain compile-time numbers that extend the QzIid namespace, which other headers fill as well;
 * the values within this list are all different, and a new one must stay so wherever one lookup
 * has to tell them apart.
 */
#pragma once
// Interface and class numbers of the option records.
// 47, the self-extractor options, is the archive layer's.
namespace QzIid {
constexpr unsigned int ZipSfxOptions = 48;
constexpr unsigned int SfxOptionData = 2010;
constexpr unsigned int LdapConnect = 2012;
constexpr unsigned int CertConfig = 2013;
constexpr unsigned int CertStore = 2015;
constexpr unsigned int CertStoreLocal = 2016;
constexpr unsigned int MailAttach = 2017;
// Stands out of numeric order: 2014 lies between CertConfig and CertStore, so look through the
// whole list before taking a number that seems free.
constexpr unsigned int CLIWarnData = 2014;
constexpr unsigned int CommonOptionData = 2024;
constexpr unsigned int CLIOptionData = 2025;
constexpr unsigned int CLIOptionData2 = 2027;
constexpr unsigned int OptionStringList = 2028;
constexpr unsigned int CommonOptionDataClass = 2100;
constexpr unsigned int CompressProfileDataClass = 2101;
constexpr unsigned int CreateProfileDataClass = 2102;
constexpr unsigned int ExtractProfileDataClass = 2104;
constexpr unsigned int ItemFilterDataClass = 2105;
constexpr unsigned int CLIOptionDataClass = 2107;
constexpr unsigned int VirusScanDataClass = 2110;
constexpr unsigned int SfxOptionDataClass = 2112;
constexpr unsigned int LdapConnectDataClass = 2113;
constexpr unsigned int CertConfigDataClass = 2114;
constexpr unsigned int CertStoreLocalDataClass = 2115;
constexpr unsigned int MailAttachDataClass = 2116;
constexpr unsigned int FtpConnectDataClass = 2118;
constexpr unsigned int MailConnectDataClass = 2119;
// Separate from MailAttach, which is 2017; the two numbers are not interchangeable.
constexpr unsigned int MailAttach2 = 2122;
}  // namespace QzIid
