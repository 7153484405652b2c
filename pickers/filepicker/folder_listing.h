#pragma once
// The listing of the folder the media grid shows, off the window's thread: a
// thread of its own asks the folder for its pictures and documents whose file
// names match, and hands them to the window's thread as they come. Listing a
// folder can take seconds (a drive's folder of many thousand files, each read
// for its kind and date), and the window keeps drawing and answering meanwhile.
//
// The listing notifies (a message posted to the pane's window) when it has items
// for the window's thread: the first time once it has `firstBatch` of them or has
// ended, later whenever items are waiting and no notification is outstanding.
// The window's thread takes them, at most a given number at a time, so that no
// batch holds it long; while more are waiting, taking notifies again.
//
// stop() tells the thread that no more items are wanted: the waiting ones are
// dropped and the thread ends at the folder's next child. The destructor stops
// the thread and waits for it.

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "shell/model/item.h"

namespace ozn::filepicker {

class FolderListing {
 public:
  using ItemPtr = std::shared_ptr<shell::model::Item>;
  using Notify = std::function<void()>;

  FolderListing(ItemPtr folder, std::wregex names, std::size_t firstBatch, Notify notify);
  ~FolderListing();
  FolderListing(const FolderListing&) = delete;
  FolderListing& operator=(const FolderListing&) = delete;

  void stop();

  struct Batch {
    std::vector<ItemPtr> items;  // in the folder's order
    bool ended = false;          // the listing has ended and every item was taken
  };
  // The items listed since the last take, at most `limit` of them.
  Batch take(std::size_t limit);
  // The listing has ended and every item was taken.
  bool ended() const;

  // Whether a file name matches the names shown (as a whole).
  static bool matches(const std::wregex& names, const std::u16string& fileName);

 private:
  void run(const ItemPtr& folder);
  void add(const ItemPtr& item);
  void notifyLocked();

  const std::wregex names_;
  const Notify notify_;
  mutable std::mutex mutex_;
  std::deque<ItemPtr> waiting_;
  std::size_t threshold_;
  bool notified_ = false;  // a notification the window's thread has not taken yet
  bool listed_ = false;    // the thread has listed everything it will
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace ozn::filepicker
