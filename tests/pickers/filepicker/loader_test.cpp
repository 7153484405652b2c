// The background loader on its own: the index windows, the edge ladder and the
// budget's distribution as tables, the passes of the item list, the proxies'
// slots, and the loader thread over items that count what they are asked (one of
// which cannot be made), started, woken and stopped.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <thread>
#include <vector>

#include "pickers/filepicker/async_loader.h"
#include "platform/d2d/d2d.h"
#include "tests/support/wait.h"

namespace ozn::filepicker {
// It stands in the namespace of IndexRange because GoogleTest finds PrintTo by argument-dependent
// lookup; in the unnamed namespace below it would not be found. The brackets show that the end is
// not part of the range.
void PrintTo(const IndexRange& r, std::ostream* os) { *os << "[" << r.begin << ", " << r.end << ")"; }
}  // namespace ozn::filepicker

namespace {

using namespace ozn::filepicker;
using platform::E_FAIL;
using platform::E_ILLEGAL_METHOD_CALL;
using platform::S_FALSE;
using platform::S_OK;

// A bitmap that only tells its edge.
class FakeBitmap : public platform::d2d::resource {
 public:
  // The edge stands in for the picture, so a test can tell which size was made, held or shown
  // without any graphics device.
  explicit FakeBitmap(std::uint32_t edge) : edge(edge) {}
  std::uint32_t edge;
};

// An item that makes fake bitmaps (or fails to) and records what happens to it.
class FakeItem : public AsyncItem, public ozn::Disposable, public std::enable_shared_from_this<FakeItem> {
 public:
  explicit FakeItem(bool broken = false) : broken(broken) {}
  // Separate from the constructor because shared_from_this() works only once a shared_ptr owns the
  // item. It must run before setMutex, setMemoryManager, load or dispose, all of which use the
  // proxy unchecked.
  void attach() {
    proxy = std::make_shared<AsyncItemProxy>();
    proxy->setOwner(shared_from_this());
  }
  // Item and proxy get the same mutex, so the bitmap shown is guarded by the lock that the
  // loader's side uses. The methods below that lock it need this call first.
  void setMutex(MutexPtr next) override {
    mutex = next;
    proxy->setMutex(next);
  }
  void setMemoryManager(std::shared_ptr<AsyncMemoryManager> manager) override { proxy->setMemoryManager(manager); }
  void setIndex(std::int32_t next) override { index_ = next; }
  std::int32_t index() const override { return index_; }
  std::pair<HRESULT, BitmapObject> createBitmap(std::uint32_t edge) override {
    // Counted before the failure, so a broken item still shows that the loader tried it.
    ++made;
    if (broken) return {static_cast<HRESULT>(0x88982F50u), nullptr};  // a picture that cannot be decoded
    return {S_OK, std::make_shared<FakeBitmap>(edge)};
  }
  HRESULT setBitmap(const BitmapObject& bitmap) override {
    Lock lock(*mutex);
    shown = bitmap;
    return S_OK;
  }
  void forgetBitmap(const BitmapObject& bitmap) override {
    Lock lock(*mutex);
    // Only the bitmap being given up is dropped; if another one has replaced it on the screen in
    // the meantime, that one stays.
    if (shown == bitmap) shown.reset();
  }
  HRESULT requestRedraw() override {
    ++redraws;
    return S_OK;
  }
  HRESULT load(Zone zone, Level level) override { return proxy->load(zone, level); }
  HRESULT release(Level level) override {
    proxy->drop(level);
    return S_OK;
  }
  // Zero means that nothing is shown. The lock is needed because the loader's thread may be
  // setting the bitmap at this moment.
  std::uint32_t shownEdge() {
    Lock lock(*mutex);
    auto* fake = dynamic_cast<FakeBitmap*>(shown.get());
    return fake ? fake->edge : 0;
  }

  bool broken;
  MutexPtr mutex;
  std::shared_ptr<AsyncItemProxy> proxy;
  BitmapObject shown;
  // Both counters rise on the loader's thread while the test polls them, hence atomics.
  std::atomic<int> made{0};
  std::atomic<int> redraws{0};

 protected:
  // Disposing the item ends its proxy; from then on load() answers E_ILLEGAL_METHOD_CALL, which
  // the tests check.
  void onDispose() override { proxy->dispose(); }

 private:
  std::int32_t index_ = 0;
};

// Tells the memory manager how large a cell is. The size is public so that a test can zoom by
// changing it, but the manager has to be told to ask again.
class FixedCell : public AsyncMemoryManagerClient {
 public:
  explicit FixedCell(std::int32_t size) : size(size) {}
  HRESULT cellSize(std::int32_t& out) override {
    out = size;
    return S_OK;
  }
  std::int32_t size;
};

struct Windows {
  IndexRange visible, ahead, behind;
};

// The near windows are compared with the layout's plain ones, used for the large level, and the
// far windows with the wider ones, used for the small level.
struct WindowCase {
  const char* name;
  std::uint32_t page;
  std::int32_t first;
  std::int32_t items;
  Windows near, far;
};
void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

class LayoutWindows : public ::testing::TestWithParam<WindowCase> {};

TEST_P(LayoutWindows, ReachTwoPagesAheadAndOneBehindClampedToTheItems) {
  const WindowCase& c = GetParam();
  auto mutex = std::make_shared<Mutex>();
  AsyncLayoutManager layout(mutex);
  layout.setBounds(c.items);
  layout.setPageCount(c.page);
  layout.setFirst(c.first);
  EXPECT_EQ(layout.visible, c.near.visible);
  EXPECT_EQ(layout.ahead, c.near.ahead);
  EXPECT_EQ(layout.behind, c.near.behind);
  EXPECT_EQ(layout.farVisible, c.far.visible);
  EXPECT_EQ(layout.farAhead, c.far.ahead);
  EXPECT_EQ(layout.farBehind, c.far.behind);
  EXPECT_EQ(layout.zoneCount(Zone::visible, Level::large), static_cast<std::uint32_t>(c.near.visible.size()));
  EXPECT_EQ(layout.zoneCount(Zone::ahead, Level::small), static_cast<std::uint32_t>(c.far.ahead.size()));
  // Outside is whatever lies before the behind window and after the ahead one: for page 10 and
  // first 20 that is 9 + (100 − 51) = 58 items.
  EXPECT_EQ(layout.zoneCount(Zone::outside, Level::large),
            static_cast<std::uint32_t>(c.near.behind.begin + (c.items - c.near.ahead.end)));
}

// Page 10 with first 20 gives 10 visible items, 21 ahead and 11 behind; the far windows hold 13,
// 27 and 14. Near the ends they are cut to the items that exist. A first of 500 among 40 items
// counts as 40, which leaves visible and ahead empty, but behind still covers the last 11.
INSTANTIATE_TEST_SUITE_P(
    Cases, LayoutWindows,
    ::testing::Values(
        WindowCase{"page10_first20", 10, 20, 100, {{20, 30}, {30, 51}, {9, 20}}, {{20, 33}, {33, 60}, {6, 20}}},
        WindowCase{"at_the_start", 10, 0, 100, {{0, 10}, {10, 31}, {0, 0}}, {{0, 13}, {13, 40}, {0, 0}}},
        WindowCase{"few_items", 10, 0, 25, {{0, 10}, {10, 25}, {0, 0}}, {{0, 13}, {13, 25}, {0, 0}}},
        WindowCase{"first_past_the_end", 10, 500, 40, {{40, 40}, {40, 40}, {29, 40}}, {{40, 40}, {40, 40}, {26, 40}}},
        WindowCase{"no_items", 10, 0, 0, {{0, 0}, {0, 0}, {0, 0}}, {{0, 0}, {0, 0}, {0, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LayoutWindows, ZonesOfTheSmallLevelStretchTheIndexAroundTheFirst) {
  AsyncLayoutManager layout(std::make_shared<Mutex>());
  layout.setBounds(100);
  layout.setPageCount(10);
  layout.setFirst(20);
  // The near visible window is [20, 30), so 29 is its last index and 30 already falls out at the
  // quick level.
  EXPECT_TRUE(layout.inZone(29, Zone::visible, Level::large));
  EXPECT_FALSE(layout.inZone(30, Zone::visible, Level::quick));
  // 30 stretches to trunc(10 / 100 x 121 + 20) = 32, still in the far visible window.
  EXPECT_TRUE(layout.inZone(30, Zone::visible, Level::small));
  EXPECT_TRUE(layout.inZone(60, Zone::outside, Level::large));
  EXPECT_FALSE(layout.inZone(51, Zone::outside, Level::large)) << "the end of the ahead window itself is not outside";
  // By the same stretching, 3 becomes (3 − 20) / 100 × 121 + 20 = −0.57, which lies before the far
  // behind window's begin of 6.
  EXPECT_TRUE(layout.inZone(3, Zone::outside, Level::small));
}

TEST(EdgeLadder, FromACellOf128StepsByTenPercentWithMarksEveryFifthStep) {
  AsyncMemoryManager memory(std::make_shared<Mutex>());
  // Each step is cut to a whole number before the next is taken: upwards 128 × 1.1 = 140.8 gives
  // 140, then 154, then 169; downwards 128 / 1.1 = 116.4 gives 116, then 105. Rounding only at the
  // end would give other edges.
  memory.buildLadder(128);
  EXPECT_EQ(memory.ladder, (std::vector<std::uint32_t>{19, 21, 24,  27,  30,  33,  37,  41,  46,  51,  57,  63,  70, 78,
                                                       86, 95, 105, 116, 128, 140, 154, 169, 185, 203, 223, 245, 269}));
  std::vector<std::uint32_t> marked;
  for (std::size_t i = 0; i < memory.ladder.size(); ++i)
    if (memory.marks[i]) marked.push_back(memory.ladder[i]);
  // Marks are counted from the cell's own edge in both directions: 128 stands at index 18, 203 at
  // 23, and 78, 46 and 27 at 13, 8 and 3.
  EXPECT_EQ(marked, (std::vector<std::uint32_t>{27, 46, 78, 128, 203}));
  // The number of edges below the cell is also the index of 128 in the ladder.
  EXPECT_EQ(memory.belowCount, 18u);

  // Each pair is the large edge, then the small one, where 0 means that no small bitmap is wanted.
  // A cell of 48 is content with the mark 46 just under it, while 60 goes up to 78. At 140 and 150
  // the mark 128 serves as the small size beside 203; from 166 on it no longer does. A cell of 256
  // is past the last mark and takes its own size.
  const std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> sizes = {
      {48, {46, 0}},     {60, {78, 0}},   {100, {128, 0}}, {128, {128, 0}}, {140, {203, 128}},
      {150, {203, 128}}, {166, {203, 0}}, {200, {203, 0}}, {256, {256, 0}}};
  for (const auto& [cell, expected] : sizes) EXPECT_EQ(memory.pickSizes(cell), expected) << "cell " << cell;
}

TEST(Budget, AWindowThatDoesNotFitSharesWhatIsLeftAndTheLaterWindowsGetNothing) {
  auto mutex = std::make_shared<Mutex>();
  auto layout = std::make_shared<AsyncLayoutManager>(mutex);
  auto memory = std::make_shared<AsyncMemoryManager>(mutex);
  // The two managers are linked both ways: memory reads the windows from the layout, and the
  // layout tells memory, as its client, when they change.
  memory->layoutManager = layout;
  memory->setClient(std::make_shared<FixedCell>(128));
  layout->addClient(memory);
  layout->setBounds(1000);
  layout->setPageCount(10);
  layout->setFirst(100);
  EXPECT_EQ(memory->edge(Level::large, Zone::visible), 128u);
  EXPECT_EQ(memory->edge(Level::large, Zone::ahead), 128u);
  EXPECT_EQ(memory->edge(Level::small, Zone::visible), 0u) << "a cell of 128 wants no small bitmaps";

  // Room for a little more than half of the visible window at 128.
  memory->budget = 128 * 128 * 4 * 6;
  // Assigning the budget distributes nothing by itself; moving the first item changes the layout,
  // and that makes the edges be worked out again.
  layout->setFirst(101);
  // The budget holds six bitmaps of 128 × 128 at 4 bytes a pixel, 393216 bytes, for ten visible
  // items. Each gets 39321.6 bytes, or 9830.4 pixels, which is an edge of 99. That uses everything
  // up, so the windows ahead and behind get 0.
  const auto expected = static_cast<std::uint32_t>(std::sqrt(double(memory->budget) / 10 / 4));
  EXPECT_EQ(memory->edge(Level::large, Zone::visible), expected);
  EXPECT_EQ(memory->edge(Level::large, Zone::ahead), 0u);
  EXPECT_EQ(memory->edge(Level::large, Zone::behind), 0u);
  layout->dispose();
  memory->dispose();
}

TEST(ItemList, HandsOutNinePassesWithTheirTypesThenNothingUntilReset) {
  auto mutex = std::make_shared<Mutex>();
  AsyncItemList list(mutex);
  EXPECT_EQ(list.next().hr, S_FALSE);
  auto a = std::make_shared<FakeItem>(), b = std::make_shared<FakeItem>();
  a->attach();
  b->attach();
  list.add(a);
  list.add(b);
  std::vector<std::uint32_t> types;
  // The type is the number of the pass, and each pass goes through the whole list before the next
  // begins. Two items in nine passes give eighteen entries.
  for (auto next = list.next(); next.hr == S_OK; next = list.next()) types.push_back(next.type);
  EXPECT_EQ(types, (std::vector<std::uint32_t>{0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8}));
  EXPECT_EQ(list.next().hr, S_FALSE) << "exhausted";
  list.resetCursor();
  EXPECT_EQ(list.next().item, a);
}

// Sets a proxy up over a layout of 100 items with a page of 10 at the start.
struct ProxyBench {
  // Declared first because the layout and memory initializers below use it, and members are
  // initialized in the order of their declaration.
  MutexPtr mutex = std::make_shared<Mutex>();
  std::shared_ptr<AsyncLayoutManager> layout = std::make_shared<AsyncLayoutManager>(mutex);
  std::shared_ptr<AsyncMemoryManager> memory = std::make_shared<AsyncMemoryManager>(mutex);
  std::shared_ptr<FixedCell> cell = std::make_shared<FixedCell>(128);
  std::shared_ptr<FakeItem> item = std::make_shared<FakeItem>();

  ProxyBench() {
    memory->layoutManager = layout;
    memory->setClient(cell);
    layout->addClient(memory);
    layout->setBounds(100);
    layout->setPageCount(10);
    // The proxy must exist before the mutex and the memory manager are handed to the item, which
    // passes them on to it.
    item->attach();
    item->setMutex(mutex);
    item->setMemoryManager(memory);
  }
  ~ProxyBench() {
    layout->dispose();
    memory->dispose();
  }
  void setCell(std::int32_t size) {
    cell->size = size;
    // The new size is only read when the manager works out its edges again, so the layout change
    // is reported by hand here.
    memory->onLayoutChanged();
  }
};

TEST(ItemProxy, KeepsABitmapOfTheWantedEdgeAndSwapsSlotsInsteadOfMakingItAgain) {
  ProxyBench bench;
  auto& proxy = *bench.item->proxy;
  // The item's index is 0, which lies in the visible window [0, 10).
  EXPECT_EQ(bench.item->load(Zone::visible, Level::quick), S_OK);
  EXPECT_EQ(proxy.largeEdge, 128u) << "nothing held: quick loads the large bitmap";
  EXPECT_EQ(bench.item->shownEdge(), 128u);
  EXPECT_EQ(bench.item->redraws, 1);
  EXPECT_EQ(bench.item->load(Zone::visible, Level::large), S_OK);
  EXPECT_EQ(bench.item->made, 1) << "the edge held is the one wanted";

  // Zooming to 140 wants 203 large and 128 small: the old large becomes the small one.
  bench.setCell(140);
  EXPECT_EQ(bench.item->load(Zone::visible, Level::large), S_OK);
  EXPECT_EQ(proxy.largeEdge, 203u);
  EXPECT_EQ(proxy.smallEdge, 128u);
  EXPECT_EQ(bench.item->made, 2);
  EXPECT_EQ(bench.item->load(Zone::visible, Level::small), S_OK);
  EXPECT_EQ(bench.item->made, 2) << "the small slot already holds 128";
  EXPECT_EQ(bench.item->shownEdge(), 203u) << "the smaller bitmap does not replace the larger one shown";

  // Back to 128, whose large edge is held as small: the two slots swap.
  bench.setCell(128);
  // A cell of 128 wants no small bitmap, yet the 203 is kept in the small slot instead of being
  // thrown away, so zooming in again could use it. The count of bitmaps made stays at 2.
  EXPECT_EQ(bench.item->load(Zone::visible, Level::large), S_OK);
  EXPECT_EQ(proxy.largeEdge, 128u);
  EXPECT_EQ(proxy.smallEdge, 203u);
  EXPECT_EQ(bench.item->made, 2);

  // The bitmap dropped is the one on the screen, so the item is told to forget it and shows
  // nothing; the other slot does not step in.
  bench.item->release(Level::large);
  EXPECT_EQ(proxy.large, nullptr);
  EXPECT_EQ(bench.item->shownEdge(), 0u) << "a released bitmap is not kept by the thumbnail either";
  // A refused zone gives E_FAIL, which is distinct from the answer of a disposed proxy two lines
  // on.
  EXPECT_EQ(bench.item->load(Zone::outside, Level::large), E_FAIL);
  bench.item->dispose();
  EXPECT_EQ(bench.item->load(Zone::visible, Level::large), E_ILLEGAL_METHOD_CALL);
}

TEST(ItemProxy, AnItemWhoseBitmapCannotBeMadeKeepsAnEmptySlot) {
  ProxyBench bench;
  auto broken = std::make_shared<FakeItem>(true);
  broken->attach();
  broken->setMutex(bench.mutex);
  broken->setMemoryManager(bench.memory);
  EXPECT_TRUE(platform::failed(broken->load(Zone::visible, Level::large)));
  EXPECT_EQ(broken->proxy->large, nullptr);
  // The edge must stay 0 with the empty slot; if the wanted edge were noted here, a later load
  // would take the bitmap for present and never try again.
  EXPECT_EQ(broken->proxy->largeEdge, 0u);
  EXPECT_EQ(broken->redraws, 0);
}

// A loader over `count` items at cell 128, page 10.
struct LoaderBench {
  std::shared_ptr<AsyncLoaderManager> manager = std::make_shared<AsyncLoaderManager>();
  std::vector<std::shared_ptr<FakeItem>> items;

  // The default of −1 matches no index, so no item is broken. The manager is initialized before
  // the first item is added.
  explicit LoaderBench(int count, int brokenAt = -1) {
    EXPECT_EQ(manager->initialize(std::make_shared<FixedCell>(128)), S_OK);
    for (int i = 0; i < count; ++i) add(i == brokenAt);
  }
  ~LoaderBench() { manager->dispose(); }
  void add(bool broken = false) {
    auto item = std::make_shared<FakeItem>(broken);
    item->attach();
    // The index is the size of the list before the item joins it, so items are numbered from 0
    // without gaps.
    EXPECT_EQ(manager->add(item, static_cast<std::int32_t>(items.size())), S_OK);
    items.push_back(item);
  }
  // Idle means that the item list has used up its passes. The loader's thread moves the pass on,
  // so it is read under the manager's mutex.
  bool idle() {
    Lock lock(*manager->mutex);
    return manager->itemList->pass >= manager->itemList->passLimit;
  }
  bool waitIdle() {
    return quillet::testing::waitUntil([&] { return idle(); }, quillet::testing::kWaitBound,
                                       std::chrono::milliseconds(2));
  }
};

TEST(Loader, LoadsTheWindowsGoesOnPastABrokenItemAndReleasesWhatScrollsAway) {
  // From first 0 the visible window is [0, 10) and the one ahead [10, 31), so items 0 to 30 must
  // end up loaded, apart from the broken one.
  LoaderBench bench(60, 3);
  ASSERT_EQ(bench.manager->start(), S_OK);
  ASSERT_TRUE(bench.waitIdle());
  for (int i = 0; i < 31; ++i) {
    if (i == 3) continue;
    EXPECT_EQ(bench.items[i]->shownEdge(), 128u) << "item " << i;
  }
  EXPECT_EQ(bench.items[3]->shownEdge(), 0u);
  // This tells a failed attempt from an item that was merely skipped.
  EXPECT_GT(bench.items[3]->made, 0);
  EXPECT_EQ(bench.items[45]->made, 0) << "beyond the ahead window";

  // The windows move to [40, 50) visible, [50, 60) ahead and [29, 40) behind, so 59 is loaded and
  // 0 falls outside. waitIdle() directly afterwards relies on setFirst() having reopened the
  // passes before it returns; otherwise the old idle state would be seen.
  bench.manager->setFirst(40);
  ASSERT_TRUE(bench.waitIdle());
  EXPECT_EQ(bench.items[59]->shownEdge(), 128u);
  EXPECT_EQ(bench.items[0]->proxy->large, nullptr) << "far behind: released";
  EXPECT_EQ(bench.items[0]->shownEdge(), 0u);
  // Having nothing to do is not an end: the thread is still there, and the broken item has not
  // stopped it.
  EXPECT_EQ(bench.manager->loader->state.load(), AsyncLoader::running);
}

TEST(Loader, SleepsWithoutItemsWakesForANewOneAndStopsCleanly) {
  LoaderBench bench(0);
  EXPECT_EQ(bench.manager->loader->stop(), S_OK) << "never started";
  ASSERT_EQ(bench.manager->start(), S_OK);
  // A loader that already has its thread refuses to make a second one.
  EXPECT_EQ(bench.manager->loader->create(), E_ILLEGAL_METHOD_CALL);
  // Gives the thread time to find the list empty and go to sleep, so that the add below has to
  // wake it.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  bench.add();
  // The result of the wait is not looked at, because the check after it fails with the edge found
  // if the time runs out.
  quillet::testing::waitUntil([&] { return bench.items[0]->shownEdge() != 0; }, quillet::testing::kWaitBound,
                              std::chrono::milliseconds(2));
  EXPECT_EQ(bench.items[0]->shownEdge(), 128u);
  ASSERT_TRUE(bench.waitIdle());
  auto loader = bench.manager->loader;
  EXPECT_EQ(loader->stop(), S_OK);
  EXPECT_FALSE(loader->hasThread());
  EXPECT_EQ(loader->exitCode, static_cast<std::uint32_t>(S_FALSE)) << "ended by the stop event";
  // Stopping twice is allowed, so the bench's destructor can still dispose the manager after this.
  EXPECT_EQ(loader->stop(), S_OK) << "a finished thread";
}

}  // namespace

// A folder left while its thumbnails load: the pane takes the items out of the list
// and disposes them on its own thread while the loader thread is in the middle of
// making their bitmaps, and the next folder's items load. A disposed item's proxy
// loads nothing more, and the loader goes on (under ThreadSanitizer: without the
// dispose racing the loader's calls on the proxy).
TEST(Loader, ItemsDisposedWhileTheLoaderWorksOnThemAreLeftAloneAndTheNextOnesLoad) {
  LoaderBench bench(0);
  ASSERT_EQ(bench.manager->start(), S_OK);
  // A folder's items, indexed from 0 as the list holds them.
  const auto show = [&](int count) {
    const std::size_t first = bench.items.size();
    for (int i = 0; i < count; ++i) {
      auto item = std::make_shared<FakeItem>();
      item->attach();
      EXPECT_EQ(bench.manager->add(item, i), S_OK);
      bench.items.push_back(item);
    }
    return first;
  };
  // The moment at which the dispose meets the loader differs from round to round, so twenty
  // folders give the race many chances to show.
  for (int folder = 0; folder < 20; ++folder) {
    const std::size_t first = show(40);
    // Wait until the loader works on this folder, then leave it.
    ASSERT_TRUE(quillet::testing::waitUntil([&] { return bench.items[first]->made > 0; }, quillet::testing::kWaitBound,
                                            std::chrono::milliseconds(1)));
    // The list is emptied before the items are disposed, so the loader is not handed another of
    // them. One that it has already taken may still be in work, and that overlap is what is
    // tested.
    bench.manager->itemList->clear();
    for (std::size_t i = first; i < bench.items.size(); ++i) bench.items[i]->dispose();
    // Here the load is called from the test's own thread, to show that a disposed proxy refuses
    // whoever asks.
    for (std::size_t i = first; i < bench.items.size(); ++i)
      EXPECT_EQ(bench.items[i]->load(Zone::visible, Level::large), E_ILLEGAL_METHOD_CALL) << "item " << i;
  }
  // Twenty items fit within the visible and ahead windows, which reach to 31, so every one must be
  // loaded once the loader is idle.
  const std::size_t first = show(20);
  ASSERT_TRUE(bench.waitIdle());
  for (std::size_t i = first; i < bench.items.size(); ++i) EXPECT_EQ(bench.items[i]->shownEdge(), 128u) << "item " << i;
  EXPECT_EQ(bench.manager->loader->state.load(), AsyncLoader::running);
}
