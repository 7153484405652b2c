/*
 * Loads thumbnails on a worker thread within a byte budget, the items nearest the screen first. A
 * change of page count, first index or item count makes the layout manager recompute its index
 * windows and call its clients: the loader restarts its passes and wakes, and the memory manager
 * turns window sizes and cell size into a bitmap edge per level and window. The thread then takes
 * items with a pass number from the list, tests them against the windows and has them load or
 * release. The parts share one re-entrant mutex, so these callbacks can lock it again while a
 * setter holds it.
 */
#include "pickers/filepicker/async_loader.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "platform/com.h"

namespace ozn::filepicker {

using platform::E_FAIL;
using platform::E_ILLEGAL_METHOD_CALL;
using platform::E_INVALIDARG;
using platform::E_POINTER;
using platform::S_FALSE;
using platform::S_OK;

// --- Layout windows -----------------------------------------------------------------

void AsyncLayoutManager::setBounds(std::int32_t n) {
  Lock lock(*mutex);
  // A bound can also be the end of a window, so upperBound is one past the last index: 100 items
  // give 0 and 100. The min and max keep lowerBound at or below upperBound, which clamp relies on,
  // even for a negative n.
  lowerBound = std::min(n, 0);
  upperBound = std::max(n, 0);
  // Items that come beyond the windows change nothing the loader or the budget
  // works on (a long folder growing as it is listed): they are not announced.
  recompute(false);
}

void AsyncLayoutManager::setPageCount(std::uint32_t n) {
  Lock lock(*mutex);
  pageCount = n;
  recompute();
}

// The clients are called even when n is the value already set, as in setPageCount. That restarts
// the passes and makes the memory manager ask for the cell size again.
void AsyncLayoutManager::setFirst(std::int32_t n) {
  Lock lock(*mutex);
  first = n;
  recompute();
}

// Clients are called in the order they were added, on the thread that changed the layout and with
// the mutex held.
HRESULT AsyncLayoutManager::addClient(std::shared_ptr<AsyncLayoutManagerClient> client) {
  if (!client) return E_POINTER;
  Lock lock(*mutex);
  clients.push_back(std::move(client));
  return S_OK;
}

// Takes 64 bits because a first index plus a page count can exceed the 32-bit range; the value is
// narrowed only once it is within the bounds.
std::int32_t AsyncLayoutManager::clamp(std::int64_t i) const {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(i, lowerBound, upperBound));
}

// The caller holds the mutex. With 100 items, first 30 and a page of 10, visible is [30, 40),
// ahead is 200 percent of a page plus one item, [40, 61), and behind is 100 percent plus one, [19,
// 30). Clamping shortens or empties a window at the ends of the list: with first 0, behind is [0,
// 0).
void AsyncLayoutManager::recompute(bool always) {
  const std::array<IndexRange, 6> before = {visible, ahead, behind, farVisible, farAhead, farBehind};
  const float p = static_cast<float>(pageCount) / 100.0f;
  const auto a1 = static_cast<std::int64_t>(static_cast<float>(aheadPercent) * p + 1);
  const auto b1 = static_cast<std::int64_t>(static_cast<float>(behindPercent) * p + 1);
  const std::int64_t f = clampedFirst();
  const std::int64_t pc = pageCount;
  visible = {clamp(f), clamp(f + pc)};
  ahead = {clamp(f + pc), clamp(f + pc + a1)};
  behind = {clamp(f - b1), clamp(f)};

  // The far page is farPercent of the real page plus one item, 13 for a page of 10. The far ahead
  // and behind windows are percentages of this longer page.
  const auto v = static_cast<std::int64_t>(static_cast<float>(farPercent) * p + 1);
  const float q = static_cast<float>(v) / 100.0f;
  const auto a2 = static_cast<std::int64_t>(static_cast<float>(aheadPercent) * q + 1);
  const auto b2 = static_cast<std::int64_t>(static_cast<float>(behindPercent) * q + 1);
  farVisible = {clamp(f), clamp(f + v)};
  farAhead = {clamp(f + v), clamp(f + v + a2)};
  farBehind = {clamp(f - b2), clamp(f)};

  if (!always && before == std::array<IndexRange, 6>{visible, ahead, behind, farVisible, farAhead, farBehind}) return;
  for (const auto& client : clients) client->onLayoutChanged();
}

bool AsyncLayoutManager::inZone(std::int32_t index, Zone zone, Level level) const {
  Lock lock(*mutex);
  const bool near = level != Level::small;
  std::int32_t i = index;
  if (!near) {
    const float f = static_cast<float>(clampedFirst());
    // The distance from the first item is stretched by farPercent before it is compared with the
    // far windows. With first 30 and a page of 10, index 40 maps to 42 and is still in the far
    // visible window [30, 43), while index 41 maps to 43 and counts as ahead.
    i = static_cast<std::int32_t>((static_cast<float>(index) - f) / 100.0f * static_cast<float>(farPercent) + f);
  }
  const IndexRange& b = near ? behind : farBehind;
  const IndexRange& v = near ? visible : farVisible;
  const IndexRange& a = near ? ahead : farAhead;
  switch (zone) {
    case Zone::behind: return b.contains(i);
    case Zone::visible: return v.contains(i);
    case Zone::ahead: return a.contains(i);
    case Zone::outside: return i < b.begin || i > a.end;
  }
  return false;
}

// Counts are plain window lengths, without the stretching inZone applies to an index, so a page of
// 10 counts as 13 visible items at level small.
std::uint32_t AsyncLayoutManager::zoneCount(Zone zone, Level level) const {
  Lock lock(*mutex);
  if (level != Level::small && level != Level::large && level != Level::quick) return 0;
  const bool near = level != Level::small;
  const IndexRange& b = near ? behind : farBehind;
  const IndexRange& v = near ? visible : farVisible;
  const IndexRange& a = near ? ahead : farAhead;
  switch (zone) {
    case Zone::behind: return static_cast<std::uint32_t>(b.size());
    case Zone::visible: return static_cast<std::uint32_t>(v.size());
    case Zone::ahead: return static_cast<std::uint32_t>(a.size());
    case Zone::outside: return static_cast<std::uint32_t>((b.begin - lowerBound) + (upperBound - a.end));
  }
  return 0;
}

// The clients include the loader and the memory manager, which both hold this object. Clearing the
// list breaks those ownership cycles; otherwise none of the three would be freed.
void AsyncLayoutManager::onDispose() {
  Lock lock(*mutex);
  clients.clear();
}

// --- Memory budget -------------------------------------------------------------------

void AsyncMemoryManager::setClient(std::shared_ptr<AsyncMemoryManagerClient> next) {
  Lock lock(*mutex);
  client = std::move(next);
}

HRESULT AsyncMemoryManager::onLayoutChanged() {
  Lock lock(*mutex);
  if (!layoutManager) return E_FAIL;
  // The loops cast straight to the enums: rows are small and large, columns behind, visible and
  // ahead. Renumbering Level or Zone would change what the tables mean.
  for (int level = 0; level < 2; ++level)
    for (int zone = 0; zone < 3; ++zone)
      counts[level][zone] = layoutManager->zoneCount(static_cast<Zone>(zone), static_cast<Level>(level));
  // Stays 0 without a client. Until a ladder exists, a cell of 0 makes every edge 0, so nothing is
  // granted to any window.
  std::int32_t cell = 0;
  if (client) client->cellSize(cell);
  recompute(static_cast<std::uint32_t>(std::max(cell, 0)));
  return S_OK;
}

std::uint32_t AsyncMemoryManager::edge(Level level, Zone zone) const {
  Lock lock(*mutex);
  const int l = static_cast<int>(level), z = static_cast<int>(zone);
  // The quick level and the outside window have no entry and get 0; a caller with quick work has
  // to ask for the large level.
  if (l < 0 || l > 1 || z < 0 || z > 2) return 0;
  return edges[l][z];
}

// Builds rising candidate edges around the cell, each step rounded down: a cell of 100 gives 90,
// 81, 73 and so on below it, and 110, 121, 133, 146, 160 above. Only marked rungs are meant as
// bitmap edges, so nearby cell sizes share one bitmap size.
void AsyncMemoryManager::buildLadder(std::uint32_t cell) {
  ladder.assign(1, cell);
  marks.assign(1, 1);
  ladderBase = cell;
  belowCount = 0;
  // With the default steps this is 4 - 1 + 2 = 5: the cell itself is marked, then every fifth rung
  // in both directions, so 160 and 256 above a cell of 100.
  const std::uint32_t markPeriod = maxStepsUp - markBase + maxStepsDown;
  const float factor = stepRatio + 1.0f;
  for (std::uint32_t n = 1; ladder.front() > minEdge; ++n) {
    ladder.insert(ladder.begin(), static_cast<std::uint32_t>(static_cast<float>(ladder.front()) / factor));
    marks.insert(marks.begin(), n % markPeriod == 0 ? 1u : 0u);
    ++belowCount;
  }
  for (std::uint32_t n = 1; ladder.back() < maxEdge; ++n) {
    ladder.push_back(static_cast<std::uint32_t>(factor * static_cast<float>(ladder.back())));
    marks.push_back(n % markPeriod == 0 ? 1u : 0u);
  }
}

// Finds the first rung above the cell, then the nearest marks at or below it and at or above it. A
// mark below counts within maxStepsDown rungs, a mark above only when fewer than maxStepsUp away.
std::pair<std::uint32_t, std::uint32_t> AsyncMemoryManager::pickSizes(std::uint32_t cell) const {
  if (ladder.empty()) return {0, 0};
  std::size_t i = 0;
  while (i + 1 < ladder.size() && ladder[i] <= cell) ++i;
  // The cell has run past the ladder, or only its last rung is larger: a fixed edge is used and no
  // smaller bitmap.
  if (i + 1 >= ladder.size()) return {256, 0};
  std::size_t j = i;
  while (j >= 1 && !marks[j]) --j;
  const bool below = j >= 1 && marks[j] && i - j <= maxStepsDown;
  std::size_t d = i;
  while (d < ladder.size() && !marks[d]) ++d;
  const bool markAbove = d < ladder.size();
  if (!markAbove) d = 0;
  const bool above = markAbove && d - i < maxStepsUp;
  // On the ladder built for 100, a cell of 115 stops at rung 121, two above the mark 100 and three
  // below the mark 160, and gets {160, 100}. A cell of 100 stops at 110, four rungs from 160, and
  // gets {100, 0}; a cell of 125 stops at 133, three rungs from 100, and gets {160, 0}. If the
  // rung itself is marked, both marks coincide and the smaller edge is 0.
  if (below && above) {
    const std::uint32_t large = ladder[d], small = ladder[j];
    return {large, large == small ? 0 : small};
  }
  if (below) return {ladder[j], 0};
  return {ladder[d], 0};
}

// Grants the windows their share in order of importance, at 4 bytes a pixel. The edge carries over
// from window to window, so a later one never gets larger bitmaps than an earlier one.
void AsyncMemoryManager::distribute(Level level, std::uint32_t edge, std::uint64_t& remaining) {
  const int l = static_cast<int>(level);
  for (Zone zone : {Zone::visible, Zone::ahead, Zone::behind}) {
    const int z = static_cast<int>(zone);
    const std::uint64_t count = counts[l][z];
    std::uint64_t perItem = std::uint64_t{edge} * edge * 4;
    std::uint64_t need = perItem * count;
    // When the window does not fit, its items split what is left. The default budget holds exactly
    // 2000 bitmaps of edge 256; 2500 visible items get 209715 bytes each, hence edge 228, and a
    // non-empty window after them gets 0.
    if (need > remaining) {
      need = remaining;
      perItem = count ? remaining / count : 0;
    }
    remaining -= need;
    edge = static_cast<std::uint32_t>(std::sqrt(static_cast<double>(perItem / 4)));
    edges[l][z] = edge;
  }
}

void AsyncMemoryManager::recompute(std::uint32_t cell) {
  Lock lock(*mutex);
  // The ladder is built once, from the first cell size that is not zero; later sizes are looked up
  // in it, which keeps the bitmap edges stable while zooming.
  if (ladder.empty() && cell != 0) buildLadder(cell);
  std::uint64_t remaining = budget;
  const auto [large, small] = pickSizes(cell);
  // Large bitmaps for all three windows are paid for first; the small ones share only what
  // remains.
  distribute(Level::large, large, remaining);
  distribute(Level::small, small, remaining);
}

void AsyncMemoryManager::onDispose() {
  Lock lock(*mutex);
  layoutManager.reset();
  client.reset();
  std::fill(&counts[0][0], &counts[0][0] + 6, 0u);
  // With zero edges, a proxy that still asks is granted nothing and lets its bitmap go.
  std::fill(&edges[0][0], &edges[0][0] + 6, 0u);
  ladder.clear();
  marks.clear();
}

// --- Item list -----------------------------------------------------------------------

HRESULT AsyncItemList::add(std::shared_ptr<AsyncItem> item) {
  if (!item) return E_POINTER;
  Lock lock(*mutex);
  items.push_back(std::move(item));
  if (resetOnAdd) resetCursor();
  // The items must be in the list before the bounds grow, since this call can restart the passes
  // and wake the loader.
  if (layoutManager) layoutManager->setBounds(static_cast<std::int32_t>(items.size()));
  return S_OK;
}

HRESULT AsyncItemList::add(const std::vector<std::shared_ptr<AsyncItem>>& more) {
  // Checked before anything is inserted, so a null item leaves the list as it was.
  for (const auto& item : more)
    if (!item) return E_POINTER;
  if (more.empty()) return S_OK;
  Lock lock(*mutex);
  items.insert(items.end(), more.begin(), more.end());
  // The passes start over only when the windows took some of the new items in
  // (the layout announces that); items beyond them need no pass.
  if (layoutManager)
    layoutManager->setBounds(static_cast<std::int32_t>(items.size()));
  else if (resetOnAdd)
    resetCursor();
  return S_OK;
}

void AsyncItemList::clear() {
  Lock lock(*mutex);
  items.clear();
  pass = 0;
  cursor = 0;
  if (layoutManager) layoutManager->setBounds(0);
}

void AsyncItemList::resetCursor() {
  Lock lock(*mutex);
  cursor = 0;
  pass = 0;
}

// The pass number doubles as the kind of work. At the end of the list the next pass begins; after
// the last one, pass stays at passLimit and the cursor at the end, so further calls report S_FALSE
// until resetCursor.
AsyncItemList::Next AsyncItemList::next() {
  Lock lock(*mutex);
  if (items.empty()) {
    cursor = 0;
    pass = 0;
    return {};
  }
  if (cursor >= items.size()) {
    if (pass < passLimit) ++pass;
    if (pass >= passLimit) return {};
    cursor = 0;
  }
  return {S_OK, items[cursor++], pass};
}

void AsyncItemList::onDispose() {
  std::vector<std::shared_ptr<AsyncItem>> gone;
  {
    Lock lock(*mutex);
    // The items are taken out under the lock but disposed after it is released, so their own
    // clean-up does not run with the mutex held.
    gone.swap(items);
    layoutManager.reset();
  }
  for (const auto& item : gone)
    if (auto* disposable = dynamic_cast<Disposable*>(item.get())) disposable->dispose();
}

// --- Loader thread -------------------------------------------------------------------

AsyncLoader::AsyncLoader() : mutex(std::make_shared<Mutex>()) {}

AsyncLoader::~AsyncLoader() { stop(); }

// Works once per loader. The members are set only at the end, so until everything is wired the
// loader still counts as not created.
HRESULT AsyncLoader::create() {
  if (itemList) return E_ILLEGAL_METHOD_CALL;
  auto list = std::make_shared<AsyncItemList>(mutex);
  {
    Lock lock(*mutex);
    list->passLimit = 9;
    list->pass = 0;
    list->cursor = 0;
  }
  auto layout = std::make_shared<AsyncLayoutManager>(mutex);
  list->layoutManager = layout;
  layout->addClient(shared_from_this());  // std::bad_weak_ptr when not held by a shared pointer
  auto memory = std::make_shared<AsyncMemoryManager>(mutex);
  {
    Lock lock(*mutex);
    memory->layoutManager = layout;
  }
  // The loader is told of a change before the memory manager, but the setter holds the mutex
  // across both calls, so the woken thread cannot take an item until the new edges are in place.
  layout->addClient(memory);
  itemList = std::move(list);
  layoutManager = std::move(layout);
  memoryManager = std::move(memory);
  return S_OK;
}

HRESULT AsyncLoader::start() {
  if (thread_.joinable()) return S_OK;
  if (!itemList) return E_ILLEGAL_METHOD_CALL;
  // Set before the thread exists, so that run does not start out with an older state.
  state = running;
  try {
    // The thread uses a plain this, so it has to be joined before the loader goes; the destructor
    // calls stop for that.
    thread_ = std::thread([this] { exitCode = static_cast<std::uint32_t>(run()); });
  } catch (const std::system_error&) {
    state = created;
    return E_FAIL;
  }
  return S_OK;
}

// The caller must not hold the mutex: the thread may be waiting for it to fetch an item, and the
// join would then never return. A call from the loader thread itself is refused, as a thread
// cannot join itself.
HRESULT AsyncLoader::stop() {
  if (!thread_.joinable()) return S_OK;
  if (thread_.get_id() == std::this_thread::get_id()) return E_ILLEGAL_METHOD_CALL;
  // The state ends a thread that is between items, the event one that is asleep; both are needed
  // before the join.
  state = stopping;
  stopEvent.set();
  thread_.join();
  return S_OK;
}

HRESULT AsyncLoader::onLayoutChanged() {
  // The cursor goes back before the wake, so the woken thread starts with pass 0 instead of
  // finding the passes finished.
  if (itemList) itemList->resetCursor();
  wakeEvent.set();
  return S_OK;
}

HRESULT AsyncLoader::process(const std::shared_ptr<AsyncItem>& item, std::uint32_t type) {
  struct Work {
    Zone zone;
    Level level;
    bool release;
  };
  // Indexed by the pass number from the item list, so the rows must match its passLimit of 9 and
  // the type check below.
  static constexpr Work kWork[9] = {
      {Zone::visible, Level::quick, false}, {Zone::visible, Level::large, false}, {Zone::ahead, Level::large, false},
      {Zone::behind, Level::large, false},  {Zone::visible, Level::small, false}, {Zone::ahead, Level::small, false},
      {Zone::behind, Level::small, false},  {Zone::outside, Level::small, true},  {Zone::outside, Level::large, true},
  };
  if (!item || type > 8) return E_INVALIDARG;
  const Work& work = kWork[type];
  auto layout = layoutManager;
  // Each pass visits every item; those outside the row's window are skipped here as a success.
  if (!layout || !layout->inZone(item->index(), work.zone, work.level)) return S_OK;
  return work.release ? item->release(work.level) : item->load(work.zone, work.level);
}

HRESULT AsyncLoader::run() {
  if (platform::failed(platform::com::enter_apartment())) return static_cast<HRESULT>(platform::last_error());
  HRESULT hr = S_OK;
  while (hr == S_OK) {
    if (state == stopping) break;
    AsyncItemList::Next next;
    {
      Lock lock(*mutex);
      if (itemList) next = itemList->next();
      // Reset under the same lock as next(). A change made before it is already seen by next(),
      // and one made after it sets the event again, so the wait below returns at once and no
      // change is slept through.
      if (platform::succeeded(next.hr)) wakeEvent.reset();
    }
    hr = next.hr;
    if (platform::failed(hr) || state == stopping) continue;
    if (hr == S_FALSE) {
      const auto woken = platform::wait_for_objects({&wakeEvent, &stopEvent});
      // A wake continues the loop; a stop yields S_FALSE, which ends it without counting as a
      // failure.
      hr = woken == platform::WAIT_OBJECT_0 ? S_OK : woken == platform::WAIT_OBJECT_0 + 1 ? S_FALSE : E_FAIL;
    } else {
      // A picture that cannot be loaded keeps its placeholder; the others go on.
      process(next.item, next.type);
      hr = S_OK;
    }
  }
  platform::com::leave_apartment();
  return hr;
}

void AsyncLoader::onDispose() {
  // The thread has to be gone first, because it reads the members released below.
  stop();
  if (itemList) itemList->dispose();
  if (layoutManager) layoutManager->dispose();
  if (memoryManager) memoryManager->dispose();
  itemList.reset();
  layoutManager.reset();
  memoryManager.reset();
}

// --- Item proxies --------------------------------------------------------------------

void AsyncItemProxy::setOwner(const std::weak_ptr<AsyncItem>& item) {
  if (mutex) {
    Lock lock(*mutex);
    owner = item;
  } else {
    owner = item;
  }
}

// The returned strong reference keeps the item alive for the rest of the call, even if its other
// holders let go meanwhile.
std::shared_ptr<AsyncItem> AsyncItemProxy::lockedOwner() {
  if (!mutex) return owner.lock();
  Lock lock(*mutex);
  return owner.lock();
}

HRESULT AsyncItemProxy::load(Zone zone, Level level) {
  if (disposed) return E_ILLEGAL_METHOD_CALL;
  auto item = lockedOwner();
  if (!item) return E_ILLEGAL_METHOD_CALL;
  Fetched fetched = fetch(*item, zone, level);
  if (platform::succeeded(fetched.hr) && fetched.changed) {
    item->setBitmap(fetched.bitmap);
    // Only a visible item needs a new frame at once; a small bitmap is stored without asking for
    // one.
    if (zone == Zone::visible && level != Level::small) item->requestRedraw();
  }
  return fetched.hr;
}

// Returns a bitmap to show only when the shown one should change; a default result means success
// with nothing new.
AsyncItemProxy::Fetched AsyncItemProxy::fetch(AsyncItem& item, Zone zone, Level level) {
  if (!memoryManager) {
    drop(level);
    return {};
  }
  if (zone == Zone::outside) return {E_FAIL, false, nullptr};
  const std::uint32_t edge = memoryManager->edge(level == Level::quick ? Level::large : level, zone);
  if (edge == 0) {
    drop(level);
    return {};
  }
  // Shows whatever is already there, whatever its edge, so the first pass is fast; only an item
  // with no bitmap goes on to make a large one.
  if (level == Level::quick) {
    if (large) return {S_OK, true, large};
    if (small) return {S_OK, true, small};
    level = Level::large;
  }
  if (level == Level::large) {
    if (largeEdge == edge && large) return {};
    BitmapObject old = std::move(large);
    const std::uint32_t oldEdge = largeEdge;
    // The slots trade places when the small bitmap already has the wanted edge. With large 160 and
    // small 100, a new edge of 100 moves the 100 up and keeps the 160 as small, and nothing is
    // created.
    if (smallEdge == edge && small) {
      large = std::move(small);
      largeEdge = smallEdge;
    } else {
      auto [hr, made] = item.createBitmap(edge);
      if (platform::failed(hr) || !made) {
        // On failure the old large bitmap is kept in the small slot, and the empty large slot
        // makes a later large pass try again.
        small = std::move(old);
        smallEdge = small ? oldEdge : 0;
        large.reset();
        largeEdge = 0;
        return {platform::failed(hr) ? hr : E_FAIL, false, nullptr};
      }
      large = std::move(made);
      largeEdge = edge;
    }
    small = std::move(old);
    smallEdge = small ? oldEdge : 0;
    return {S_OK, static_cast<bool>(large), large};
  }
  if (smallEdge != edge || !small) {
    // The old bitmap leaves its slot before the new one is made, so a failure leaves the slot
    // empty with edge 0.
    small.reset();
    smallEdge = 0;
    auto [hr, made] = item.createBitmap(edge);
    if (platform::failed(hr) || !made) return {platform::failed(hr) ? hr : E_FAIL, false, nullptr};
    small = std::move(made);
    smallEdge = edge;
  }
  // The smaller bitmap is shown only while there is no larger one.
  return {S_OK, small && !large, small};
}

// Level quick has no slot of its own, so nothing is dropped for it.
void AsyncItemProxy::drop(Level level) {
  BitmapObject gone;
  if (level == Level::small) {
    gone = std::move(small);
    smallEdge = 0;
  } else if (level == Level::large) {
    gone = std::move(large);
    largeEdge = 0;
  }
  if (!gone) return;
  // A bitmap let go of is not kept alive by the thumbnail showing it either.
  if (auto item = lockedOwner()) item->forgetBitmap(gone);
}

// The owner may dispose its proxy on its own thread while the loader thread is in a
// call on it: only the owner link, which the mutex guards, is cut here (a later
// load or drop finds no owner). The slots and the memory manager belong to the
// loader's calls and go with the proxy, once the last holder lets go of it.
void AsyncItemProxy::onDispose() {
  if (mutex) {
    Lock lock(*mutex);
    owner.reset();
  } else {
    owner.reset();
  }
}

// --- The pane's loader -----------------------------------------------------------------

HRESULT AsyncLoaderManager::initialize(std::shared_ptr<AsyncMemoryManagerClient> client) {
  auto made = std::make_shared<AsyncLoader>();
  const HRESULT hr = made->create();
  if (platform::failed(hr)) return hr;
  // Nothing is stored until create has succeeded, so a failed call leaves the manager
  // uninitialized.
  loader = std::move(made);
  mutex = loader->mutex;
  itemList = loader->itemList;
  layoutManager = loader->layoutManager;
  memoryManager = loader->memoryManager;
  layoutManager->setPageCount(static_cast<std::uint32_t>(pageCount));
  layoutManager->setFirst(static_cast<std::int32_t>(firstIndex));
  {
    Lock lock(*mutex);
    memoryManager->budget = kBudget;
    std::fill(&memoryManager->edges[0][0], &memoryManager->edges[0][0] + 6, 0u);
  }
  // Setting the client recomputes nothing: the edges stay 0 until the next layout change asks it
  // for the cell size.
  setClient(std::move(client));
  return S_OK;
}

void AsyncLoaderManager::setPageCount(std::uint32_t n) {
  if (!layoutManager) return;
  Lock lock(*mutex);
  pageCount = static_cast<float>(n);
  layoutManager->setPageCount(n);
}

void AsyncLoaderManager::setFirst(std::int32_t n) {
  if (!layoutManager) return;
  Lock lock(*mutex);
  firstIndex = static_cast<float>(n);
  layoutManager->setFirst(n);
}

void AsyncLoaderManager::setClient(std::shared_ptr<AsyncMemoryManagerClient> client) {
  if (memoryManager) memoryManager->setClient(std::move(client));
}

HRESULT AsyncLoaderManager::add(const std::shared_ptr<AsyncItem>& thumbnail, std::int32_t index) {
  if (!thumbnail) return E_POINTER;
  if (!itemList) return E_ILLEGAL_METHOD_CALL;
  // The thumbnail is fully set up before it enters the list, because the loader thread may take it
  // as soon as it is there. The windows test this index, while their bounds come from the list's
  // length, so indexes should run from 0 without gaps.
  thumbnail->setMutex(mutex);
  thumbnail->setMemoryManager(memoryManager);
  thumbnail->setIndex(index);
  return itemList->add(thumbnail);
}

HRESULT AsyncLoaderManager::add(const std::vector<std::shared_ptr<AsyncItem>>& thumbnails, std::int32_t first) {
  if (!itemList) return E_ILLEGAL_METHOD_CALL;
  std::int32_t index = first;
  for (const auto& thumbnail : thumbnails) {
    // A null entry stops the call before the list is touched, though the thumbnails ahead of it
    // already have their mutex, manager and index.
    if (!thumbnail) return E_POINTER;
    thumbnail->setMutex(mutex);
    thumbnail->setMemoryManager(memoryManager);
    thumbnail->setIndex(index++);
  }
  return itemList->add(thumbnails);
}

HRESULT AsyncLoaderManager::start() { return loader ? loader->start() : E_ILLEGAL_METHOD_CALL; }

// Call it without holding the mutex, since it joins the loader thread. Disposing the loader also
// makes the memory manager release its client, the pane that owns this object.
void AsyncLoaderManager::onDispose() {
  if (loader) {
    loader->stop();
    loader->dispose();
  }
  loader.reset();
  layoutManager.reset();
  memoryManager.reset();
  itemList.reset();
}

}  // namespace ozn::filepicker
