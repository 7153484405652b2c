#pragma once
// The file picker's background work: the device search (SearchDeviceTask) and the
// copy of the chosen pictures (DownloadTask), each run from start to end on one
// pool thread as an ordinary Task. Their progress reports reach the picker as
// commands posted to its window, throttled by count; a picker that is closing or
// gone stops the run through the progress record's cancelled flag, and so does a
// service that shuts down (the task group's cancelled flag). A task holds its
// picker, so the picker stays alive until a running search or copy has ended.

#include <cstdint>
#include <memory>
#include <vector>

#include "service/tasks.h"
#include "shell/catalog/catalog.h"
#include "shell/download/downloader.h"
#include "shell/util/file_cache.h"

namespace ozn::filepicker {

class FilePickerFrame;

using Items = std::vector<std::shared_ptr<shell::model::Item>>;
using Entries = std::vector<std::shared_ptr<shell::util::FileCacheEntry>>;

// Whether a progress count is posted: counts below 5 and multiples of 5.
constexpr bool reportsCount(std::int32_t count) noexcept { return count < 5 || count % 5 == 0; }

class SearchDeviceTask {
 public:
  SearchDeviceTask(std::shared_ptr<i18n::Localization> localization, std::shared_ptr<FilePickerFrame> frame);

  // The first pass, and the second one whenever the first found nothing; then the
  // outcome goes to the picker.
  void run(const std::shared_ptr<Task>& task);

  std::shared_ptr<FilePickerFrame> frame;
  shell::catalog::Catalog catalog;
  Items sources;
};

class DownloadTask {
 public:
  DownloadTask(std::shared_ptr<FilePickerFrame> frame, Items items);

  void run(const std::shared_ptr<Task>& task);

  std::shared_ptr<FilePickerFrame> frame;
  Items items;
  Entries entries;
  shell::download::Downloader downloader;
};

}  // namespace ozn::filepicker
