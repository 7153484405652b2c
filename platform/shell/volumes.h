#pragma once
// Volume management of the shell layer: the machine's mounted volumes, by name.
//
// A volume is a mounted file system of a block device or a network share, found in
// the mount table (bind mounts of a sub-folder and repeated mounts of one device are
// the same volume). Its name is "\\?\Volume{ID}\", ID being the file system's UUID
// (else "dev-MAJOR-MINOR"), so it stays the same while the medium is in; its device
// name (query_dos_device of "Volume{ID}") is the mount source, /dev/sdb1. The drive
// type comes from the file-system type and the disk: removable when sysfs says
// so or the disk sits on an MMC bus (a memory card), a CD-ROM for optical file
// systems and sr devices, remote for network file systems, a RAM disk for tmpfs and
// ramfs, fixed for the other block devices. Labels and serial numbers come from
// /dev/disk/by-label and by-uuid; the serial is 32 bits of the UUID: a FAT or exFAT "XXXX-XXXX" and an NTFS 64-bit id
// give their low 32 bits, other UUIDs their first 8 hex digits.
//
// The roots read are those of platform::shell::set_system_roots. Every call reads
// them afresh, so a drive pulled out stops answering (ERROR_NOT_READY) at once.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/error.h"

namespace platform::shell {

inline constexpr DWORD ERROR_NOT_A_REPARSE_POINT = 4390;

// GetDriveType answers.
inline constexpr std::uint32_t DRIVE_UNKNOWN = 0;
inline constexpr std::uint32_t DRIVE_NO_ROOT_DIR = 1;
inline constexpr std::uint32_t DRIVE_REMOVABLE = 2;
inline constexpr std::uint32_t DRIVE_FIXED = 3;
inline constexpr std::uint32_t DRIVE_REMOTE = 4;
inline constexpr std::uint32_t DRIVE_CDROM = 5;
inline constexpr std::uint32_t DRIVE_RAMDISK = 6;

// GetVolumeNameForVolumeMountPoint: the volume mounted at the path (one trailing
// '/' or '\' allowed). ERROR_FILE_NOT_FOUND when nothing is there,
// ERROR_NOT_A_REPARSE_POINT when the path is no volume's mount point.
bool get_volume_name_for_volume_mount_point(const std::string& mount_point, std::string& volume_name);
// GetDriveType of a volume name or a mount point; DRIVE_NO_ROOT_DIR for neither.
std::uint32_t get_drive_type(const std::string& root);
// GetVolumePathNamesForVolumeName: the volume's mount points, each ending in '/'
// (empty when it is not mounted any more). ERROR_INVALID_NAME for a text that is no
// volume name, ERROR_FILE_NOT_FOUND for a volume that is gone.
bool get_volume_path_names_for_volume_name(const std::string& volume_name, std::vector<std::string>& paths);
// QueryDosDevice of "Volume{ID}": the device's path.
bool query_dos_device(const std::string& device_name, std::vector<std::string>& targets);
// GetVolumeInformation of a volume name or a mount point: the label (empty when it
// has none), the serial number and the file-system type. ERROR_NOT_READY when the
// volume is not mounted.
bool get_volume_information(const std::string& root, std::string& label, DWORD& serial, std::string& file_system);

}  // namespace platform::shell
