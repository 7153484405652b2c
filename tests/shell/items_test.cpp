// The item tree of the fixture machine walked through the catalog's model: This PC,
// the drives, folders and pictures with their names, kinds and dates, streams and
// thumbnails, the phone with its storages, and what happens when things go away.

#include "tests/shell/support/items.h"

#include <boost/date_time/posix_time/time_parsers.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cutl/encoding.h"
#include "platform/process.h"
#include "platform/shell/portable.h"
#include "shell/assets.h"
#include "shell/model/shell_item.h"
#include "shell/util/image_loaders.h"
#include "shell/util/wic_bitmap.h"
#include "tests/shell/support/catalog_environment.h"
#include "tests/shell/support/machine.h"

namespace {

using namespace quillet::testing;
using namespace ozn::shell::model;
namespace ps = platform::shell;
using cutl::encoding::to_utf16;
using cutl::encoding::to_utf8;

// Registers the environment while globals are initialised, before the tests start. GoogleTest owns
// the object and deletes it; the variable is there only to make the call happen.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new CatalogEnvironment);

// Lets every item through, so that the kind set alone decides. An empty Filter is no substitute,
// as findChildren answers it with E_POINTER.
const Filter kAll = [](const std::shared_ptr<Item>&) { return true; };

DateTime utc(const char* text) { return boost::posix_time::time_from_string(text); }

// Gives the first item with exactly this display name, or null, which some tests use to show that
// an item is left out.
std::shared_ptr<Item> find(const ItemRange& range, const std::u16string& name) {
  for (const auto& item : range)
    if (item->displayName == name) return item;
  return nullptr;
}

// Keeps the order of the range, so comparing the result checks the order of a listing as well as
// its content.
std::vector<std::u16string> names(const ItemRange& range) {
  std::vector<std::u16string> out;
  for (const auto& item : range) out.push_back(item->displayName);
  return out;
}

// The colour of the middle pixel of a 32bppPBGRA bitmap, as 0xRRGGBB.
std::uint32_t centreColour(const BitmapPtr& bitmap) {
  std::uint32_t w = 0, h = 0;
  bitmap->get_size(w, h);
  std::uint8_t pixel[4] = {};
  // One pixel at half the width and height: in a bitmap of 32 by 24 it is the pixel at 16, 12.
  platform::wic::rect r{static_cast<std::int32_t>(w / 2), static_cast<std::int32_t>(h / 2), 1, 1};
  bitmap->copy_pixels(&r, 4, 4, pixel);
  // The bytes lie in memory as blue, green, red, alpha, so red comes from index 2. The bytes 00 00
  // FF FF give 0xFF0000; alpha is left out.
  return (std::uint32_t{pixel[2]} << 16) | (std::uint32_t{pixel[1]} << 8) | pixel[0];
}

// Compares the three channels one by one, each with a leeway of 24, since scaling and JPEG coding
// shift colours a little. Against 0xFF0000, 0xE80000 passes (255 - 232 = 23) and 0xE60000 does not
// (25).
bool near(std::uint32_t a, std::uint32_t b) {
  for (int shift : {0, 8, 16})
    if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 24) return false;
  return true;
}

// One machine serves all tests of this suite, so they must leave its files and devices as they
// are. Tests that change a machine make their own, and this one is gone by then or not yet made,
// as GoogleTest runs a suite's tests together.
class ItemTreeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { machine_ = new Machine(); }
  static void TearDownTestSuite() {
    delete machine_;
    machine_ = nullptr;
  }
  // Assets is shared by the whole process, and the thumbnail test puts a document picture into it.
  // Without the release a later test would find that picture already there.
  void TearDown() override { ozn::shell::Assets::release(); }

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value; a failure is
  // recorded and the callers get whatever was listed.
  static std::vector<std::shared_ptr<Item>> thisPc() {
    std::vector<std::shared_ptr<Item>> items;
    EXPECT_EQ(enumerateKnownFolder(ps::FOLDERID_ComputerFolder, items), platform::S_OK);
    return items;
  }

  static Machine* machine_;
};
Machine* ItemTreeTest::machine_ = nullptr;

TEST_F(ItemTreeTest, ThisPcHoldsTheDrivesAndThePhone) {
  const auto items = thisPc();
  // In the order of the listing. Other tests count on the phone being last.
  struct Expected {
    std::u16string name;
    // Compared as a whole, so an extra flag fails as much as a missing one. The phone is the only
    // one here without SFGAO_FILESYSTEM.
    std::uint32_t attributes;
    std::u16string kind;
  } expected[] = {
      {u"disk", ps::SFGAO_FILESYSTEM | ps::SFGAO_FOLDER, u"folder"},
      {u"CARD", ps::SFGAO_FILESYSTEM | ps::SFGAO_FOLDER | ps::SFGAO_REMOVABLE, u"folder"},
      {u"My Stick", ps::SFGAO_FILESYSTEM | ps::SFGAO_FOLDER | ps::SFGAO_REMOVABLE, u"folder"},
      {u"Galaxy Phone", ps::SFGAO_FOLDER | ps::SFGAO_REMOVABLE, u"folder"},
  };
  // Has to be an ASSERT, since the loop and the lines after it index by position.
  ASSERT_EQ(items.size(), std::size(expected));
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(to_utf8(expected[i].name));
    EXPECT_EQ(items[i]->displayName, expected[i].name);
    EXPECT_EQ(items[i]->title, expected[i].name);
    EXPECT_EQ(items[i]->attributes, expected[i].attributes);
    EXPECT_EQ(items[i]->kind, expected[i].kind);
    EXPECT_TRUE(items[i]->loaded);
    EXPECT_TRUE(items[i]->available);
  }
  EXPECT_EQ(items[1]->path, to_utf16(machine_->card()));
  EXPECT_EQ(items[1]->editingPath, items[1]->path);
  EXPECT_EQ(items[1]->category, ps::guid{});  // a drive is no portable device
  EXPECT_EQ(items[3]->category, ps::category_device);
  EXPECT_EQ(items[3]->path, u"computer:\\mtp:SERIAL123");
  // The editing path of the phone is made of display names, while its path carries the serial
  // number. For the card above, both are the same.
  EXPECT_EQ(items[3]->editingPath, u"This PC\\Galaxy Phone");
}

TEST_F(ItemTreeTest, PicturesHaveKindsAndDatesByTheRules) {
  auto folder = itemAt(machine_->card() + "/DCIM/100CANON");
  ASSERT_TRUE(folder);
  auto children = folder->children();
  ASSERT_EQ(children.hr, platform::S_OK);
  // The pipe named like a picture is listed but is no stream; hidden files are left out.
  EXPECT_EQ(names(children.value),
            (std::vector<std::u16string>{u"IMG_0001.JPG", u"IMG_0002.JPG", u"fifo.jpg", u"notes.txt"}));

  auto first = find(children.value, u"IMG_0001.JPG");
  EXPECT_EQ(first->kind, u"picture");
  EXPECT_EQ(first->date, utc("2019-03-12 12:34:56"));  // the Exif date taken
  // The file's own time is set to another day, so the date above cannot have come from it.
  EXPECT_EQ(first->modified, utc("2020-01-01 00:00:00"));
  EXPECT_EQ(first->attributes, ps::SFGAO_FILESYSTEM | ps::SFGAO_STREAM);
  EXPECT_EQ(first->fileName, u"IMG_0001.JPG");
  EXPECT_EQ(first->relativeName, u"IMG_0001.JPG");
  EXPECT_EQ(first->path, to_utf16(machine_->card() + "/DCIM/100CANON/IMG_0001.JPG"));
  // Taken in 1998: no date of the five qualifies, so the item date (the date taken).
  EXPECT_EQ(find(children.value, u"IMG_0002.JPG")->date, utc("1998-07-01 10:00:00"));
  auto notes = find(children.value, u"notes.txt");
  EXPECT_EQ(notes->kind, u"document");

  auto documents = itemAt(machine_->disk() + "/Documents")->children();
  auto report = find(documents.value, u"report.pdf");
  EXPECT_EQ(report->kind, u"document");
  EXPECT_EQ(report->date, report->modified);  // a document gets its item date
  // Without a kind the name test leaves it out of the children.
  EXPECT_EQ(find(documents.value, u"archive.tar.gz"), nullptr);
  // The archive does exist and can be reached by its path; it is missing from the listing only
  // because its kind is empty.
  EXPECT_EQ(itemAt(machine_->disk() + "/Documents/archive.tar.gz")->kind, u"");
  auto beach = itemAt(machine_->disk() + "/Pictures/beach.png");
  EXPECT_EQ(beach->kind, u"picture");
  EXPECT_EQ(beach->date, utc("2021-05-06 07:08:09"));  // no Exif: the file's time
}

TEST_F(ItemTreeTest, KindSetsChooseFoldersAndFiles) {
  auto card = itemAt(machine_->card());
  // x.pdf is a folder in spite of its name, so it comes with the folders and not with the
  // documents. Unknown alone stands for everything, but beside another kind it no longer brings in
  // folders, and an empty set gives the same non-folders.
  struct Case {
    const char* label;
    KindSet kinds;
    std::vector<std::u16string> names;
  } cases[] = {
      {"all", {Unknown}, {u"DCIM", u"Scan.PDF", u"x.pdf"}},
      {"folders", {Folder}, {u"DCIM", u"x.pdf"}},
      {"documents", {Document}, {u"Scan.PDF"}},
      {"pictures", {Picture}, {}},
      {"any kind, no folders", {Unknown, Picture}, {u"Scan.PDF"}},
      {"no kinds: every non-folder", {}, {u"Scan.PDF"}},
  };
  for (const auto& c : cases) {
    auto found = card->findChildren(c.kinds, kAll);
    EXPECT_EQ(found.hr, platform::S_OK) << c.label;
    EXPECT_EQ(names(found.value), c.names) << c.label;
  }
  // The pipe counts as a picture here, because the kind goes by the name and not by what can be
  // read.
  auto pictures = itemAt(machine_->card() + "/DCIM/100CANON")->findChildren({Picture}, kAll);
  EXPECT_EQ(names(pictures.value), (std::vector<std::u16string>{u"IMG_0001.JPG", u"IMG_0002.JPG", u"fifo.jpg"}));
  // The filter works on top of the kind set: {Unknown} alone finds three items, and the filter
  // takes the two folders out.
  auto none = card->findChildren({Unknown}, [](const std::shared_ptr<Item>& item) { return item->kind != u"folder"; });
  EXPECT_EQ(names(none.value), std::vector<std::u16string>{u"Scan.PDF"});
  // An empty filter is answered with an error instead of being called.
  EXPECT_EQ(card->findChildren({Unknown}, Filter()).hr, platform::E_POINTER);
}

TEST_F(ItemTreeTest, StreamsGiveTheFileBytes) {
  const std::string path = machine_->card() + "/DCIM/100CANON/IMG_0001.JPG";
  auto stream = itemAt(path)->openStream();
  ASSERT_EQ(stream.hr, platform::S_OK);
  std::uint64_t size = 0;
  ASSERT_EQ(stream.value->stat(size), platform::S_OK);
  // The buffer takes its size from stat, and one read has to fill it. A short read would leave
  // NULs at the end, so the comparison with the file covers the length as well.
  std::string bytes(size, '\0');
  std::uint32_t got = 0;
  ASSERT_EQ(stream.value->read(bytes.data(), static_cast<std::uint32_t>(size), got), platform::S_OK);
  EXPECT_EQ(bytes, readTextFile(path));

  EXPECT_EQ(itemAt(machine_->card() + "/DCIM")->openStream().hr, platform::E_NOTIMPL);
  // Opening a pipe for reading normally waits until someone writes to it. The item must therefore
  // refuse both the stream and the thumbnail without such a wait, or the test would never end.
  auto fifo = itemAt(machine_->card() + "/DCIM/100CANON/fifo.jpg");
  EXPECT_EQ(fifo->openStream().hr, platform::E_NOTIMPL);
  EXPECT_TRUE(platform::failed(fifo->thumbnail(64).hr));  // and no hang
  // An item built without a shell item behind it has to answer with failures and must not reach
  // through the null pointer.
  ShellItem built;
  EXPECT_EQ(built.shellItem().hr, platform::E_POINTER);
  EXPECT_EQ(built.children().hr, platform::E_POINTER);
  EXPECT_FALSE(built.load());
}

TEST_F(ItemTreeTest, ThumbnailsAreDecodedPicturesOrTheDocumentPicture) {
  auto picture = itemAt(machine_->card() + "/DCIM/100CANON/IMG_0001.JPG")->thumbnail(32);
  ASSERT_EQ(picture.hr, platform::S_OK);
  std::uint32_t w = 0, h = 0;
  picture.value->get_size(w, h);
  // A picture keeps its shape: 32 is the longer side and the height comes out as 24. Folder
  // pictures, in contrast, are square.
  EXPECT_EQ(w, 32u);
  EXPECT_EQ(h, 24u);
  EXPECT_TRUE(near(centreColour(picture.value), 0xFF0000));

  auto scan = itemAt(machine_->card() + "/Scan.PDF");
  // Has to come before the document picture is loaded, because from then on the same call
  // succeeds.
  EXPECT_TRUE(platform::failed(scan->thumbnail(64).hr));  // no picture of its own
  auto assets = ozn::shell::Assets::instance();
  ASSERT_EQ(ozn::shell::util::loadWicBitmapFromResource(platform::process::module_handle(), 205, assets->document),
            platform::S_OK);
  auto document = scan->thumbnail(64);
  EXPECT_EQ(document.hr, platform::S_OK);
  // Compares pointers: the item hands out the shared bitmap itself, not a copy of it.
  EXPECT_EQ(document.value, assets->document);
  // The document picture goes by the kind, so a folder named like a PDF must not get it.
  EXPECT_NE(itemAt(machine_->card() + "/x.pdf")->thumbnail(64).value, assets->document);  // a folder
}

// The pictures of folders and drives: a drive its theme's picture, else (like a
// folder) the mosaic of its first pictures; nothing for one without either.
struct FolderPicture {
  const char* name;
  // A function and not a string, because the machine, and with it the path, does not exist yet
  // when the table of cases is built.
  std::string (*path)(const Machine&);
  // Changes the machine before the item is made; null when the fixture machine will do as it is.
  void (*prepare)(Machine&);
  // Whether a picture is expected at all. When false, samples is not looked at.
  bool found;
  // Where in the square (per mille of its side) and the colour expected there.
  std::vector<std::tuple<int, int, std::uint32_t>> samples;
};

// GoogleTest finds this by the type's namespace and prints the case's name in place of its raw
// bytes.
void PrintTo(const FolderPicture& c, std::ostream* os) { *os << c.name; }

class FolderPictures : public ::testing::TestWithParam<FolderPicture> {};

TEST_P(FolderPictures, ComeFromTheThemeOrTheFirstPictures) {
  // A new machine for each case, so that an added icon or picture does not show up in the next
  // one.
  Machine machine;
  if (GetParam().prepare) GetParam().prepare(machine);
  auto item = itemAt(GetParam().path(machine));
  ASSERT_TRUE(item);
  auto picture = item->thumbnail(96);
  ASSERT_EQ(platform::succeeded(picture.hr), GetParam().found) << std::hex << picture.hr;
  if (!GetParam().found) {
    // A failure must not leave a bitmap behind.
    EXPECT_FALSE(picture.value);
    return;
  }
  ASSERT_TRUE(picture.value);
  std::uint32_t w = 0, h = 0;
  picture.value->get_size(w, h);
  EXPECT_EQ(w, 96u);
  EXPECT_EQ(h, 96u);
  for (const auto& [x, y, colour] : GetParam().samples) {
    std::uint8_t pixel[4] = {};
    // Turns per mille into pixels: on a side of 96, the sample 500, 250 is the pixel at 48, 24,
    // and 750 becomes 72.
    platform::wic::rect r{static_cast<std::int32_t>(w * x / 1000), static_cast<std::int32_t>(h * y / 1000), 1, 1};
    picture.value->copy_pixels(&r, 4, 4, pixel);
    const std::uint32_t got = (std::uint32_t{pixel[2]} << 16) | (std::uint32_t{pixel[1]} << 8) | pixel[0];
    // Prints the colour in hex and the position in decimal, as std::hex would otherwise stay in
    // force for the numbers after it.
    EXPECT_TRUE(near(got, colour)) << std::hex << got << " at " << std::dec << x << "," << y;
  }
}

// The two samples of the first case show the mosaic of two pictures: red in the upper half, green
// in the lower. The lambda at the end makes the cases' names part of the test names, so they must
// be unique and free of spaces and dashes.
INSTANTIATE_TEST_SUITE_P(
    Items, FolderPictures,
    ::testing::Values(
        // IMG_0001.JPG (red) and IMG_0002.JPG (green) come first; the FIFO named
        // fifo.jpg and notes.txt give no picture.
        FolderPicture{"FolderOfPictures",
                      [](const Machine& m) { return m.card() + "/DCIM/100CANON"; },
                      nullptr,
                      true,
                      {{500, 250, 0xFF0000}, {500, 750, 0x00FF00}}},
        FolderPicture{"FolderWithOnlyFolders", [](const Machine& m) { return m.card() + "/DCIM"; }, nullptr, false, {}},
        FolderPicture{"DriveWithItsThemesPicture",
                      [](const Machine& m) { return m.card(); },
                      [](Machine& m) { m.addDriveIcon("drive-removable-media", 256, "#3366cc"); },
                      true,
                      {{500, 500, 0x3366CC}, {100, 900, 0x3366CC}}},
        // The theme has no picture for the card, and its root holds no picture
        // but a PDF document.
        FolderPicture{"DriveWithoutAPicture", [](const Machine& m) { return m.card(); }, nullptr, false, {}},
        FolderPicture{"DriveWithoutAThemePictureShowsItsPictures",
                      [](const Machine& m) { return m.card(); },
                      [](Machine& m) { makePicture(m.card() + "/BEACH.JPG", 64, 48, "#0000ff"); },
                      true,
                      {{500, 500, 0x0000FF}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ItemTreeTest, PhoneHasStoragesFoldersAndPictures) {
  // The phone is the last item of This PC. The cast is needed because the listing hands out plain
  // Item pointers.
  auto phone = std::static_pointer_cast<ShellItem>(thisPc().back());
  auto storages = phone->children();
  ASSERT_EQ(storages.hr, platform::S_OK);
  EXPECT_EQ(names(storages.value), (std::vector<std::u16string>{u"Internal storage", u"SD card"}));
  auto internal = find(storages.value, u"Internal storage");
  EXPECT_EQ(internal->category, ps::category_storage);
  // Goes down by display name, one level at a time, as a user would; the ASSERTs stop the test
  // before a null item is used.
  auto dcim = find(internal->findChildren({Folder}, kAll).value, u"DCIM");
  ASSERT_TRUE(dcim);
  auto camera = find(dcim->children().value, u"Camera");
  ASSERT_TRUE(camera);
  EXPECT_EQ(camera->editingPath, u"This PC\\Galaxy Phone\\Internal storage\\DCIM\\Camera");

  // The broken object is left out; its siblings stay and the answer is a success.
  auto pictures = camera->children();
  EXPECT_EQ(pictures.hr, platform::S_OK);
  EXPECT_EQ(names(pictures.value),
            (std::vector<std::u16string>{u"IMG_20190312_123456.jpg", u"IMG_20190313_090000.jpg"}));
  auto first = std::static_pointer_cast<ShellItem>(find(pictures.value, u"IMG_20190312_123456.jpg"));
  EXPECT_EQ(first->kind, u"picture");
  // A picture on the phone can be read as a stream but is no file of the file system, unlike those
  // on the card.
  EXPECT_EQ(first->attributes, ps::SFGAO_STREAM);
  EXPECT_EQ(first->fileName, u"IMG_20190312_123456.jpg");
  EXPECT_EQ(first->date, utc("2019-03-12 12:34:56"));
  EXPECT_EQ(first->editingPath, u"This PC\\Galaxy Phone\\Internal storage\\DCIM\\Camera\\IMG_20190312_123456.jpg");

  // Makes a portable item from the fields of the general one; the stream and the thumbnails below
  // are asked of this copy.
  auto item = std::make_shared<PortableItem>(*first);
  auto stream = item->openStream();
  ASSERT_EQ(stream.hr, platform::S_OK);
  std::uint64_t size = 0;
  stream.value->stat(size);
  // The phone's content is a plain directory of the fixture, so the size of the stream can be
  // checked against the file behind it.
  EXPECT_EQ(size,
            std::filesystem::file_size(machine_->phone() + "/Internal storage/DCIM/Camera/IMG_20190312_123456.jpg"));
  // The device's own small picture when it is large enough, else the picture itself.
  EXPECT_TRUE(near(centreColour(item->thumbnail(96).value), 0xFF00FF));
  EXPECT_TRUE(near(centreColour(item->thumbnail(256).value), 0xFFFF00));
  // A picture answers with an empty range, not with children.
  EXPECT_EQ(item->children().value.size(), 0u);
}

TEST(GoneSources, PhoneUnpluggedMidWalkAnswersFailures) {
  Machine machine;
  std::vector<std::shared_ptr<Item>> items;
  ASSERT_EQ(enumerateKnownFolder(ps::FOLDERID_ComputerFolder, items), platform::S_OK);
  auto phone = std::static_pointer_cast<ShellItem>(items.back());
  // The first child is the internal storage, by the order checked in the test above.
  auto storage = std::static_pointer_cast<ShellItem>(*phone->children().value.begin());
  auto camera =
      std::static_pointer_cast<ShellItem>(find(find(storage->children().value, u"DCIM")->children().value, u"Camera"));
  // All items are fetched while the phone is still there, so what follows tests items that outlive
  // their device.
  auto picture =
      std::make_shared<PortableItem>(*std::static_pointer_cast<ShellItem>(*camera->children().value.begin()));
  // Removing the directory behind the phone stands for pulling the cable.
  std::filesystem::remove_all(machine.phone());

  const platform::HRESULT gone = platform::hresult_from_win32(ps::ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(camera->children().hr, gone);
  EXPECT_EQ(picture->openStream().hr, gone);
  EXPECT_EQ(picture->thumbnail(96).hr, gone);
  // The flag is cleared so that load has to start over, now without a device to ask.
  picture->loaded = false;
  EXPECT_FALSE(picture->load());
  // Emptied so that the count below is that of the new listing alone: four items less the phone.
  items.clear();
  ASSERT_EQ(enumerateKnownFolder(ps::FOLDERID_ComputerFolder, items), platform::S_OK);
  EXPECT_EQ(items.size(), 3u);  // the drives are still there
}

TEST(GoneSources, DrivePulledOutMidWalkAnswersFailures) {
  Machine machine;
  auto folder = itemAt(machine.card() + "/DCIM/100CANON");
  ASSERT_TRUE(folder);
  // Made before the unmount, like the folder above, so both hold on to a drive that then
  // disappears.
  auto picture = itemAt(machine.card() + "/DCIM/100CANON/IMG_0001.JPG");
  machine.unmount(machine.card());
  // A lost drive is reported as a missing file, whereas a lost phone gives
  // ERROR_DEVICE_NOT_CONNECTED.
  EXPECT_EQ(folder->children().hr, platform::hresult_from_win32(platform::ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(picture->openStream().hr, platform::hresult_from_win32(platform::ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(platform::failed(picture->thumbnail(32).hr));
  std::vector<std::shared_ptr<Item>> items;
  ASSERT_EQ(enumerateKnownFolder(ps::FOLDERID_ComputerFolder, items), platform::S_OK);
  // The new listing must drop the card and not show it as an item that no longer works.
  for (const auto& item : items) EXPECT_NE(item->path, to_utf16(machine.card()));
}

TEST(KnownFolders, ComeFromTheXdgUserFolders) {
  Machine machine;
  ShellItemPtr pictures;
  ASSERT_EQ(ps::get_known_folder_item(ps::FOLDERID_Pictures, pictures), platform::S_OK);
  ShellItem item(pictures);
  // The folder has a German name, so it can only be found through the user's folder settings and
  // not by guessing "Pictures".
  EXPECT_EQ(item.path, to_utf16(machine.root() + "/home/Bilder"));
  EXPECT_EQ(item.kind, u"folder");
  ShellItemPtr missing;
  EXPECT_EQ(ps::get_known_folder_item(ps::FOLDERID_Music, missing),
            platform::hresult_from_win32(platform::ERROR_FILE_NOT_FOUND));
  // An id that stands for no known folder is a bad argument, which differs from a known folder
  // that is absent, like Music above.
  EXPECT_EQ(ps::get_known_folder_item(ps::guid{1, 2, 3, {}}, missing), platform::E_INVALIDARG);
}

TEST(NameRules, KindsFromNames) {
  struct Case {
    std::u16string text;
    int kind;
  } cases[] = {{u"picture", Picture}, {u"PICTURE", Picture}, {u"Document", Document}, {u"folder", Folder},
               {u"music", Music},     {u"video", Video},     {u"", Unknown},          {u"picture; photo", Unknown},
               {u"program", Unknown}};
  // The whole text has to match, in any case of letters: "PICTURE" is a picture, but "picture;
  // photo" is not split and stays Unknown.
  for (const auto& c : cases) EXPECT_EQ(kindFromName(c.text), c.kind) << to_utf8(c.text);
  // Without a shell item to ask, the kind comes from the extension alone, upper case included.
  EXPECT_EQ(readKind(nullptr, u"IMG.JPG"), u"picture");
  EXPECT_EQ(readKind(nullptr, u"archive.tar.gz"), u"");
  // The dot belongs to the directory, so the name has no extension and gets no kind.
  EXPECT_EQ(readKind(nullptr, u"dir.x/name"), u"");
  EXPECT_EQ(fromFileTime(ps::file_time_from_unix_microseconds(0)), utc("1970-01-01 00:00:00"));
  // A value with all bits set lies beyond the dates that can be shown and must become "not a date"
  // instead of a wrong date or an exception.
  EXPECT_TRUE(fromFileTime(~ps::file_time{0}).is_not_a_date_time());
}

}  // namespace
