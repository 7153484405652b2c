#pragma once
// The copy of the pictures a customer chose into local files for the host.
//
// A picture that lies in the file system (on a drive) is delivered where it is; one
// that only the Shell reaches (on a phone or camera) is copied into the file cache,
// under the name the cache gives it (shell/util/file_cache.h). `download` runs on
// one pool thread, reports through `progress` after each delivered picture with one
// progress record per run (shell/catalog/context.h) and stops after the picture at
// whose report a slot set `cancelled`.
//
// A copy that fails is removed again, so the cache never holds a partly written
// picture; the run then stops with the failure and `error` set. A cache folder that
// cannot be written or is refused (a letter folder that is a link, or not the
// user's) fails the copy the same way, before any file is made. A source that ends
// before the size it stated, or whose size stays pending, ends its copy with a
// failure rather than a wait without end.

#include <boost/signals2/signal.hpp>

#include <memory>
#include <vector>

#include "shell/catalog/context.h"
#include "shell/model/item.h"
#include "shell/util/file_cache.h"

namespace ozn::shell::download {

using Context = catalog::Context;

class Downloader {
 public:
  using Progress = boost::signals2::signal<void(std::shared_ptr<Context>)>;

  // Delivers the items in order, appending their entries to `entries` (not
  // cleared). S_OK when every item was delivered, E_ABORT when cancelled, else the
  // failure of the first item that could not be copied (later ones are not tried).
  // The file cache's argument exceptions (an item without a path or file name, a
  // cache that was never opened) leave it without a final report.
  platform::HRESULT download(const std::vector<std::shared_ptr<model::Item>>& items,
                             std::vector<std::shared_ptr<util::FileCacheEntry>>& entries);
  // Fires `progress`.
  void notify(const std::shared_ptr<Context>& context);
  // Copies the whole source, as large as its Stat says, to the target's position in
  // steps of at most 49,152 bytes. A pending Stat is asked again every 100 ms, for
  // at most 30 s. E_POINTER for a missing argument; HRESULT_FROM_WIN32(
  // ERROR_HANDLE_EOF) when the source ends before its size.
  platform::HRESULT copyStream(const std::shared_ptr<Context>& context, const model::StreamPtr& source,
                               const model::StreamPtr& target);

  Progress progress;

 private:
  platform::HRESULT copyIntoCache(const std::shared_ptr<Context>& context, model::Item& item,
                                  const util::FileCacheEntry& entry);
};

}  // namespace ozn::shell::download
