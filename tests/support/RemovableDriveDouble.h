#pragma once
// A file system that reports one folder as a removable drive with a volume
// label and a free-space figure of the test's choosing; everything else goes
// to the process's file system. Linux reports no folder as removable and has
// no labels the ZIP volume sets could read, so the removable-disk road is
// tested through this double (set with qzSetZipVolumeFileSystem).
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/fs/FileSystem.h"
#include "foundation/fs/QzFileSystem.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/object/QzString.h"

namespace testsupport {

class RemovableDriveDouble final : public QzImplements<QzFileSystem2> {
  public:
    // drive: the folder (with its trailing "/") that is the removable disk.
    explicit RemovableDriveDouble(std::wstring drive) : drive(std::move(drive)) {}

    std::wstring drive;
    std::wstring label;  // the label of the disk in the drive
    uint64_t freeBytes = 1u << 30;
    bool freeKnown = true;
    std::vector<std::wstring> labelsSet;  // every setVolumeLabel, in order

    void* getInterface(unsigned int) override { return nullptr; }
    bool onDrive(wchar_t const* path) const {
        return path && std::wstring(path).rfind(drive, 0) == 0;
    }

    unsigned int getDriveType(wchar_t const* path) override {
        if (!path) throw QzException(QzErr::InvalidArgument);
        return onDrive(path) ? Qz_DRIVE_REMOVABLE : Qz_DRIVE_FIXED;
    }
    void getVolumeLabel(QzString& out, wchar_t const* path) override {
        if (!path) throw QzException(QzErr::InvalidArgument);
        if (!onDrive(path)) throw QzException(QzErr::NotSupported);
        out = QzString(label.c_str());
    }
    void setVolumeLabel(wchar_t const* path, wchar_t const* text) override {
        if (!path || !text) throw QzException(QzErr::InvalidArgument);
        if (!onDrive(path)) throw QzException(QzErr::NotSupported);
        label = text;
        labelsSet.push_back(text);
    }
    bool getFreeSpace(wchar_t const* path, uint64_t& bytes) override {
        if (!onDrive(path)) return real().getFreeSpace(path, bytes);
        bytes = freeBytes;
        return freeKnown;
    }

    bool isUnicodeAPI() override { return real().isUnicodeAPI(); }
    bool isFolder(wchar_t const* path) override { return real().isFolder(path); }
    bool createFolder(wchar_t const* path, QzStat const* stat) override {
        return real().createFolder(path, stat);
    }
    bool deleteFile(wchar_t const* path) override { return real().deleteFile(path); }
    bool deleteFolder(wchar_t const* path, bool recursive) override {
        return real().deleteFolder(path, recursive);
    }
    void getFullPath(QzString& out, wchar_t const* path) override { real().getFullPath(out, path); }
    QzString& getShortPath(QzString& out, wchar_t const* path) override {
        return real().getShortPath(out, path);
    }
    bool getFileAttributes(unsigned int& attributes, wchar_t const* path) override {
        return real().getFileAttributes(attributes, path);
    }
    void setFileAttributes(wchar_t const* path, unsigned int mode, unsigned int flags) override {
        real().setFileAttributes(path, mode, flags);
    }
    bool getFileStat(QzStat& stat, wchar_t const* path, QzStat* linkStat) override {
        return real().getFileStat(stat, path, linkStat);
    }
    void setFileStat(wchar_t const* path, QzStat const& stat, unsigned int flags) override {
        real().setFileStat(path, stat, flags);
    }
    bool getUserDirectory(QzString& out, unsigned int flags) override {
        return real().getUserDirectory(out, flags);
    }
    QzString& getTempPath(QzString& out) override { return real().getTempPath(out); }
    QzString& getTempName(QzString& out, wchar_t const* folder) override {
        return real().getTempName(out, folder);
    }
    unsigned int getTempFile(FILE** file, QzString& name, wchar_t const* folder,
                             unsigned int flags) override {
        return real().getTempFile(file, name, folder, flags);
    }
    QzString& getCurrentFolder(QzString& out) override { return real().getCurrentFolder(out); }
    bool moveFile(wchar_t const* from, wchar_t const* to) override {
        return real().moveFile(from, to);
    }
    QzString& createTempFolder(QzString& out, wchar_t const* folder) override {
        return real().createTempFolder(out, folder);
    }

  private:
    static FileSystem& real() {
        if (!g_pFileSystem) throw QzException(QzErr::MissingObject);
        return *g_pFileSystem;
    }
};

}  // namespace testsupport
