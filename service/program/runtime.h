#pragma once
// What the whole process shares, brought up on the main thread before the Context
// is built and released after the run: the apartment, the drawing layer, the
// imaging factory, the process-wide singletons of the subsystems and the icon font;
// later in start-up, the folder of the file cache.

#include <memory>

namespace cutl {
class log_channel;
}

namespace ozn {

// Throws std::runtime_error "CoInitializeEx failed", "Cannot initialize Gdiplus."
// or "Cannot initialize WIC.", or the exception of a singleton.
void initializeRuntime(const std::shared_ptr<cutl::log_channel>& logChannel);
// QUILLET_CACHE; else "VelmorQuilletCache" in the user's cache folder
// (XDG_CACHE_HOME or ~/.cache) or runtime folder (XDG_RUNTIME_DIR), where one of
// the user's own exists; else "VelmorQuilletCache-" and the user's name in the
// temporary folder, or a fresh private folder beside it (said on standard error)
// when that name is someone else's.
void initFileCache();
void releaseSingletons() noexcept;
void releaseRuntime() noexcept;

}  // namespace ozn
