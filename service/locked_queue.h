#pragma once
// A first-in first-out list with its own mutex, held only for the list operation.
// The transport's reader and writer queues and both schedulers' task queues are
// such lists.

#include <deque>
#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

namespace ozn {

template <class T>
class LockedQueue {
 public:
  void push(T item) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
  }
  // Appends, then runs `whilePushed` before the lock is released.
  template <class F>
  void push(T item, F&& whilePushed) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
    whilePushed();
  }
  // Appends every non-empty item under one lock; returns how many went in.
  template <class Items>
  std::size_t pushAll(const Items& items) {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& item : items) {
      if (!item) continue;
      items_.push_back(item);
      ++count;
    }
    return count;
  }
  // Every item, oldest first; when there is none, runs `whenEmpty` before the lock
  // is released.
  template <class F>
  std::vector<T> takeAll(F&& whenEmpty) {
    std::deque<T> taken;
    {
      std::lock_guard lock(mutex_);
      if (items_.empty()) whenEmpty();
      taken.swap(items_);
    }
    return std::vector<T>(std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end()));
  }
  // The oldest item, or a default (empty) one when there is none.
  T pop() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return T();
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

 private:
  std::mutex mutex_;
  std::deque<T> items_;
};

}  // namespace ozn
