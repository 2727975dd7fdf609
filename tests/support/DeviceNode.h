#pragma once
// A stand-in for a host device: a node in a test's own directory with the
// same device numbers, so that a write or a rename a regression lets through
// replaces the stand-in, never the host's device.

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

// Makes at path a node of the device that device names ("/dev/zero"); false
// where this process may not (no root, or a file system mounted nodev).
inline bool makeDeviceNode(const std::string& device, const std::string& path)
{
    struct stat real;
    struct statvfs volume;
    if (stat(device.c_str(), &real) != 0 || statvfs(std::filesystem::path(path).parent_path().c_str(), &volume) != 0 ||
        (volume.f_flag & ST_NODEV) != 0) {
        return false;
    }
    return mknod(path.c_str(), real.st_mode, real.st_rdev) == 0;
}
