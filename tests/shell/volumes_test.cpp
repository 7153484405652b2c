// The volumes of the shell layer: what it reads of the mount table, sysfs and
// /dev/disk, and the catalog's Volume over them, on the fixture machine.

#include "platform/shell/volumes.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "cutl/encoding.h"
#include "platform/shell/linux/mount_table.h"
#include "platform/shell/portable.h"
#include "shell/model/volume.h"
#include "tests/shell/support/catalog_environment.h"
#include "tests/shell/support/machine.h"

namespace {

using namespace quillet::testing;
namespace ps = platform::shell;
using cutl::encoding::to_utf16;
using cutl::encoding::to_utf8;
using ozn::shell::model::Volume;

// Registered while statics are initialised, before the tests run. GoogleTest owns and deletes the
// object; the variable merely gives the call a place.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new CatalogEnvironment);

// The refused lines each break one rule: too few fields, no source after the type, no colon in the
// device number, a mount id that is no number, a relative mount point, no lone dash before the
// type.
TEST(MountTable, ParsesLinesWithOptionalFieldsAndEscapes) {
  ps::detail::mount_entry e;
  // The fields between the options and the dash vary in number, two here and none in the next
  // line, so the type has to be found from the dash. Escapes are octal: \040 is 32, a blank, and
  // \134 is 92, a backslash.
  ASSERT_TRUE(ps::detail::parse_mountinfo_line(
      "40 30 8:17 / /media/My\\040Card rw,nosuid shared:5 master:3 - vfat /dev/sdb1 rw,uid=1000", e));
  EXPECT_EQ(e.major, 8u);
  EXPECT_EQ(e.minor, 17u);
  EXPECT_EQ(e.root, "/");
  EXPECT_EQ(e.mount_point, "/media/My Card");
  EXPECT_EQ(e.fs_type, "vfat");
  EXPECT_EQ(e.source, "/dev/sdb1");
  ASSERT_TRUE(ps::detail::parse_mountinfo_line("1 0 0:5 /a\\134b /x rw - tmpfs none rw", e));
  EXPECT_EQ(e.root, "/a\\b");

  // Lines that are not mount lines.
  for (const char* line : {"", "garbage line", "40 30 8:17 / /m rw - vfat", "40 30 817 / /m rw - vfat /dev/x rw",
                           "x 30 8:17 / /m rw - vfat /dev/x rw", "40 30 8:17 / relative rw - vfat /dev/x rw",
                           "40 30 8:17 / /m rw shared:1 vfat /dev/x rw"})
    EXPECT_FALSE(ps::detail::parse_mountinfo_line(line, e)) << line;
}

TEST(MountTable, DecodesUdevNamesAndSerials) {
  EXPECT_EQ(ps::detail::decode_udev_name("My\\x20Stick"), "My Stick");
  // Udev escapes are hexadecimal, unlike those of the mount table. One without two hex digits,
  // whether malformed or cut off at the end, stays as it is.
  EXPECT_EQ(ps::detail::decode_udev_name("a\\x2fb\\xZZ\\x"), "a/b\\xZZ\\x");
  // Dashes are dropped before the digits are read. A character that is no hex digit makes the
  // whole serial 0, the same as no UUID.
  struct Case {
    const char* uuid;
    std::uint32_t serial;
  } cases[] = {
      {"1234-ABCD", 0x1234ABCD},                             // FAT
      {"0123456789ABCDEF", 0x89ABCDEF},                      // NTFS: the low 32 bits
      {"0f3e6a4e-4f5b-4a8e-9b1c-2d7a5e6f8a9b", 0x0f3e6a4e},  // a 128-bit UUID: its first 32 bits
      {"", 0},
      {"12G4-0000", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ps::detail::serial_from_uuid(c.uuid), c.serial) << c.uuid;
}

TEST(DeviceNames, AreCleanedToOneSegment) {
  // The literal is split after \x01 because the d would otherwise be read as part of the escape.
  // In the broken UTF-8, C3 becomes the replacement character and the bracket after it survives.
  // The limit is 255 bytes: 254 plus a two-byte letter is 256, so the letter goes entirely.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Galaxy S10", "Galaxy S10"},
      {"  padded  ", "padded"},
      {"a/b\\c\x01"
       "d",
       "a_b_c_d"},
      {"bad \xC3\x28 utf", "bad \xEF\xBF\xBD( utf"},
      {"", "_"},
      {"..", "_"},
      {".", "_"},
      {std::string(300, 'x'), std::string(255, 'x')},
      {std::string(254, 'x') + "\xC3\xA9", std::string(254, 'x')},  // never half a character
  };
  for (const auto& c : cases) EXPECT_EQ(ps::clean_device_name(c.in), c.out) << c.in;
}

// One machine serves all tests of the suite, so they must leave it as they found it; the tests
// that pull a drive build their own.
class VolumesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { machine_ = new Machine(); }
  // Deleted here and not at exit, so that its destructor clears the roots before a later test's
  // machine sets them.
  static void TearDownTestSuite() {
    delete machine_;
    machine_ = nullptr;
  }
  static Machine* machine_;
};
Machine* VolumesTest::machine_ = nullptr;

TEST_F(VolumesTest, DriveTypesComeFromFileSystemAndBus) {
  const auto& m = *machine_;
  // The bind mount has the same device as the fixed disk and differs in its root field, /home
  // instead of /. The last path has no line in the table at all.
  struct Case {
    std::string mountPoint;
    std::uint32_t type;
  } cases[] = {
      {m.disk(), ps::DRIVE_FIXED},
      {m.card(), ps::DRIVE_REMOVABLE},              // removable in sysfs
      {m.stick(), ps::DRIVE_REMOVABLE},             // says fixed, but sits on USB
      {m.root() + "/tmp", ps::DRIVE_RAMDISK},       // tmpfs
      {m.root() + "/bind", ps::DRIVE_NO_ROOT_DIR},  // a bind mount of a sub-folder is no volume
      {m.root() + "/nothing", ps::DRIVE_NO_ROOT_DIR},
  };
  for (const auto& c : cases) EXPECT_EQ(ps::get_drive_type(c.mountPoint), c.type) << c.mountPoint;
}

// Follows the chain a caller would: from mount point to volume name, and from that name to paths,
// device and information.
TEST_F(VolumesTest, VolumeNamesPathsDevicesAndInformation) {
  std::string name;
  ASSERT_TRUE(ps::get_volume_name_for_volume_mount_point(machine_->card() + "/", name));
  EXPECT_EQ(name, "\\\\?\\Volume{1234-ABCD}\\");
  std::vector<std::string> paths;
  ASSERT_TRUE(ps::get_volume_path_names_for_volume_name(name, paths));
  // Both mounts of the card, in the order of the table, each with a slash added.
  EXPECT_EQ(paths, (std::vector<std::string>{machine_->card() + "/", machine_->root() + "/media/CARD2/"}));
  std::vector<std::string> devices;
  ASSERT_TRUE(ps::query_dos_device("Volume{1234-ABCD}", devices));
  EXPECT_EQ(devices, std::vector<std::string>{"/dev/sdb1"});
  std::string label, fileSystem;
  platform::DWORD serial = 0;
  ASSERT_TRUE(ps::get_volume_information(name, label, serial, fileSystem));
  EXPECT_EQ(label, "CARD");
  EXPECT_EQ(serial, 0x1234ABCDu);
  EXPECT_EQ(fileSystem, "vfat");

  // A folder that is no mount point, and a path where nothing is.
  EXPECT_FALSE(ps::get_volume_name_for_volume_mount_point(machine_->card() + "/DCIM", name));
  EXPECT_EQ(platform::last_error(), ps::ERROR_NOT_A_REPARSE_POINT);
  EXPECT_FALSE(ps::get_volume_name_for_volume_mount_point(machine_->root() + "/nothing", name));
  EXPECT_EQ(platform::last_error(), platform::ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(ps::get_volume_path_names_for_volume_name("C:\\", paths));
  EXPECT_EQ(platform::last_error(), platform::ERROR_INVALID_NAME);
}

// The lookup settles the name alone; the other fields are filled by load, hence loaded is false in
// between.
TEST_F(VolumesTest, VolumeModelLoadsWhatTheSystemSays) {
  auto [hr, volume] = Volume::fromPath(to_utf16(machine_->stick()));
  ASSERT_EQ(hr, platform::S_OK);
  EXPECT_EQ(volume->path, u"\\\\?\\Volume{5E6F-7A8B}\\");
  EXPECT_EQ(volume->editingPath, volume->path);
  EXPECT_FALSE(volume->loaded);
  ASSERT_TRUE(volume->load());
  EXPECT_TRUE(volume->loaded);
  EXPECT_TRUE(volume->available);
  EXPECT_EQ(volume->driveType, Volume::Removable);
  // The volume's label serves as all three names.
  EXPECT_EQ(volume->displayName, u"My Stick");
  EXPECT_EQ(volume->title, u"My Stick");
  EXPECT_EQ(volume->fileName, u"My Stick");
  EXPECT_EQ(volume->fileSystem, u"exfat");
  // The serial is decimal text, although it comes from the hexadecimal UUID.
  EXPECT_EQ(volume->serialNumber, u"1584364171");  // 0x5E6F7A8B
  EXPECT_EQ(volume->deviceName, u"/dev/sdc1");
  EXPECT_EQ(volume->relativeName, u"/dev/sdc1");
  EXPECT_EQ(volume->mountPaths, std::vector<std::u16string>{to_utf16(machine_->stick() + "/")});

  auto disk = Volume::fromPath(to_utf16(machine_->disk())).second;
  // The pointer is tested first, so a failed lookup fails the test instead of crashing it.
  ASSERT_TRUE(disk && disk->load());
  EXPECT_EQ(disk->driveType, Volume::Fixed);
  EXPECT_EQ(disk->displayName, u"");  // no label

  // Failures of the lookup are the system's errors as HRESULTs.
  EXPECT_EQ(Volume::fromPath(u"").first, platform::E_INVALIDARG);
  EXPECT_EQ(Volume::fromPath(to_utf16(machine_->card() + "/DCIM")).first,
            platform::hresult_from_win32(ps::ERROR_NOT_A_REPARSE_POINT));
  EXPECT_EQ(Volume::fromPath(to_utf16(machine_->root() + "/nothing")).first,
            platform::hresult_from_win32(platform::ERROR_FILE_NOT_FOUND));
  // Made without a lookup, so it has no volume name to load from.
  Volume unnamed;
  EXPECT_FALSE(unnamed.load());
}

TEST(PulledDrive, VolumeStillLoadsWithoutInformation) {
  Machine machine;
  // Looked up while the card is still mounted, since afterwards no mount point would lead to it.
  auto volume = Volume::fromPath(to_utf16(machine.card())).second;
  ASSERT_TRUE(volume);
  machine.unmount(machine.card());
  machine.unmount(machine.root() + "/media/CARD2");
  // All three steps are needed: the card is mounted twice, and its UUID link alone would still
  // count as a medium, as the next test shows.
  std::filesystem::remove(machine.root() + "/dev/disk/by-uuid/1234-ABCD");
  ASSERT_TRUE(volume->load());
  EXPECT_FALSE(volume->available);
  EXPECT_EQ(volume->displayName, u"");
  EXPECT_TRUE(volume->mountPaths.empty());
}

// Differs from the test above in keeping the UUID link, and the result changes from no paths to a
// list holding one empty path. Code that merely asks whether the list is empty would take this
// volume for mounted.
TEST(PulledDrive, MountedVolumeWithoutMountPointHasOneEmptyPath) {
  Machine machine;
  auto volume = Volume::fromPath(to_utf16(machine.card())).second;
  ASSERT_TRUE(volume);
  machine.unmount(machine.card());
  machine.unmount(machine.root() + "/media/CARD2");
  // The medium is still in (its UUID link is there) but mounted nowhere.
  ASSERT_TRUE(volume->load());
  EXPECT_EQ(volume->mountPaths, std::vector<std::u16string>{u""});
  EXPECT_FALSE(volume->available);
}

}  // namespace
