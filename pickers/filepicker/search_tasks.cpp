/*
 * Each task connects a progress handler, makes one call into its catalog or downloader, and hands
 * the result code and the collected list to the picker frame. The task group's cancellation is
 * noticed only when progress is reported. The frame gets its finishing call whatever the result
 * code.
 */
#include "pickers/filepicker/search_tasks.h"

#include <boost/signals2/connection.hpp>

#include "pickers/filepicker/file_picker.h"

namespace ozn::filepicker {

SearchDeviceTask::SearchDeviceTask(std::shared_ptr<i18n::Localization> localization,
                                   std::shared_ptr<FilePickerFrame> frame)
    : frame(std::move(frame)), catalog(std::move(localization)) {}

void SearchDeviceTask::run(const std::shared_ptr<Task>& task) {
  // The scoped connection removes the handler when run returns, so the signal does not go on
  // holding the task.
  const boost::signals2::scoped_connection connection =
      catalog.progress.connect([this, task](const std::shared_ptr<shell::catalog::Context>& record) {
        if (task->group->cancelled)
          record->cancelled = true;
        else
          frame->onSearchProgress(record);
      });
  HRESULT hr = catalog.search(sources, false);
  // The empty list alone decides on the second pass, and that pass's result code replaces the
  // first one.
  if (sources.empty()) hr = catalog.search(sources, true);
  frame->onSearchFinished(hr, sources);
}

DownloadTask::DownloadTask(std::shared_ptr<FilePickerFrame> frame, Items items)
    : frame(std::move(frame)), items(std::move(items)) {}

void DownloadTask::run(const std::shared_ptr<Task>& task) {
  const boost::signals2::scoped_connection connection =
      downloader.progress.connect([this, task](const std::shared_ptr<shell::download::Context>& record) {
        if (task->group->cancelled)
          record->cancelled = true;
        else
          frame->onDownloadProgress(record);
      });
  const HRESULT hr = downloader.download(items, entries);
  frame->onDownloadFinished(hr, entries);
}

}  // namespace ozn::filepicker
