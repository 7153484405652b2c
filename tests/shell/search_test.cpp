// The shell layer's search folders over a fixture tree: the walk's order, file
// extensions matched in any case, links and hidden entries left out, every folder
// walked once, and what cannot be read passed over without losing the rest.

#include "platform/shell/search.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/child_process.h"

namespace {

using quillet::testing::TempFolder;
using quillet::testing::writeTextFile;
namespace fs = std::filesystem;
namespace ps = platform::shell;
using platform::HRESULT;

// Builds the identity from the text alone, without touching the disk. The root "/" and the empty
// part left by a trailing slash are skipped, so /tmp/a/ becomes fs, tmp, a.
ps::id_list identityOf(const std::string& path) {
  ps::id_list identity{{"fs"}};
  for (const auto& part : fs::path(path))
    if (part != "/" && !part.empty()) identity.segments.push_back(part.string());
  return identity;
}

// The path is added to the failure message, because a non-fatal check lets the test run on and the
// later errors would not name it.
std::shared_ptr<ps::item> itemAt(const std::string& path) {
  std::shared_ptr<ps::item> item;
  EXPECT_EQ(ps::create_item_from_id_list(identityOf(path), item), platform::S_OK) << path;
  return item;
}

// Joins one equality leaf per extension with "or". The extensions are given in lower case with
// their dot, so the hits on .JPG and .Png show that case is ignored.
ps::condition_ptr pictureCondition() {
  std::vector<ps::condition_ptr> leaves;
  for (const char* extension : {".jpg", ".jpeg", ".png"}) {
    ps::condition_ptr leaf;
    EXPECT_EQ(ps::create_string_leaf(ps::PKEY_FileExtension, ps::condition_operation::equal, extension, leaf),
              platform::S_OK);
    leaves.push_back(leaf);
  }
  ps::condition_ptr any;
  EXPECT_EQ(ps::create_compound(ps::condition_type::or_condition, leaves, any), platform::S_OK);
  return any;
}

// A scope folder that cannot be listed.
class SealedFolder final : public ps::item {
 public:
  // Passes for a folder when asked, so the refusal comes only when someone tries to list it.
  HRESULT get_attributes(std::uint32_t mask, std::uint32_t& attributes) override {
    attributes = ps::SFGAO_FOLDER & mask;
    return platform::S_OK;
  }
  HRESULT get_display_name(ps::sigdn, std::string& name) override {
    name = "sealed";
    return platform::S_OK;
  }
  HRESULT get_clsid(const ps::property_key&, ps::guid&) override { return platform::E_INVALIDARG; }
  HRESULT get_string(const ps::property_key&, std::string&) override { return platform::E_INVALIDARG; }
  HRESULT get_file_time(const ps::property_key&, ps::file_time&) override { return platform::E_INVALIDARG; }
  HRESULT get_id_list(ps::id_list& identity) override {
    identity = {{"sealed"}};
    return platform::S_OK;
  }
  // Both ways of reaching the contents are refused, so the search cannot get round one by using
  // the other.
  HRESULT bind_to_folder(std::shared_ptr<ps::folder>&) override { return platform::E_ACCESSDENIED; }
  HRESULT bind_to_enum_items(std::shared_ptr<ps::item_enumerator>&) override { return platform::E_ACCESSDENIED; }
  HRESULT bind_to_stream(const ps::bind_options&, std::shared_ptr<ps::stream>&) override {
    return platform::E_NOINTERFACE;
  }
  HRESULT get_image(std::uint32_t, std::uint32_t, std::uint32_t, ps::image&) override { return platform::E_FAIL; }
};

class SearchFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only some of these may be found. In zz.jpg.txt the extension is .txt, noext has none, and
    // the two dotted entries test a hidden folder and a hidden file. The files outside a serve the
    // wider scopes.
    for (const char* file : {"a/IMG1.JPG", "a/b/x.Png", "a/c.jpeg", "a/doc.pdf", "a/zz.jpg.txt", "a/noext",
                             "a/.hidden/h.jpg", "a/.dot.jpg", "z.jpg", "y/deep/er/still.jpg"})
      write(file);
    // Created after the files, since the folder a must exist first. Both links would give extra
    // hits if followed: link.jpg by its own name, and dirlink through the still.jpg below y.
    fs::create_symlink(root.file("z.jpg"), root.file("a/link.jpg"));
    fs::create_symlink(root.file("y"), root.file("a/dirlink"));
  }
  void write(const std::string& file) {
    // The parent folders must exist before the file can be written. The content is a plain "x", so
    // a hit can only come from the name.
    fs::create_directories(fs::path(root.file(file)).parent_path());
    writeTextFile(root.file(file), "x");
  }

  std::shared_ptr<ps::item_enumerator> search(const std::vector<std::shared_ptr<ps::item>>& scope) {
    // The factory and the search folder are gone when this method returns, so the enumerator has
    // to work without them. Scope and condition are set before the item is asked for.
    ps::search_folder_factory factory;
    EXPECT_EQ(factory.set_scope(scope), platform::S_OK);
    EXPECT_EQ(factory.set_condition(pictureCondition()), platform::S_OK);
    std::shared_ptr<ps::item> folder;
    EXPECT_EQ(factory.get_shell_item(folder), platform::S_OK);
    std::shared_ptr<ps::item_enumerator> hits;
    EXPECT_EQ(folder->bind_to_enum_items(hits), platform::S_OK);
    return hits;
  }

  // The paths of the hits below the root, taken one at a time as the catalog does.
  std::vector<std::string> take(ps::item_enumerator& hits, std::size_t most = 1000) {
    std::vector<std::string> paths;
    // A small limit stops in the middle of the walk, and a later call on the same enumerator goes
    // on from there.
    while (paths.size() < most) {
      // A new list for each call, because next() appends to what it is given.
      std::vector<std::shared_ptr<ps::item>> one;
      const HRESULT hr = hits.next(1, one);
      // An empty answer is the end of the walk and must come with S_FALSE, not with an error.
      if (one.empty()) {
        EXPECT_EQ(hr, platform::S_FALSE);
        break;
      }
      // A hit wraps the item it found, so the path is read from the item behind it.
      std::shared_ptr<ps::item> behind;
      EXPECT_EQ(ps::get_identity_item(*one.front(), behind), platform::S_OK);
      std::string path;
      EXPECT_EQ(behind->get_display_name(ps::sigdn::filesys_path, path), platform::S_OK);
      // Cuts off the root and the slash after it: with a root of /tmp/q, six characters, the rest
      // starts at index 7.
      paths.push_back(path.substr(root.path().size() + 1));
    }
    return paths;
  }

  TempFolder root;
};

TEST_F(SearchFolderTest, WalksDepthFirstInNameOrderMatchingExtensionsInAnyCase) {
  // The folder a comes first in the scope and again as part of the root, where it is skipped.
  // Names sort by character code, so IMG1.JPG precedes b, and b is walked in its place between the
  // files, before c.jpeg.
  auto hits = search({itemAt(root.file("a")), itemAt(root.path())});
  EXPECT_EQ(take(*hits),
            (std::vector<std::string>{"a/IMG1.JPG", "a/b/x.Png", "a/c.jpeg", "y/deep/er/still.jpg", "z.jpg"}))
      << "a is walked once, links and hidden entries not at all";
}

TEST_F(SearchFolderTest, PassesOverWhatCannotBeRead) {
  auto sealed = std::make_shared<SealedFolder>();
  // The unreadable folder stands both at the start and in the middle, so the walk has to carry on
  // after it in either place.
  auto hits = search({sealed, itemAt(root.file("a")), sealed, itemAt(root.file("y"))});
  EXPECT_EQ(take(*hits, 1), std::vector<std::string>{"a/IMG1.JPG"});
  // The first hit was already taken, so a has been listed but b not yet opened. The walk must pass
  // over the missing b and still reach c.jpeg and the next scope folder.
  fs::remove_all(root.file("a/b"));  // gone after its folder was listed
  EXPECT_EQ(take(*hits), (std::vector<std::string>{"a/c.jpeg", "y/deep/er/still.jpg"}));

  // Hits come in batches too; the last batch is short.
  auto batched = search({itemAt(root.path())});
  std::vector<std::shared_ptr<ps::item>> batch;
  // Four pictures are left now that a/b is gone. The first call delivers three, the second only
  // one with S_FALSE, and since both append to the same list it ends with four.
  EXPECT_EQ(batched->next(3, batch), platform::S_OK);
  EXPECT_EQ(batched->next(3, batch), platform::S_FALSE);
  EXPECT_EQ(batch.size(), 4u);
}

TEST(SearchParts, LibrariesConditionsAndHits) {
  TempFolder root;
  fs::create_directories(root.file("pictures"));
  writeTextFile(root.file("note.jpg"), "x");
  ps::library library;
  auto pictures = itemAt(root.file("pictures"));
  EXPECT_EQ(library.add_folder(pictures), platform::S_OK);
  // A different object for the same folder, so duplicates are recognised by what they refer to and
  // not by pointer. The list keeps the one added first.
  EXPECT_EQ(library.add_folder(itemAt(root.file("pictures"))), platform::S_OK);
  EXPECT_EQ(library.add_folder(itemAt(root.file("note.jpg"))), platform::E_INVALIDARG) << "a file is no folder";
  EXPECT_EQ(library.add_folder(nullptr), platform::E_POINTER);
  std::vector<std::shared_ptr<ps::item>> folders;
  EXPECT_EQ(library.get_folders(folders), platform::S_OK);
  EXPECT_EQ(folders, std::vector<std::shared_ptr<ps::item>>{pictures}) << "each folder once";

  ps::condition_ptr condition;
  // A compound needs at least one part, no null parts, and a type that can combine them; a leaf
  // type is refused even with a valid part.
  EXPECT_EQ(ps::create_compound(ps::condition_type::or_condition, {}, condition), platform::E_INVALIDARG);
  EXPECT_EQ(ps::create_compound(ps::condition_type::or_condition, {nullptr}, condition), platform::E_INVALIDARG);
  EXPECT_EQ(ps::create_compound(ps::condition_type::leaf_condition, {pictureCondition()}, condition),
            platform::E_INVALIDARG);
  EXPECT_TRUE(pictureCondition()->matches(*itemAt(root.file("note.jpg"))));
  EXPECT_FALSE(pictureCondition()->matches(*pictures)) << "folders have no extension";

  ps::search_folder_factory factory;
  std::shared_ptr<ps::item> folder;
  // Without a scope and a condition there is nothing to search, so asking for the item too early
  // fails.
  EXPECT_EQ(factory.get_shell_item(folder), platform::E_UNEXPECTED);
  EXPECT_EQ(factory.set_condition(nullptr), platform::E_POINTER);
  EXPECT_EQ(factory.set_scope({nullptr}), platform::E_POINTER);
  std::shared_ptr<ps::item> behind;
  // Only search hits have an item behind them. An ordinary item answers E_NOINTERFACE, so take()
  // may be used on hits only.
  EXPECT_EQ(ps::get_identity_item(*pictures, behind), platform::E_NOINTERFACE);
}

}  // namespace
