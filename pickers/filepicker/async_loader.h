#pragma once
// Background loading of a Direct2D pane's thumbnails within a memory budget.
//
// Each pane owns one AsyncLoaderManager: a loader thread that walks the pane's
// items (in display order) and turns them into Direct2D bitmaps, a layout manager
// that knows which indexes are on screen (visible) and which lie just ahead or
// behind, and a memory manager that turns a fixed byte budget into a bitmap edge
// per index window. The pane tells it three facts: the items, how many fit on
// screen (the page count) and the first one on screen. Those facts are changed on
// the pane's thread, which recomputes the windows and the budget there and wakes
// the loader; the loader then makes nine passes over the items, each pass one
// kind of work (visible items first, then the ones ahead and behind, larger
// bitmaps before smaller, releases last), and sleeps until the next change.
//
// Every item holds its bitmaps through an AsyncItemProxy: a larger and a smaller
// one, whose edges follow a ladder of ratio 1.1 so that small zoom steps reuse
// what is there. One re-entrant Mutex per loader guards the item list, the
// windows, the memory tables, the thumbnails' shown bitmaps and the proxies'
// owner links; the proxies' slots belong to the loader thread alone.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/event.h"
#include "service/app.h"

namespace platform::d2d {
class resource;
}

namespace ozn::filepicker {

using platform::HRESULT;

// A critical section: re-entrant for the thread that holds it.
class Mutex {
 public:
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }
  bool try_lock() { return mutex_.try_lock(); }

 private:
  std::recursive_mutex mutex_;
};
using MutexPtr = std::shared_ptr<Mutex>;
using Lock = std::lock_guard<Mutex>;

// Index windows around the visible items, and the kinds of bitmap kept for them.
enum class Zone : std::int32_t { behind = 0, visible = 1, ahead = 2, outside = 3 };
enum class Level : std::int32_t { small = 0, large = 1, quick = 2 };

// A Direct2D bitmap as the loader hands it around.
using BitmapObject = std::shared_ptr<platform::d2d::resource>;

class AsyncMemoryManager;

// What the loader needs of an item (the thumbnails implement it).
class AsyncItem {
 public:
  virtual ~AsyncItem() = default;
  virtual void setMutex(MutexPtr mutex) = 0;
  virtual void setMemoryManager(std::shared_ptr<AsyncMemoryManager> manager) = 0;
  virtual void setIndex(std::int32_t index) = 0;
  virtual std::int32_t index() const = 0;
  virtual std::pair<HRESULT, BitmapObject> createBitmap(std::uint32_t edge) = 0;
  virtual HRESULT setBitmap(const BitmapObject& bitmap) = 0;
  // Stops showing `bitmap` when it is the one shown (the loader let go of it).
  virtual void forgetBitmap(const BitmapObject& bitmap) = 0;
  virtual HRESULT requestRedraw() = 0;
  virtual HRESULT load(Zone zone, Level level) = 0;
  virtual HRESULT release(Level level) = 0;
};

class AsyncLayoutManagerClient {
 public:
  virtual ~AsyncLayoutManagerClient() = default;
  virtual HRESULT onLayoutChanged() = 0;
};

// The pane, as the memory manager asks it for its cell edge in dips.
class AsyncMemoryManagerClient {
 public:
  virtual ~AsyncMemoryManagerClient() = default;
  virtual HRESULT cellSize(std::int32_t& size) = 0;
};

// A half-open range of indexes.
struct IndexRange {
  std::int32_t begin = 0;
  std::int32_t end = 0;
  bool contains(std::int32_t i) const { return begin <= i && i < end; }
  std::int32_t size() const { return end - begin; }
  friend bool operator==(const IndexRange&, const IndexRange&) = default;
};

// Which indexes lie in which window. The near windows (levels large and quick)
// reach two pages ahead and one behind; the far ones (level small) are stretched
// by farPercent.
class AsyncLayoutManager : public Disposable {
 public:
  explicit AsyncLayoutManager(MutexPtr mutex) : mutex(std::move(mutex)) {}

  void setBounds(std::int32_t n);
  void setPageCount(std::uint32_t n);
  void setFirst(std::int32_t n);
  HRESULT addClient(std::shared_ptr<AsyncLayoutManagerClient> client);
  bool inZone(std::int32_t index, Zone zone, Level level) const;
  std::uint32_t zoneCount(Zone zone, Level level) const;

  MutexPtr mutex;
  std::uint32_t pageCount = 0;
  std::int32_t lowerBound = 0;
  std::int32_t upperBound = 0;
  std::uint32_t aheadPercent = 200;
  std::uint32_t behindPercent = 100;
  std::int32_t first = 0;
  IndexRange visible, ahead, behind;
  std::uint32_t farPercent = 121;
  IndexRange farVisible, farAhead, farBehind;
  std::vector<std::shared_ptr<AsyncLayoutManagerClient>> clients;

 protected:
  void onDispose() override;

 private:
  // New windows from the facts; the clients hear of them always, or (not
  // `always`) only when a window moved.
  void recompute(bool always = true);
  std::int32_t clamp(std::int64_t i) const;
  std::int32_t clampedFirst() const { return clamp(first); }
};

// Turns the budget into bitmap edges per level and window.
class AsyncMemoryManager : public Disposable, public AsyncLayoutManagerClient {
 public:
  explicit AsyncMemoryManager(MutexPtr mutex) : mutex(std::move(mutex)) {}

  void setClient(std::shared_ptr<AsyncMemoryManagerClient> client);
  HRESULT onLayoutChanged() override;
  // The edge granted to the items of a window at a level (0: none).
  std::uint32_t edge(Level level, Zone zone) const;
  // The larger and smaller edge wanted for a cell (0: none).
  std::pair<std::uint32_t, std::uint32_t> pickSizes(std::uint32_t cell) const;
  void buildLadder(std::uint32_t cell);
  void recompute(std::uint32_t cell);

  MutexPtr mutex;
  std::shared_ptr<AsyncLayoutManager> layoutManager;
  std::shared_ptr<AsyncMemoryManagerClient> client;
  std::uint32_t counts[2][3] = {};
  std::uint32_t edges[2][3] = {};
  std::vector<std::uint32_t> ladder;
  std::vector<std::uint32_t> marks;
  float stepRatio = 0.1f;
  std::uint32_t ladderBase = 0;
  std::uint32_t belowCount = 0;
  std::uint32_t minEdge = 20;
  std::uint32_t maxEdge = 260;
  std::uint32_t markBase = 1;
  std::uint32_t maxStepsDown = 2;
  std::uint32_t maxStepsUp = 4;
  std::uint32_t budget = 524288000;

 protected:
  void onDispose() override;

 private:
  void distribute(Level level, std::uint32_t edge, std::uint64_t& remaining);
};

// The items in display order, handed out pass after pass.
class AsyncItemList : public Disposable {
 public:
  explicit AsyncItemList(MutexPtr mutex) : mutex(std::move(mutex)) {}

  HRESULT add(std::shared_ptr<AsyncItem> item);
  // Appends the items at once: the bounds change once, and the passes start over
  // only when the windows took some of them in.
  HRESULT add(const std::vector<std::shared_ptr<AsyncItem>>& more);
  void clear();
  void resetCursor();
  struct Next {
    HRESULT hr = platform::S_FALSE;
    std::shared_ptr<AsyncItem> item;
    std::uint32_t type = 0;
  };
  // The next item and its processing type (the pass); S_FALSE when there is none.
  Next next();

  MutexPtr mutex;
  std::shared_ptr<AsyncLayoutManager> layoutManager;
  std::vector<std::shared_ptr<AsyncItem>> items;
  std::uint64_t cursor = 0;
  std::uint32_t passLimit = 9;
  std::uint32_t pass = 0;
  bool resetOnAdd = true;

 protected:
  void onDispose() override;
};

// The loader thread.
class AsyncLoader : public AsyncLayoutManagerClient,
                    public Disposable,
                    public std::enable_shared_from_this<AsyncLoader> {
 public:
  enum State : std::int32_t { created = 0, running = 1, stopping = 3 };

  AsyncLoader();
  ~AsyncLoader() override;
  AsyncLoader(const AsyncLoader&) = delete;
  AsyncLoader& operator=(const AsyncLoader&) = delete;

  // Makes the item list, layout manager and memory manager, wired together.
  HRESULT create();
  // Starts the thread once; E_FAIL when it cannot be started.
  HRESULT start();
  // Tells the thread to stop and waits until it has.
  HRESULT stop();
  HRESULT onLayoutChanged() override;
  // What one item of the list is to have done (type 0 to 8).
  HRESULT process(const std::shared_ptr<AsyncItem>& item, std::uint32_t type);
  bool hasThread() const { return thread_.joinable(); }

  MutexPtr mutex;
  platform::Event stopEvent{platform::Event::Reset::manual, false};
  platform::Event wakeEvent{platform::Event::Reset::manual, true};
  std::atomic<std::int32_t> state{created};
  std::uint32_t exitCode = 0;
  std::shared_ptr<AsyncItemList> itemList;
  std::shared_ptr<AsyncLayoutManager> layoutManager;
  std::shared_ptr<AsyncMemoryManager> memoryManager;

 protected:
  void onDispose() override;

 private:
  HRESULT run();
  std::thread thread_;
};

// One item's two bitmaps.
class AsyncItemProxy : public Disposable {
 public:
  explicit AsyncItemProxy(MutexPtr mutex = nullptr) : mutex(std::move(mutex)) {}

  void setMutex(MutexPtr next) { mutex = std::move(next); }
  void setOwner(const std::weak_ptr<AsyncItem>& item);
  void setMemoryManager(std::shared_ptr<AsyncMemoryManager> manager) { memoryManager = std::move(manager); }
  HRESULT load(Zone zone, Level level);
  // Lets go of the small (level small) or large (level large) bitmap.
  void drop(Level level);

  MutexPtr mutex;
  BitmapObject large;
  std::uint32_t largeEdge = 0;
  BitmapObject small;
  std::uint32_t smallEdge = 0;
  std::weak_ptr<AsyncItem> owner;
  std::shared_ptr<AsyncMemoryManager> memoryManager;

 protected:
  void onDispose() override;

 private:
  struct Fetched {
    HRESULT hr = platform::S_OK;
    bool changed = false;
    BitmapObject bitmap;
  };
  Fetched fetch(AsyncItem& owner, Zone zone, Level level);
  std::shared_ptr<AsyncItem> lockedOwner();
};

// What a pane holds: the loader and its parts.
class AsyncLoaderManager : public Disposable {
 public:
  static constexpr std::uint32_t kBudget = 524288000;

  // Makes the loader and its parts, then registers the pane that holds them as their
  // memory client (the source of the cell size).
  HRESULT initialize(std::shared_ptr<AsyncMemoryManagerClient> client);
  void setPageCount(std::uint32_t n);
  void setFirst(std::int32_t n);
  void setClient(std::shared_ptr<AsyncMemoryManagerClient> client);
  HRESULT add(const std::shared_ptr<AsyncItem>& thumbnail, std::int32_t index);
  // Registers thumbnails at the indexes from `first` on, in one step.
  HRESULT add(const std::vector<std::shared_ptr<AsyncItem>>& thumbnails, std::int32_t first);
  // Starts the loader thread when it has none yet.
  HRESULT start();

  MutexPtr mutex;
  float pageCount = 10.0f;
  float firstIndex = 0.0f;
  std::shared_ptr<AsyncLoader> loader;
  std::shared_ptr<AsyncLayoutManager> layoutManager;
  std::shared_ptr<AsyncMemoryManager> memoryManager;
  std::shared_ptr<AsyncItemList> itemList;

 protected:
  void onDispose() override;
};

}  // namespace ozn::filepicker
