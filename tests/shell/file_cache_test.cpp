// The file cache: where copies are named, and that the folder and its files stay
// the user's own.

#include "shell/util/file_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#include "cutl/encoding.h"
#include "platform/shell/stream.h"
#include "service/util.h"
#include "tests/support/child_process.h"

namespace {

using namespace quillet::testing;
using ozn::shell::util::FileCache;
namespace fs = std::filesystem;
using cutl::encoding::to_utf16;
using cutl::encoding::to_utf8;

// The expected names are built with nameHash itself, so the tests pin where the hash stands in a
// name and not what its characters are.
std::u16string hashOf(const std::u16string& key) { return ozn::util::nameHash(key); }

// GoogleTest makes a new fixture object for each test, so each has its own folder_.
class FileCacheTest : public ::testing::Test {
 protected:
  // Names a folder that the fixture does not create, so FileCache::open has to make it.
  std::string base() const { return folder_.path() + "/cache"; }
  TempFolder folder_;
};

TEST_F(FileCacheTest, NamesCopiesByStemHashAndExtension) {
  FileCache cache;
  cache.open(to_utf16(base()));
  const std::u16string key = u"computer:\\mtp:SERIAL123\\s10001\\o10005";
  const std::u16string hash = hashOf(key);
  // The letter folder is the first ASCII letter of the hash in lower case; x stands in for a hash
  // made of digits alone. A hash starting 12Ab, for example, is filed under a.
  char16_t letter = u'x';
  for (char16_t c : hash)
    if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')) {
      letter = c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c;
      break;
    }
  const std::u16string folder = to_utf16(base()) + u"/" + letter + u"/";
  const std::u16string longStem(100, u'a');
  // After 79 other units the pair takes units 80 and 81, so a plain cut at 80 would leave half a
  // character. The whole pair has to go, and the stem ends at 79 units.
  const std::u16string pair = u"\U0001F600";  // two UTF-16 units
  struct Case {
    const char* label;
    std::u16string fileName;
    std::u16string name;
  } cases[] = {
      {"plain", u"IMG_0042.JPG", u"IMG_0042_" + hash + u".JPG"},
      {"no dot", u"README", u"README_" + hash},
      {"long stem", longStem + u".jpeg", std::u16string(80, u'a') + u"_" + hash + u".jpeg"},
      {"surrogate pair at the cut", std::u16string(79, u'b') + pair + u".jpg",
       std::u16string(79, u'b') + u"_" + hash + u".jpg"},
      {"last extension only", u"a.tar.gz", u"a.tar_" + hash + u".gz"},
      {"separators", u"dir/sub\\IMG.png", u"IMG_" + hash + u".png"},
  };
  for (const auto& c : cases) {
    auto entry = cache.entry(key, c.fileName);
    // The entry keeps the key and the file name just as given, directories included; only the path
    // is shortened and cleaned.
    EXPECT_EQ(entry->key, key) << c.label;
    EXPECT_EQ(entry->fileName, c.fileName) << c.label;
    EXPECT_EQ(entry->path, folder + c.name) << c.label;
  }
  // The test never makes the letter folder, so finding it here shows that the cache did. The mask
  // below drops the set-id and sticky bits and compares the nine rwx bits with 0700.
  EXPECT_TRUE(fs::is_directory(to_utf8(folder)));
  EXPECT_EQ(fs::status(to_utf8(folder)).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(FileCacheTest, NamesStayWithinTheFileSystemLimit) {
  FileCache cache;
  cache.open(to_utf16(base()));
  // 80 units of a three-byte character, and an extension of 300 of them.
  const std::u16string wide(80, u'\u6f22');
  // The limit counts bytes while the stem is cut in UTF-16 units: 80 of these characters are
  // already 240 bytes, which leaves 15 for the underscore, the hash and the extension. The second
  // name has a 900-byte extension, and the third is long on both sides of the dot.
  for (const std::u16string& fileName : {wide + u".jpg", u"x." + std::u16string(300, u'\u6f22'), wide + u"." + wide}) {
    const std::string path = to_utf8(cache.entry(u"key", fileName)->path);
    const std::string name = fs::path(path).filename().string();
    EXPECT_LE(name.size(), 255u);
    EXPECT_EQ(to_utf8(to_utf16(name)), name);  // whole characters only
    // Whatever is shortened, the hash must stay whole, because it alone keeps copies of equally
    // named items apart.
    EXPECT_NE(name.find(to_utf8(u"_" + hashOf(u"key"))), std::string::npos);
    std::shared_ptr<platform::shell::stream> file;
    // Making the file proves that the file system takes the name, beyond the count of bytes.
    EXPECT_EQ(platform::shell::create_stream_on_file(path, 0x1022, true, file), platform::S_OK) << name;
  }
}

TEST_F(FileCacheTest, SameItemSameFileOtherItemOtherFile) {
  FileCache cache;
  cache.open(to_utf16(base()));
  EXPECT_EQ(cache.entry(u"phone-a/IMG_1.jpg", u"IMG_1.jpg")->path,
            cache.entry(u"phone-a/IMG_1.jpg", u"IMG_1.jpg")->path);
  // Both items have the same file name, so only the hash of the key can make the paths differ.
  EXPECT_NE(cache.entry(u"phone-a/IMG_1.jpg", u"IMG_1.jpg")->path,
            cache.entry(u"phone-b/IMG_1.jpg", u"IMG_1.jpg")->path);
}

TEST_F(FileCacheTest, RefusesBadArgumentsAndUseBeforeOpen) {
  FileCache cache;
  // The refused opening must not count as one: the same cache still has to ask for open below.
  EXPECT_THROW(cache.open(u""), std::invalid_argument);
  try {
    cache.entry(u"key", u"a.jpg");
    FAIL();
  } catch (const std::logic_error& e) {
    // std::invalid_argument is a logic_error too, so the message is what tells an unopened cache
    // from a refused argument.
    EXPECT_STREQ(e.what(), "Please call open first.");
  }
  cache.open(to_utf16(base()));
  EXPECT_THROW(cache.entry(u"", u"a.jpg"), std::invalid_argument);
  EXPECT_THROW(cache.entry(u"key", u""), std::invalid_argument);
}

TEST_F(FileCacheTest, FolderIsPrivateAndOthersAreRefused) {
  FileCache cache;
  // Even base() is missing at this point, so open has to create three levels: cache, deep and er.
  cache.open(to_utf16(base() + "/deep/er"));
  EXPECT_EQ(fs::status(base() + "/deep/er").permissions() & fs::perms::all, fs::perms::owner_all);

  struct Case {
    const char* label;
    // Puts the unsuitable thing at the path it is given, before a cache is opened there.
    std::function<void(const std::string&)> make;
  } cases[] = {
      {"open to others",
       [](const std::string& p) {
         fs::create_directory(p);
         // Sets mode 0744 outright, since create_directory alone would give a mode that depends on
         // the umask.
         fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
       }},
      {"a link to a folder",
       [this](const std::string& p) {
         fs::create_directory(folder_.file("target"));
         // The target is itself private, so the link is the only ground for refusing this case.
         fs::permissions(folder_.file("target"), fs::perms::owner_all);
         fs::create_directory_symlink(folder_.file("target"), p);
       }},
      {"a file", [](const std::string& p) { std::ofstream(p) << "x"; }},
      {"another owner",
       [](const std::string& p) {
         fs::create_directory(p);
         fs::permissions(p, fs::perms::owner_all);
         // Giving a folder away takes root's rights on Linux. A failed ASSERT here leaves only the
         // lambda, and the loop still goes on to open the path.
         ASSERT_EQ(std::system(("chown 65534 " + p).c_str()), 0);
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = folder_.file("case" + std::to_string(n++));
    c.make(path);
    FileCache other;
    EXPECT_THROW(other.open(to_utf16(path)), std::filesystem::filesystem_error) << c.label;
    // A refused folder must not be remembered as the base path.
    EXPECT_EQ(other.basePath(), u"") << c.label;
  }
}

TEST_F(FileCacheTest, PlantedLinkIsReplacedNotWrittenThrough) {
  FileCache cache;
  cache.open(to_utf16(base()));
  // entry only names the copy and makes its folder: create_symlink below would throw if a file
  // already stood at this path.
  const std::string target = to_utf8(cache.entry(u"key", u"IMG.jpg")->path);
  const std::string victim = folder_.file("victim.txt");
  writeTextFile(victim, "precious");
  fs::create_symlink(victim, target);
  std::shared_ptr<platform::shell::stream> file;
  ASSERT_EQ(platform::shell::create_stream_on_file(target, 0x1022, true, file), platform::S_OK);
  std::uint32_t written = 0;
  ASSERT_EQ(file->write("copy", 4, written), platform::S_OK);
  // Lets go of the stream before both files are read back.
  file.reset();
  EXPECT_EQ(readTextFile(victim), "precious");
  // The link itself was replaced by a regular file, which is why the victim kept its text.
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(readTextFile(target), "copy");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // Without STGM_CREATE an existing file is not replaced.
  EXPECT_EQ(platform::shell::create_stream_on_file(target, platform::shell::STGM_READWRITE, true, file),
            platform::hresult_from_win32(platform::ERROR_FILE_EXISTS));
}

// A file's last write, `hoursAgo` hours before now.
void setAge(const std::string& path, int hoursAgo) {
  // File times have their own clock, so now must be read from that clock and not from
  // system_clock.
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(hoursAgo));
}

TEST_F(FileCacheTest, CopiesOutliveTheCacheAndGoWhenADayOldAtTheNextOpening) {
  std::string copied, foreign;
  {
    FileCache cache;
    cache.open(to_utf16(base()));
    copied = to_utf8(cache.entry(u"key", u"IMG.jpg")->path);
    writeTextFile(copied, "picture");
    // Lies in the same letter folder as the copy but has no hash in its name, which is what has to
    // protect it from the cleaning.
    foreign = fs::path(copied).parent_path().string() + "/notes.txt";
    writeTextFile(foreign, "not the cache's");
  }
  EXPECT_EQ(readTextFile(copied), "picture") << "a copy stays after the cache goes";

  struct Copy {
    const char* name;
    std::string path;
    int hoursAgo;
    bool stays;
  };
  // A second letter folder, which must hold nothing but copies. The hash of "key" must therefore
  // not lead to q as well, or notes.txt would keep the folder in place at the end.
  fs::create_directories(base() + "/q");
  fs::permissions(base() + "/q", fs::perms::owner_all);
  // The two copies near the limit are an hour to either side of 24, so the running time of the
  // test cannot tip them over.
  const std::vector<Copy> copies = {
      {"just made", copied, 0, true},
      {"23 hours old", base() + "/q/recent_" + to_utf8(hashOf(u"recent")) + ".png", 23, true},
      {"25 hours old", base() + "/q/old_" + to_utf8(hashOf(u"old")) + ".png", 25, false},
      {"a week old", base() + "/q/older_" + to_utf8(hashOf(u"older")) + ".jpg", 24 * 7, false},
      {"not the cache's name", foreign, 24 * 7, true},
  };
  for (const auto& c : copies) {
    if (!fs::exists(c.path)) writeTextFile(c.path, c.name);
    // The age is set after the writing, because a write would reset it to now.
    setAge(c.path, c.hoursAgo);
  }
  FileCache next;
  next.open(to_utf16(base()));
  for (const auto& c : copies) EXPECT_EQ(fs::exists(c.path), c.stays) << c.name;

  // A letter folder left empty goes too.
  for (const auto& c : copies)
    if (c.stays) setAge(c.path, 48);
  FileCache third;
  third.open(to_utf16(base()));
  EXPECT_FALSE(fs::exists(base() + "/q"));
  EXPECT_FALSE(fs::exists(copied));
  // Older than a day by now, yet kept for its name, and its letter folder with it.
  EXPECT_TRUE(fs::exists(foreign));
}

TEST(FileCacheSingleton, IsMadeOnceAndReleased) {
  auto first = FileCache::instance();
  EXPECT_EQ(first, FileCache::instance());
  EXPECT_EQ(first->basePath(), u"");
  FileCache::release();
  EXPECT_NE(first, FileCache::instance());
  // Drops the second instance too, so that none is left over for the tests that follow.
  FileCache::release();
}

}  // namespace
