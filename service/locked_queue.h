#pragma once
// A first-in first-out list with its own mutex, held only for the list operation.
// The transport's reader queue and both schedulers' task queues are such lists.

#include <deque>
#include <mutex>
#include <utility>

namespace ozn {

template <class T>
class LockedQueue {
 public:
  void push(T item) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
  }
  bool empty() {
    std::lock_guard lock(mutex_);
    return items_.empty();
  }
  // The oldest item, or a default one, and whether more are left behind it.
  T pop(bool& more) {
    std::lock_guard lock(mutex_);
    if (items_.empty()) {
      more = false;
      return T();
    }
    T item = std::move(items_.front());
    items_.pop_front();
    more = !items_.empty();
    return item;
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
