#include "pickers/filepicker/folder_listing.h"

#include <algorithm>

#include "platform/unicode.h"

namespace ozn::filepicker {

namespace {

// Ends a listing that is no longer wanted at the folder's next child: thrown from
// the filter, through the folder's enumeration, to the listing's thread.
struct Stopped {};

// UTF-16 to the code points of a wide string.
std::wstring wide(const std::u16string& text) {
  const std::u32string points = platform::unicode::to_utf32(text);
  return std::wstring(points.begin(), points.end());
}

}  // namespace

bool FolderListing::matches(const std::wregex& names, const std::u16string& fileName) {
  return std::regex_match(wide(fileName), names);
}

FolderListing::FolderListing(ItemPtr folder, std::wregex names, std::size_t firstBatch, Notify notify)
    : names_(std::move(names)), notify_(std::move(notify)), threshold_(std::max<std::size_t>(1, firstBatch)) {
  thread_ = std::thread([this, folder = std::move(folder)] { run(folder); });
}

FolderListing::~FolderListing() {
  stop();
  if (thread_.joinable()) thread_.join();
}

void FolderListing::stop() {
  stopping_ = true;
  std::lock_guard lock(mutex_);
  waiting_.clear();
}

void FolderListing::run(const ItemPtr& folder) {
  std::size_t accepted = 0;
  try {
    auto children = folder->findChildren({shell::model::Picture, shell::model::Document}, [&](const ItemPtr& child) {
      if (stopping_) throw Stopped{};
      if (!child || !matches(names_, child->fileName)) return false;
      add(child);
      ++accepted;
      return true;
    });
    // A folder that gives its whole list without asking the filter (a plain
    // collection) hands over the rest of it here.
    if (platform::succeeded(children.hr) && children.value.size() > accepted) {
      std::size_t i = 0;
      for (const auto& child : children.value) {
        if (stopping_) break;
        if (i++ >= accepted) add(child);
      }
    }
  } catch (const Stopped&) {
  } catch (const std::exception&) {
    // A folder that cannot be listed to its end shows what it gave until then.
  }
  std::lock_guard lock(mutex_);
  listed_ = true;
  notifyLocked();
}

void FolderListing::add(const ItemPtr& item) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  waiting_.push_back(item);
  if (waiting_.size() >= threshold_) notifyLocked();
}

void FolderListing::notifyLocked() {
  if (notified_ || stopping_) return;
  notified_ = true;
  if (notify_) notify_();
}

FolderListing::Batch FolderListing::take(std::size_t limit) {
  std::lock_guard lock(mutex_);
  Batch batch;
  const std::size_t n = std::min(limit, waiting_.size());
  batch.items.assign(std::make_move_iterator(waiting_.begin()), std::make_move_iterator(waiting_.begin() + n));
  waiting_.erase(waiting_.begin(), waiting_.begin() + n);
  notified_ = false;
  threshold_ = 1;
  batch.ended = listed_ && waiting_.empty();
  if (!waiting_.empty()) notifyLocked();
  return batch;
}

bool FolderListing::ended() const {
  std::lock_guard lock(mutex_);
  return listed_ && waiting_.empty();
}

}  // namespace ozn::filepicker
