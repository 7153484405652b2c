#pragma once
// The shell layer: the namespace of things a customer can pick from, as items.
//
// Every item has an identity, an id_list, that names it the same way for as long as
// the thing exists: "This PC" (the computer folder) with the machine's volumes and
// portable devices, the folders and files below them, the Printers folder with the
// print server's queues, and the user's own folders (the known folders). An item
// answers its attributes, its names (sigdn), its properties (property_key) and its
// picture (get_image); folders bind to a folder whose enumeration gives the
// children's identities, or to an item enumerator; files bind to a read stream.
//
// Backing (linux/): volumes from the mount table and the block devices' sysfs
// entries (platform/shell/volumes.h), files and folders from the file system,
// portable devices (phones, cameras) from a portable-device backend (libmtp by
// default, platform/shell/portable.h), printers from the spooler's queues, and the
// known folders from the XDG user folders. Where these come from is set by
// set_system_roots, so that tests present fixed fixture folders. Symbolic links are
// not followed: a link inside a folder is not one of its children.
//
// What only a file's content can tell (the kind of an unknown type, the date a
// picture was taken, a picture for get_image) comes from the content handler that
// the service registers (platform/shell/content.h); without one, items answer the
// file system's facts alone.
//
// Names are UTF-8. Every call answers an HRESULT and never throws; a source that
// went away (a drive pulled out, a phone unplugged) answers a failure, never a hang.
// Items and enumerators may be used from any thread, one call at a time each.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/guid.h"

namespace platform::shell {

using platform::guid;

// SFGAO attribute bits.
inline constexpr std::uint32_t SFGAO_READONLY = 0x00040000;
inline constexpr std::uint32_t SFGAO_HIDDEN = 0x00080000;
inline constexpr std::uint32_t SFGAO_STREAM = 0x00400000;
inline constexpr std::uint32_t SFGAO_REMOVABLE = 0x02000000;
inline constexpr std::uint32_t SFGAO_FOLDER = 0x20000000;
inline constexpr std::uint32_t SFGAO_FILESYSTEM = 0x40000000;

// SHCONTF enumeration flags.
inline constexpr std::uint32_t SHCONTF_FOLDERS = 0x0020;
inline constexpr std::uint32_t SHCONTF_NONFOLDERS = 0x0040;

// SIIGBF_BIGGERSIZEOK: get_image may answer a picture larger than asked.
inline constexpr std::uint32_t SIIGBF_BIGGERSIZEOK = 0x0001;

// The names of an item (SIGDN).
enum class sigdn : std::uint32_t {
  normal_display = 0x00000000,
  parent_relative_parsing = 0x80018001,
  desktop_absolute_parsing = 0x80028000,
  parent_relative_editing = 0x80031001,
  desktop_absolute_editing = 0x8004c000,
  filesys_path = 0x80058000,
  parent_relative = 0x80080001,
};

// PROPERTYKEY.
struct property_key {
  guid fmtid;
  std::uint32_t pid = 0;
  friend constexpr bool operator==(const property_key&, const property_key&) = default;
};

inline constexpr guid fmtid_storage{0xB725F130, 0x47EF, 0x101A, {0xA5, 0xF1, 0x02, 0x60, 0x8C, 0x9E, 0xEB, 0xAC}};
inline constexpr guid fmtid_photo{0x14B81DA1, 0x0135, 0x4D31, {0x96, 0xD9, 0x6C, 0xBF, 0xC9, 0x67, 0x1A, 0x99}};

inline constexpr property_key PKEY_Kind{{0x1E3EE840, 0xBC2B, 0x476C, {0x82, 0x37, 0x2A, 0xCD, 0x1A, 0x83, 0x9B, 0x22}},
                                        3};
inline constexpr property_key PKEY_DateCreated{fmtid_storage, 15};
inline constexpr property_key PKEY_DateModified{fmtid_storage, 14};
inline constexpr property_key PKEY_DateAcquired{
    {0x2CBAA8F5, 0xD81F, 0x47CA, {0xB1, 0x7A, 0xF8, 0xD8, 0x22, 0x30, 0x01, 0x31}}, 100};
inline constexpr property_key PKEY_Photo_DateTaken{fmtid_photo, 36867};
inline constexpr property_key PKEY_Media_DateEncoded{
    {0x2E4B640D, 0x5019, 0x46D8, {0x88, 0x81, 0x55, 0x41, 0x4C, 0xC5, 0xCA, 0xA0}}, 100};
inline constexpr property_key PKEY_DateImported{fmtid_photo, 18258};
inline constexpr property_key PKEY_DateArchived{
    {0x43F8D7B7, 0xA444, 0x4F87, {0x93, 0x83, 0x52, 0x27, 0x1C, 0x9B, 0x91, 0x5C}}, 100};
inline constexpr property_key PKEY_ItemDate{
    {0xF7DB74B4, 0x4287, 0x4103, {0xAF, 0xBA, 0xF1, 0xB1, 0x3D, 0xCD, 0x75, 0xCF}}, 100};
inline constexpr property_key PKEY_FileExtension{
    {0xE4F10A3C, 0x49E6, 0x405D, {0x82, 0x88, 0xA2, 0x3B, 0xD4, 0xEE, 0xAA, 0x6C}}, 100};
// The functional category of a portable device's object (a GUID).
inline constexpr property_key PKEY_FunctionalCategory{
    {0x8F052D93, 0xABCA, 0x4FC5, {0xA5, 0xAC, 0xB0, 0x1D, 0xF4, 0xDB, 0xE5, 0x98}}, 2};

// Functional categories: a portable device itself, and one of its storages.
inline constexpr guid category_device{0x08EA466B, 0xE3A4, 0x4336, {0xA1, 0xF3, 0xA4, 0x4D, 0x2B, 0x5C, 0x43, 0x8C}};
inline constexpr guid category_storage{0x23F05BBC, 0x15DE, 0x4C2A, {0xA5, 0x5B, 0xA9, 0xAF, 0x5C, 0xE4, 0x12, 0xEF}};

// Known folders (KNOWNFOLDERID).
inline constexpr guid FOLDERID_ComputerFolder{
    0x0AC0837C, 0xBBF8, 0x452A, {0x85, 0x0D, 0x79, 0xD0, 0x8E, 0x66, 0x7C, 0xA7}};
inline constexpr guid FOLDERID_PrintersFolder{
    0x76FC4E2D, 0xD6AD, 0x4519, {0xA6, 0x63, 0x37, 0xBD, 0x56, 0x06, 0x81, 0x85}};
inline constexpr guid FOLDERID_Profile{0x5E6C858F, 0x0E22, 0x4760, {0x9A, 0xFE, 0xEA, 0x33, 0x17, 0xB6, 0x71, 0x73}};
inline constexpr guid FOLDERID_Desktop{0xB4BFCC3A, 0xDB2C, 0x424C, {0xB0, 0x29, 0x7F, 0xE9, 0x9A, 0x87, 0xC6, 0x41}};
inline constexpr guid FOLDERID_Documents{0xFDD39AD0, 0x238F, 0x46AF, {0xAD, 0xB4, 0x6C, 0x85, 0x48, 0x03, 0x69, 0xC7}};
inline constexpr guid FOLDERID_Downloads{0x374DE290, 0x123F, 0x4565, {0x91, 0x64, 0x39, 0xC4, 0x92, 0x5E, 0x46, 0x7B}};
inline constexpr guid FOLDERID_Music{0x4BD8D571, 0x6D19, 0x48D3, {0xBE, 0x97, 0x42, 0x22, 0x20, 0x08, 0x0E, 0x43}};
inline constexpr guid FOLDERID_Pictures{0x33E28130, 0x4E1E, 0x4676, {0x83, 0x5A, 0x98, 0x39, 0x5C, 0x3B, 0xC3, 0xBB}};
inline constexpr guid FOLDERID_Videos{0x18989B1D, 0x99B5, 0x455B, {0x84, 0x1C, 0xAB, 0x7C, 0x74, 0xE4, 0xDD, 0xFC}};

// FILETIME: 100-nanosecond intervals since 1601-01-01 UTC.
using file_time = std::uint64_t;
// The FILETIME of a time in microseconds since 1970-01-01 UTC.
constexpr file_time file_time_from_unix_microseconds(std::int64_t microseconds) noexcept {
  return static_cast<file_time>((microseconds + 11644473600000000LL) * 10);
}

// An absolute item identity (an ID list): the root it lies under and the path of
// segments from there. Two id_lists name the same item when they are equal.
struct id_list {
  std::vector<std::string> segments;

  bool empty() const noexcept { return segments.empty(); }
  friend bool operator==(const id_list&, const id_list&) = default;
};

// A picture handed out by get_image (the HBITMAP of IShellItemImageFactory):
// 32-bit BGRA rows with premultiplied alpha, top row first, width x 4 bytes each.
struct image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// IBindCtx's bind options, as BHID_Stream reads them.
struct bind_options {
  std::uint32_t flags = 0;
  std::uint32_t mode = 0;  // STGM_ bits (platform/shell/stream.h)
};

class stream;
class folder;

// An enumeration of child identities (IEnumIDList): next answers S_OK with one
// child (relative to the folder: one segment), S_FALSE at the end, or a failure.
class id_enumerator {
 public:
  virtual ~id_enumerator() = default;
  virtual HRESULT next(id_list& child) = 0;
};

class item;

// An enumeration of child items (IEnumShellItems): next appends up to `count`
// items and answers S_OK when it gave that many, S_FALSE when it gave fewer (the
// end), or a failure.
class item_enumerator {
 public:
  virtual ~item_enumerator() = default;
  virtual HRESULT next(std::uint32_t count, std::vector<std::shared_ptr<item>>& items) = 0;
};

// IShellFolder bound from a folder item.
class folder {
 public:
  virtual ~folder() = default;
  // The children that the SHCONTF flags select; S_FALSE with no enumerator when
  // there is nothing to enumerate.
  virtual HRESULT enum_objects(std::uint32_t flags, std::shared_ptr<id_enumerator>& enumerator) = 0;
  // The item of a child that the enumeration named.
  virtual HRESULT create_child(const id_list& child, std::shared_ptr<item>& result) const = 0;
};

// IShellItem2 with IPersistIDList and IShellItemImageFactory.
class item {
 public:
  virtual ~item() = default;

  // The attribute bits of `mask` that the item has.
  virtual HRESULT get_attributes(std::uint32_t mask, std::uint32_t& attributes) = 0;
  // E_INVALIDARG for a name the item does not have (a file-system path of an item
  // outside the file system).
  virtual HRESULT get_display_name(sigdn kind, std::string& name) = 0;
  // Properties; a property the item does not have answers E_INVALIDARG.
  virtual HRESULT get_clsid(const property_key& key, guid& value) = 0;
  virtual HRESULT get_string(const property_key& key, std::string& value) = 0;
  virtual HRESULT get_file_time(const property_key& key, file_time& value) = 0;
  virtual HRESULT get_id_list(id_list& identity) = 0;

  // BHID_SFObject: the folder of a folder item; E_NOINTERFACE for others.
  virtual HRESULT bind_to_folder(std::shared_ptr<folder>& result) = 0;
  // BHID_EnumItems: the children of a folder item as items.
  virtual HRESULT bind_to_enum_items(std::shared_ptr<item_enumerator>& result) = 0;
  // BHID_Stream: the content of a stream item, for reading; E_NOINTERFACE for
  // items without SFGAO_STREAM.
  virtual HRESULT bind_to_stream(const bind_options& options, std::shared_ptr<stream>& result) = 0;
  // The item's picture within width x height, aspect kept (larger with
  // SIIGBF_BIGGERSIZEOK): a file's from its content, a drive's from the icon
  // theme (by its type: removable media, optical drive or hard disk); a failure
  // when it has none (folders, and drives whose theme has no picture).
  virtual HRESULT get_image(std::uint32_t width, std::uint32_t height, std::uint32_t flags, image& result) = 0;
};

// SHCreateItemFromIDList. A missing thing answers the file system's error
// (HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), ...).
HRESULT create_item_from_id_list(const id_list& identity, std::shared_ptr<item>& result);
// SHCreateItemWithParent: the child of a bound folder from its relative identity
// (parent.create_child).
HRESULT create_item_with_parent(const folder& parent, const id_list& child, std::shared_ptr<item>& result);
// SHGetKnownFolderItem: E_INVALIDARG for an id the shell layer does not know,
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) for a user folder that does not exist.
HRESULT get_known_folder_item(const guid& folder_id, std::shared_ptr<item>& result);

class portable_backend;

// Where the shell layer reads the machine from. Empty texts and a null backend stand
// for the real sources: /proc/self/mountinfo, /sys, /dev/disk, the XDG user folders
// of $XDG_CONFIG_HOME (else $HOME/.config) and $HOME, libmtp, and the XDG data
// folders ($XDG_DATA_HOME, else $HOME/.local/share, then $XDG_DATA_DIRS, else
// /usr/local/share and /usr/share).
struct system_roots {
  std::string mountinfo;    // the mount table
  std::string sysfs;        // the sysfs root (its dev/block links)
  std::string dev_disk;     // the folder with by-label and by-uuid
  std::string home;         // the user's home folder
  std::string config_home;  // the folder holding user-dirs.dirs
  std::shared_ptr<portable_backend> devices;
  // The folders whose "icons" folder holds the icon themes that drives take their
  // pictures from (Adwaita, then hicolor: "<size>x<size>/devices/<name>.png").
  std::vector<std::string> data_dirs;
};

// Replaces the roots for every later call (items already made keep theirs).
void set_system_roots(system_roots roots);
// The roots in force, the real ones filled in.
system_roots current_system_roots();

}  // namespace platform::shell
