/*
 * Delivers a list of pictures as cache entries, one after another, on the calling thread. An item
 * in the file system gets an entry that names its existing path; any other is given a cache entry
 * first and then copied into that file through Shell streams. One progress record is shared by all
 * reports of a run. Cancelling is looked at between pictures, not during a copy, and the loop ends
 * at the first failure.
 */
#include "shell/download/downloader.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "cutl/encoding.h"
#include "service/util.h"

namespace ozn::shell::download {

using platform::HRESULT;
namespace ps = platform::shell;

namespace {

// STGM_CREATE | STGM_SHARE_DENY_WRITE | STGM_READWRITE: a new file replacing any old one.
constexpr std::uint32_t kTargetMode = ps::STGM_CREATE | ps::STGM_SHARE_DENY_WRITE | ps::STGM_READWRITE;
// The largest request of one step: 100,000 bytes go as 49,152, 49,152 and 1,696.
constexpr std::uint64_t kCopyStep = 49152;
constexpr auto kStatRetry = std::chrono::milliseconds(100);
// Retries after the first call, so the size is asked for at most 301 times.
constexpr int kStatRetries = 300;

// The failure of a cache folder that cannot be made or is refused (not the user's,
// a link), as the copy reports it.
HRESULT folderFailure(const std::filesystem::filesystem_error& e) {
  // The value is a Win32 code or an errno depending on its category, and an errno has to be
  // translated first.
  const std::error_code& code = e.code();
  platform::DWORD error = 0;
  if (code.category() == windowsErrorCategory())
    error = static_cast<platform::DWORD>(code.value());
  else if (code)
    error = platform::error_from_errno(code.value());
  // Zero would convert to S_OK and hide the failure, so an exception without a code is reported as
  // access denied.
  return platform::hresult_from_win32(error != 0 ? error : platform::ERROR_ACCESS_DENIED);
}

}  // namespace

void Downloader::notify(const std::shared_ptr<Context>& context) { progress(context); }

// Cancelling at the opening report returns at once, with no entries added and no finishing report.
// Later cancels and copy failures leave the loop by break, so the finishing report still goes out
// and earlier entries stay in the list.
HRESULT Downloader::download(const std::vector<std::shared_ptr<model::Item>>& items,
                             std::vector<std::shared_ptr<util::FileCacheEntry>>& entries) {
  const auto context = std::make_shared<Context>();
  notify(context);
  if (context->cancelled) return platform::E_ABORT;

  HRESULT result = platform::S_OK;
  entries.reserve(entries.size() + items.size());
  const auto cache = util::FileCache::instance();
  for (const auto& item : items) {
    std::shared_ptr<util::FileCacheEntry> entry;
    if (!(item->attributes & ps::SFGAO_FILESYSTEM)) {
      HRESULT copied = platform::S_OK;
      try {
        entry = cache->entry(item->path, item->fileName);
      } catch (const std::filesystem::filesystem_error& e) {
        copied = folderFailure(e);
      }
      // Without an entry the copy is skipped, and copied still holds the folder's failure.
      if (entry) copied = copyIntoCache(context, *item, *entry);
      if (platform::failed(copied)) {
        result = copied;
        context->error = true;
        break;
      }
    } else {
      entry =
          std::make_shared<util::FileCacheEntry>(util::FileCacheEntry{item->path, item->fileName, item->editingPath});
    }
    // Added before the report, so a picture at whose report the run is cancelled still counts as
    // delivered.
    entries.push_back(std::move(entry));
    ++context->count;
    notify(context);
    if (context->cancelled) {
      result = platform::E_ABORT;
      break;
    }
  }
  context->state = catalog::kFinished;
  notify(context);
  return result;
}

HRESULT Downloader::copyIntoCache(const std::shared_ptr<Context>& context, model::Item& item,
                                  const util::FileCacheEntry& entry) {
  const std::string path = cutl::encoding::to_utf8(entry.path);
  model::StreamPtr target;
  HRESULT hr = ps::create_stream_on_file(path, kTargetMode, true, target);
  // Nothing is removed here, because this call has not opened a file to write.
  if (platform::failed(hr)) return hr;
  {
    // The inner block releases the source stream as soon as its copy ends.
    auto source = item.openStream();
    hr = platform::failed(source.hr) ? source.hr : copyStream(context, source.value, target);
  }
  // The target must be closed before the removal below, since Windows would not normally delete a
  // file this stream still holds open.
  target.reset();
  if (platform::failed(hr)) {
    // What was written of a failed copy is not a picture: it goes.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
  return hr;
}

HRESULT Downloader::copyStream(const std::shared_ptr<Context>& context, const model::StreamPtr& source,
                               const model::StreamPtr& target) {
  if (!context || !source || !target) return platform::E_POINTER;
  std::uint64_t remaining = 0;
  HRESULT hr = source->stat(remaining);
  for (int retry = 0; hr == ps::E_PENDING && retry < kStatRetries; ++retry) {
    std::this_thread::sleep_for(kStatRetry);
    hr = source->stat(remaining);
  }
  if (platform::failed(hr)) return hr;
  // An empty source skips the loop and succeeds with nothing written.
  while (remaining != 0) {
    std::uint64_t read = 0, written = 0;
    hr = source->copy_to(*target, std::min(remaining, kCopyStep), read, written);
    if (platform::failed(hr)) return hr;
    // Subtracting more than is left would wrap the unsigned count round to a huge value, so the
    // copy ends here with the step's success code.
    if (written > remaining) break;
    // A source that has nothing more to give before its stated end.
    if (written == 0) return platform::hresult_from_win32(platform::ERROR_HANDLE_EOF);
    // Counts what was written, not what was asked for, so a short step is made up by the following
    // ones.
    remaining -= written;
  }
  return hr;
}

}  // namespace ozn::shell::download
