// The media grid's folder listing on its own thread: what it hands over and when
// it says so (a screenful first, then whatever waits, at most a batch at a time),
// the names it keeps, a stop that ends it at the folder's next child, and a plain
// collection that gives its list without asking the filter.

#include "pickers/filepicker/folder_listing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "pickers/filepicker/media_pane.h"
#include "tests/pickers/filepicker/support/pictures.h"
#include "tests/support/wait.h"

namespace {

using namespace quillet::testing;
using namespace std::chrono_literals;
using ozn::filepicker::FolderListing;
using ozn::filepicker::MediaPane;
using ItemPtr = std::shared_ptr<ozn::shell::model::Item>;

// Builds an item that carries a file name and nothing more, which is all the name filter looks at
// here. The copy widens each char to one char16_t, so it is right for ASCII names only.
ItemPtr named(const std::string& name) {
  auto item = std::make_shared<ozn::shell::model::Collection>();
  item->fileName = std::u16string(name.begin(), name.end());
  return item;
}

// The names run p0.jpg, p1.jpg and so on. All of them pass shownNames(), so the number of children
// the folder offers equals the number the listing keeps.
std::vector<ItemPtr> pictures(int n) {
  std::vector<ItemPtr> items;
  for (int i = 0; i < n; ++i) items.push_back(named("p" + std::to_string(i) + ".jpg"));
  return items;
}

// Matching ignores case, which is what lets c.JPEG through below.
std::wregex shownNames() { return std::wregex(MediaPane::kNameFilter, std::regex::ECMAScript | std::regex::icase); }

// Waits until the condition holds, within the suites' bound.
template <class Condition>
bool eventually(Condition&& condition) {
  return quillet::testing::waitUntil(condition, quillet::testing::kWaitBound, 1ms);
}

TEST(FolderListing, SaysSoOnceAScreenfulIsThereThenWhenItemsWaitAndHandsThemOverInOrder) {
  // The gate holds the folder after ten children, past the screenful of eight, so the first notice
  // can be checked while the listing is known to be unfinished.
  auto folder = std::make_shared<GatedFolder>(10);
  folder->items = pictures(20);
  // Atomic because the callback runs on the listing's thread while the test reads the count.
  std::atomic<int> notified{0};
  FolderListing listing(folder, shownNames(), 8, [&] { ++notified; });
  ASSERT_TRUE(folder->waitAtGate());
  EXPECT_EQ(notified, 1) << "once at the eighth, not again while that is not taken";

  auto batch = listing.take(100);
  ASSERT_EQ(batch.items.size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(batch.items[i], folder->items[i]) << i;
  EXPECT_FALSE(batch.ended);
  EXPECT_EQ(notified, 1) << "nothing waits";

  // The take above emptied the queue, so the remaining ten pictures start a new wait and cause one
  // more notice, however many of them arrive.
  folder->openGate();
  ASSERT_TRUE(folder->waitUntilReturned());
  ASSERT_TRUE(eventually([&] { return notified == 2; })) << "one notice for what came after the take";
  // Four of the ten waiting are taken and six stay. The third notice is expected with no waiting,
  // so take() has to give it before it returns.
  batch = listing.take(4);
  ASSERT_EQ(batch.items.size(), 4u);
  EXPECT_EQ(batch.items[0], folder->items[10]);
  EXPECT_FALSE(batch.ended);
  EXPECT_EQ(notified, 3) << "more waits: taking says so again";
  batch = listing.take(100);
  ASSERT_EQ(batch.items.size(), 6u);
  EXPECT_EQ(batch.items.back(), folder->items[19]);
  // The folder having returned does not mean the listing's thread has marked its end yet, so the
  // end is polled for and not asserted on the batch above.
  ASSERT_TRUE(eventually([&] { return listing.ended(); }));
  EXPECT_TRUE(listing.take(100).ended);
}

TEST(FolderListing, KeepsTheNamesShownAndSaysWhenAnEmptyListingEnds) {
  auto folder = std::make_shared<GatedFolder>(100);
  // Four of six stay: b.txt has the wrong extension, and the bare name jpg is no picture although
  // it spells one.
  folder->items = {named("a.jpg"), named("b.txt"), named("c.JPEG"), named("d.pdf"), named("jpg"), named("e.png")};
  std::atomic<int> notified{0};
  // Six children can never fill a screenful of 100, so the single notice can only come from the
  // end.
  FolderListing listing(folder, shownNames(), 100, [&] { ++notified; });
  ASSERT_TRUE(eventually([&] { return notified == 1; })) << "the end, short of a screenful";
  auto batch = listing.take(100);
  ASSERT_EQ(batch.items.size(), 4u);
  EXPECT_EQ(batch.items[0], folder->items[0]);
  EXPECT_EQ(batch.items[1], folder->items[2]);
  EXPECT_EQ(batch.items[2], folder->items[3]);
  EXPECT_EQ(batch.items[3], folder->items[5]);
  EXPECT_TRUE(batch.ended);

  auto empty = std::make_shared<GatedFolder>(100);
  std::atomic<int> told{0};
  FolderListing none(empty, shownNames(), 8, [&] { ++told; });
  ASSERT_TRUE(eventually([&] { return told == 1; }));
  EXPECT_TRUE(none.take(100).ended);
}

TEST(FolderListing, AStopEndsItAtTheFoldersNextChild) {
  // Three children stay below the screenful of eight, so no notice is due before the stop and the
  // final count of zero is exact.
  auto folder = std::make_shared<GatedFolder>(3);
  folder->items = pictures(50);
  std::atomic<int> notified{0};
  FolderListing listing(folder, shownNames(), 8, [&] { ++notified; });
  ASSERT_TRUE(folder->waitAtGate());
  // The stop must precede the opening of the gate; otherwise the folder could offer more children
  // before the listing sees it.
  listing.stop();
  folder->openGate();
  ASSERT_TRUE(folder->waitUntilReturned());
  EXPECT_EQ(folder->offered(), 4u) << "the three before the gate and the one that found the stop";
  ASSERT_TRUE(eventually([&] { return listing.ended(); }));
  EXPECT_TRUE(listing.take(100).items.empty()) << "what waited was dropped";
  EXPECT_EQ(notified, 0);
}

TEST(FolderListing, ACollectionGivesItsWholeListUnfiltered) {
  auto folder = std::make_shared<ozn::shell::model::Collection>();
  folder->items = {named("a.jpg"), named("notes.txt"), named("b.png")};
  std::atomic<int> notified{0};
  FolderListing listing(folder, shownNames(), 8, [&] { ++notified; });
  ASSERT_TRUE(eventually([&] { return notified == 1; }));
  const auto batch = listing.take(100);
  // Comparing the whole vectors checks the order too, and that notes.txt, which the filter would
  // refuse, is still there.
  EXPECT_EQ(batch.items, folder->items);
  EXPECT_TRUE(batch.ended);
}

}  // namespace
