/*
 * Lays out in a temporary folder the mount table, sysfs tree, /dev/disk links and phone folders
 * that stand for a machine, then hands their paths to the shell layer through set_system_roots.
 * The constructors write the files first and install the roots last; the destructors put back
 * roots with nothing attached while the folder still exists. Those roots belong to the whole
 * process, so a second machine alive at once would take over from the first. Machine::mount and
 * Machine::unmount later edit the same mount table file. Pictures are made once in the build tree
 * and copied from there.
 */
#include "tests/shell/support/machine.h"

#include <boost/date_time/posix_time/time_parsers.hpp>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/shell/shell.h"

namespace quillet::testing {

namespace fs = std::filesystem;

namespace {

// Wraps text as one shell word. A quote inside closes the word, adds an escaped quote and opens it
// again, so it's becomes 'it'\''s'; blanks and # need nothing more.
std::string quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Replaces whatever the file held, which unmount relies on to shorten the mount table.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The target is stored as given and need not exist: a relative one is resolved from the link's own
// folder, and the /dev/disk links below point at nodes such as dev/sdb1 that are not made. Throws
// when something is already at the path.
void link(const fs::path& at, const std::string& target) {
  fs::create_directories(at.parent_path());
  fs::create_symlink(target, at);
}

// A block device in sysfs: /sys/dev/block/M:m -> devices/<bus path>/block/<disk>/<part>.
void blockDevice(const fs::path& sys, const std::string& numbers, const std::string& busPath, const std::string& disk,
                 const std::string& partition, bool removable) {
  // The removable flag belongs to the disk, while the partition number and uevent belong to the
  // partition below it.
  const fs::path diskFolder = sys / "devices" / busPath / "block" / disk;
  write(diskFolder / "removable", removable ? "1\n" : "0\n");
  write(diskFolder / partition / "partition", "1\n");
  write(diskFolder / partition / "uevent", "MAJOR=8\nDEVNAME=" + partition + "\nDEVTYPE=partition\n");
  // The two steps up lead from sys/dev/block back to sys. The bus path is part of the link's text,
  // so a reader that follows it can see a USB port even where the flag says fixed.
  link(sys / "dev" / "block" / numbers, "../../devices/" + busPath + "/block/" + disk + "/" + partition);
}

// Escapes blanks alone, so "My Stick" becomes My\040Stick. A mount point holding a tab, newline or
// backslash would not be written as the kernel writes it.
std::string escapeMount(const std::string& path) {
  std::string out;
  for (char c : path) out += c == ' ' ? std::string("\\040") : std::string(1, c);
  return out;
}

// The roots of a machine that is gone: nothing attached.
void forgetRoots() {
  platform::shell::system_roots none;
  none.devices = std::make_shared<FolderPhones>(std::string());
  platform::shell::set_system_roots(none);
}

}  // namespace

// A fatal assertion leaves this function but not its caller, which runs on; callers that depend on
// the result must check for it, as madePicture does. The redirection is appended to the text, so
// it covers the last command of a compound one.
void runTool(const std::string& command) {
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  ASSERT_EQ(status, 0) << command;
}

namespace {

// The picture of this size, colour and date in the build tree's pictures, made with
// ImageMagick and exiftool the first time any test asks for it; empty when it cannot
// be made. It is made under a name of this process and then moved into place, so
// that processes asking at once never see half a picture.
std::string madePicture(bool png, int width, int height, const std::string& colour, const std::string& taken) {
  // Everything that decides the picture's bytes is in the key; the file time is not, being set on
  // the copy. For a 64x48 red picture with a date the name is 64x48-_ff0000-2019_03_12_12_34_56.
  std::string key = std::to_string(width) + "x" + std::to_string(height) + "-" + colour + "-" + taken;
  for (char& c : key)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') c = '_';
  const std::string extension = png ? ".png" : ".jpg";
  const std::string picture = std::string(QUILLET_TEST_PICTURES) + "/" + key + extension;
  // A kept picture is taken as it is, so a change to the commands below shows only after the old
  // pictures are deleted.
  if (fs::exists(picture)) return picture;
  fs::create_directories(QUILLET_TEST_PICTURES);
  // In the same folder as the final name, so that the rename stays within one file system and
  // replaces in one step.
  const std::string part =
      std::string(QUILLET_TEST_PICTURES) + "/" + key + "." + std::to_string(::getpid()) + extension;
  runTool("convert-im6.q16 -size " + std::to_string(width) + "x" + std::to_string(height) + " " +
          quote("xc:" + colour) + " -quality 95 " + quote((png ? "PNG:" : "JPG:") + part));
  if (!taken.empty())
    runTool("exiftool -q -overwrite_original " + quote("-DateTimeOriginal=" + taken) + " " + quote(part));
  std::error_code failed;
  // The comma runs the rename and then tests its error code. After a fatal failure, even one from
  // earlier in the same test, the rename is skipped and the partial file removed; removing one
  // that was never made is no error.
  if (::testing::Test::HasFatalFailure() || (fs::rename(part, picture, failed), failed)) {
    fs::remove(part, failed);
    return {};
  }
  return picture;
}

}  // namespace

void makePicture(const std::string& path, int width, int height, const std::string& colour, const std::string& taken,
                 const std::string& modified) {
  fs::create_directories(fs::path(path).parent_path());
  // Any other ending, .JPG included, gives a JPEG.
  const bool png = fs::path(path).extension() == ".png" || fs::path(path).extension() == ".PNG";
  const std::string picture = madePicture(png, width, height, colour, taken);
  ASSERT_FALSE(picture.empty()) << "no picture for " << path;
  // The time is set after the copy, since writing the file would change it again.
  fs::copy_file(picture, path, fs::copy_options::overwrite_existing);
  if (!modified.empty()) setModified(path, modified);
}

// The backend's root comes from folder_, which must therefore stay declared before phones_. It is
// just a path here; the phone's folders are made further down.
Machine::Machine() : phones_(std::make_shared<FolderPhones>(folder_.path() + "/phones")) {
  const fs::path r = root();
  const fs::path sys = r / "sys";
  // The numbers are the key between sysfs and the third field of the mount table, and must agree
  // in both. Disks are 16 minors apart: 8:1, 8:17, 8:33.
  blockDevice(sys, "8:1", "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0", "sda", "sda1", false);
  blockDevice(sys, "8:17", "pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host6/target6:0:0/6:0:0:0", "sdb", "sdb1", true);
  blockDevice(sys, "8:33", "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host7/target7:0:0/7:0:0:0", "sdc", "sdc1", false);
  link(r / "dev/disk/by-uuid/0f3e6a4e-4f5b-4a8e-9b1c-2d7a5e6f8a9b", "../../sda1");
  link(r / "dev/disk/by-uuid/1234-ABCD", "../../sdb1");
  link(r / "dev/disk/by-uuid/5E6F-7A8B", "../../sdc1");
  link(r / "dev/disk/by-label/CARD", "../../sdb1");
  // The name holds the four characters \x20, as udev writes a blank. The fixed disk gets no label
  // link, which the volume tests count on.
  link(r / "dev/disk/by-label/My\\x20Stick", "../../sdc1");

  // Root /home instead of / marks the bind mount, 8:17 appears twice for the card's two mount
  // points, and the last line is one that no parser should accept.
  std::ostringstream table;
  table << "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
        << "30 1 8:1 / " << escapeMount(disk()) << " rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        << "31 30 0:45 / " << escapeMount(root() + "/tmp") << " rw - tmpfs tmpfs rw,size=1024k\n"
        << "32 30 8:1 /home " << escapeMount(root() + "/bind") << " rw - ext4 /dev/sda1 rw\n"
        << "40 30 8:17 / " << escapeMount(card()) << " rw,nosuid shared:5 master:3 - vfat /dev/sdb1 rw,uid=1000\n"
        << "41 30 8:33 / " << escapeMount(stick()) << " rw - exfat /dev/sdc1 rw\n"
        << "42 30 8:17 / " << escapeMount(root() + "/media/CARD2") << " rw - vfat /dev/sdb1 rw\n"
        << "garbage line\n";
  write(r / "mountinfo", table.str());
  for (const auto& folder : {disk(), card(), stick(), root() + "/tmp", root() + "/bind", root() + "/media/CARD2"})
    fs::create_directories(folder);

  // The fixed disk.
  write(disk() + "/Documents/report.pdf", "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<<>>\nendobj\ntrailer\n<<>>\n%%EOF\n");
  // The length is given because the bytes end in a zero; as a plain C string the text would stop
  // after three.
  write(disk() + "/Documents/archive.tar.gz", std::string("\x1F\x8B\x08\x00", 4) + "not really");
  write(disk() + "/.hidden.txt", "hidden");
  makePicture(disk() + "/Pictures/beach.png", 80, 60, "#0000ff", {}, "2021-05-06 07:08:09");
  // The memory card.
  makePicture(card() + "/DCIM/100CANON/IMG_0001.JPG", 64, 48, "#ff0000", "2019:03:12 12:34:56", "2020-01-01 00:00:00");
  // The Exif date and the file time differ, so a test can tell which of the two was used.
  makePicture(card() + "/DCIM/100CANON/IMG_0002.JPG", 64, 48, "#00ff00", "1998:07:01 10:00:00", "2019-08-09 10:11:12");
  write(card() + "/DCIM/100CANON/notes.txt", "notes");
  write(card() + "/Scan.PDF", "%PDF-1.4\n%%EOF\n");
  // A folder and a pipe with the endings of a document and a picture, for code that judges by the
  // name alone.
  fs::create_directories(card() + "/x.pdf");
  runTool("mkfifo " + quote(card() + "/DCIM/100CANON/fifo.jpg"));
  makePicture(stick() + "/photo.jpg", 32, 32, "#ffffff");
  // The phone.
  write(phone() + "/.name", "Galaxy Phone\n");
  const std::string camera = phone() + "/Internal storage/DCIM/Camera";
  makePicture(camera + "/IMG_20190312_123456.jpg", 400, 300, "#ffff00", {}, "2019-03-12 12:34:56");
  // Magenta against the yellow original, so the colour shows whether the thumbnail or the content
  // was read. The next picture has no thumbnail.
  makePicture(camera + "/.thumbs/IMG_20190312_123456.jpg", 160, 120, "#ff00ff");
  makePicture(camera + "/IMG_20190313_090000.jpg", 400, 300, "#00ffff", {}, "2019-03-13 09:00:00");
  write(camera + "/bad.jpg.broken", "unreadable");
  write(phone() + "/Internal storage/Download/leaflet.pdf", "%PDF-1.4\n%%EOF\n");
  makePicture(phone() + "/SD card/Pictures/x.png", 20, 20, "#808080", {}, "2018-12-24 18:00:00");

  platform::shell::system_roots roots;
  roots.mountinfo = root() + "/mountinfo";
  roots.sysfs = sys.string();
  roots.dev_disk = root() + "/dev/disk";
  roots.home = root() + "/home";
  roots.config_home = root() + "/home/.config";
  roots.devices = phones_;
  roots.data_dirs = {share()};
  // The pictures folder exists under its translated name; the music folder named beside it does
  // not.
  fs::create_directories(root() + "/home/Bilder");
  write(root() + "/home/.config/user-dirs.dirs",
        "# user folders\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\nXDG_MUSIC_DIR=\"/nowhere/music\"\n");
  platform::shell::set_system_roots(roots);
}

// Runs before the members are destroyed, so the roots let go of the folder and the phones first.
Machine::~Machine() { forgetRoots(); }

// An edge of 48 goes to icons/hicolor/48x48/devices, the picture being exactly that size.
void Machine::addDriveIcon(const std::string& name, int edge, const std::string& colour) {
  const std::string size = std::to_string(edge) + "x" + std::to_string(edge);
  makePicture(share() + "/icons/hicolor/" + size + "/devices/" + name + ".png", edge, edge, colour);
}

// The sysfs and /dev/disk paths are named but not made, and the one mount is /proc, which leaves
// no drive to find.
PhonesOnly::PhonesOnly() {
  write(root() + "/mountinfo", "22 1 0:21 / /proc rw,nosuid - proc proc rw\n");
  write(phone() + "/.name", "Phone\n");
  platform::shell::system_roots roots;
  roots.mountinfo = root() + "/mountinfo";
  roots.sysfs = root() + "/sys";
  roots.dev_disk = root() + "/dev/disk";
  roots.home = root() + "/home";
  roots.config_home = root() + "/home/.config";
  roots.devices = std::make_shared<FolderPhones>(root() + "/phones");
  roots.data_dirs = {root() + "/share"};
  platform::shell::set_system_roots(roots);
}

PhonesOnly::~PhonesOnly() { forgetRoots(); }

void copyDated(const std::string& from, const std::string& to, const std::string& modified) {
  fs::create_directories(fs::path(to).parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  setModified(to, modified);
}

// The cache folder must exist and hold none of a to z yet, or the link cannot be made and this
// throws.
void plantLetterLinks(const std::string& cache, const std::string& target) {
  for (char letter = 'a'; letter <= 'z'; ++letter) fs::create_directory_symlink(target, cache + "/" + letter);
}

// Removes the links themselves and leaves their target alone; a letter without a link is passed
// over.
void removeLetterLinks(const std::string& cache) {
  for (char letter = 'a'; letter <= 'z'; ++letter) fs::remove(cache + "/" + letter);
}

// Takes the date with hyphens, not the colons of Exif. "2019-03-12 12:34:56" is 1552394096 seconds
// after 1970; from_sys then converts to the file clock, whose epoch may be another.
void setModified(const std::string& path, const std::string& modified) {
  const auto utc = boost::posix_time::time_from_string(modified);
  const auto seconds = (utc - boost::posix_time::ptime(boost::gregorian::date(1970, 1, 1))).total_seconds();
  fs::last_write_time(path, std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(seconds))));
}

// Carries on after sda to sdc: the first call makes sdd with 8:49 on port 3-1 or ata2, the second
// sde with 8:65. Letters last for 23 drives. No UUID or label link is made for them.
void Machine::mount(const std::string& mountPoint, bool removable) {
  const int n = drives_++;
  const std::string disk = std::string("sd") + static_cast<char>('d' + n);
  const std::string numbers = "8:" + std::to_string(49 + 16 * n);
  const std::string bus =
      removable ? "pci0000:00/0000:00:14.0/usb3/3-" + std::to_string(n + 1) + "/host" + std::to_string(10 + n)
                : "pci0000:00/0000:00:17.0/ata" + std::to_string(n + 2) + "/host" + std::to_string(10 + n);
  blockDevice(root() + "/sys", numbers, bus, disk, disk + "1", removable);
  // Appending works because the table always ends in a newline.
  std::ofstream(root() + "/mountinfo", std::ios::app)
      << (60 + n) << " 30 " << numbers << " / " << escapeMount(mountPoint) << " rw - ext4 /dev/" << disk << "1 rw\n";
  fs::create_directories(mountPoint);
}

// The blanks around the mount point keep media/CARD from also matching media/CARD2. Sysfs and the
// /dev/disk links stay, so the medium still counts as present until its UUID link is removed too.
void Machine::unmount(const std::string& mountPoint) {
  std::ifstream in(root() + "/mountinfo");
  std::string line, kept;
  while (std::getline(in, line))
    if (line.find(" " + escapeMount(mountPoint) + " ") == std::string::npos) kept += line + "\n";
  in.close();
  write(root() + "/mountinfo", kept);
  fs::remove_all(mountPoint);
}

}  // namespace quillet::testing
