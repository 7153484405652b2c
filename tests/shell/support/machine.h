#pragma once
// A fixture machine for the catalog's suites, in a temporary folder: a mount table,
// sysfs links and /dev/disk names describing a fixed disk (ext4, /dev/sda1), a
// removable memory card (vfat on USB, /dev/sdb1, label CARD, mounted twice) with
// DCIM folders, a USB stick that calls itself fixed (exfat, /dev/sdc1, label
// "My Stick", mounted at "media/My Stick"), a tmpfs and a bind mount; and a phone
// (a FolderPhones backend) with two storages. The shell layer reads it while
// the object lives (set_system_roots); pictures are one-colour JPEGs and PNGs with
// Exif dates and file times set by exiftool and touch, the time zone being UTC.
// The icon themes are those under share() (none unless a suite adds icons), so
// that the machine's own themes do not show.

#include <memory>
#include <string>

#include "tests/shell/support/folder_phone.h"
#include "tests/support/child_process.h"

namespace quillet::testing {

class Machine {
 public:
  Machine();
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  std::string root() const { return folder_.path(); }
  std::string disk() const { return root() + "/disk"; }
  std::string card() const { return root() + "/media/CARD"; }
  std::string stick() const { return root() + "/media/My Stick"; }
  std::string phones() const { return root() + "/phones"; }
  std::string phone() const { return phones() + "/SERIAL123"; }
  const std::shared_ptr<FolderPhones>& backend() const { return phones_; }
  // The data folder of the machine's icon themes.
  std::string share() const { return root() + "/share"; }
  // A one-colour square picture of `edge` pixels for the icon name (as
  // "drive-removable-media") in the hicolor theme.
  void addDriveIcon(const std::string& name, int edge, const std::string& colour);

  // Takes a mount out of the table (the drive was pulled out) and removes its folder.
  void unmount(const std::string& mountPoint);
  // Plugs in one more drive: a disk of its own (on USB when removable, else on SATA)
  // with one ext4 partition, mounted at the folder (made empty).
  void mount(const std::string& mountPoint, bool removable);

 private:
  TempFolder folder_;
  std::shared_ptr<FolderPhones> phones_;
  int drives_ = 0;  // added by mount
};

// A machine with no drives and one phone (key PHONE1, friendly name "Phone"),
// whose storages and pictures a suite makes under phone(); for scans of many
// pictures without the drives' fixtures.
class PhonesOnly {
 public:
  PhonesOnly();
  ~PhonesOnly();
  PhonesOnly(const PhonesOnly&) = delete;
  PhonesOnly& operator=(const PhonesOnly&) = delete;

  std::string root() const { return folder_.path(); }
  std::string phone() const { return root() + "/phones/PHONE1"; }

 private:
  TempFolder folder_;
};

// Runs a shell command and fails the test when it fails.
void runTool(const std::string& command);
// A one-colour picture ("#rrggbb") made with ImageMagick, optionally with an Exif
// DateTimeOriginal ("2019:03:12 12:34:56") and a file time ("2021-05-06 07:08:09"):
// a copy of the one the build tree keeps, made by the first test that asks for it.
void makePicture(const std::string& path, int width, int height, const std::string& colour,
                 const std::string& taken = {}, const std::string& modified = {});
// Sets a file's modification time ("2019-03-12 12:34:56", UTC).
void setModified(const std::string& path, const std::string& modified);
// A copy of a file with that modification time, its folders made.
void copyDated(const std::string& from, const std::string& to, const std::string& modified);
// Makes every letter folder of a file cache a link to `target`, as someone else may
// plant them; the second takes them away again.
void plantLetterLinks(const std::string& cache, const std::string& target);
void removeLetterLinks(const std::string& cache);

}  // namespace quillet::testing
