#pragma once
// Interface and class numbers of the archive layer, in the system's one
// number space (the foundation's are in foundation/QzObjBase.h). Every
// archive interface and class takes its number from here, so that no number
// is defined twice.
namespace QzIid {
// Interfaces.
constexpr unsigned int ArchiveFolder = 1;
constexpr unsigned int ArchiveFolderItem = 2;
constexpr unsigned int ArchiveItem = 3;
constexpr unsigned int ArchiveItemUpdate = 4;
constexpr unsigned int ArchiveOptions = 5;
constexpr unsigned int ArchiveRootFolder = 6;
constexpr unsigned int CreateArchive = 10;
constexpr unsigned int CreateArchiveFile = 11;
constexpr unsigned int DataLink = 19;
constexpr unsigned int ExtractArchive = 20;
constexpr unsigned int ExtractArchiveFile = 21;
constexpr unsigned int ItemOptions = 25;
constexpr unsigned int ArchiveItemSet = 37;
constexpr unsigned int CompressFilter = 38;
constexpr unsigned int CompressProfile = 40;
constexpr unsigned int ZipArchiveItem = 33;
constexpr unsigned int ZipExtractArchive = 34;
constexpr unsigned int SHLink = 51;
constexpr unsigned int CreateArchiveAltStream = 63;
constexpr unsigned int ItemCollection = 64;
constexpr unsigned int DataLink2 = 71;
// Classes.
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
constexpr unsigned int LinkNodeMapClass = 188;
constexpr unsigned int LinkMapMapClass = 189;
constexpr unsigned int ZipMultiStreamClass = 169;
constexpr unsigned int ExtractArchiveItemStreamClass = 202;
// The data links' refinement with processLinkEx through the writer base.
constexpr unsigned int DataLinkEx = 217;
}  // namespace QzIid
