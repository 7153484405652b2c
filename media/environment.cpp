// The imaging environment and the library's process-wide singletons.

#include "media/environment.h"

#include <boost/make_shared.hpp>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cwchar>
#include <new>

#include "media/imaging.h"
#include "platform/wic/imaging.h"

namespace media {

namespace {

// Every singleton of the library lives here, so that they are released in a known
// order, also at process exit.
struct singletons {
  boost::shared_ptr<environment> environment_;
  boost::shared_ptr<mime_types> mime;
  boost::shared_ptr<boost::mutex> wic_mutex;
  boost::shared_ptr<imaging> registry;
  std::atomic<int> wic_state{0};  // 0 not probed, 1 available, -1 unavailable
  // GDI+ encoders of image/jpeg, image/png, image/tiff and image/bmp, in that order.
  std::array<platform::gdiplus::guid, 4> gdiplus_encoders{};

  // Members are destroyed in reverse order of declaration, which would leave environment_ for
  // last. Its destructor reaches back into this object through state(), so it has to go first,
  // while registry, wic_mutex and mime are still alive.
  ~singletons() {
    environment_.reset();
    registry.reset();
    wic_mutex.reset();
    mime.reset();
  }
};

singletons& state() {
  static singletons s;
  return s;
}

// Creates an imaging factory to see whether WIC is there, and lets it go at once.
bool probe_wic() {
  std::shared_ptr<platform::wic::imaging_factory> factory;
  return platform::succeeded(platform::wic::create_imaging_factory(factory)) && factory != nullptr;
}

}  // namespace

environment::environment(std::shared_ptr<cutl::log_channel> log) : log_(std::move(log)) {}

// Runs when the last reference goes, which is later than release() if a caller still holds
// instance(). wic_state is left alone, so the probe's answer outlasts the environment.
environment::~environment() {
  auto& s = state();
  s.registry.reset();
  s.wic_mutex.reset();
  s.mime.reset();
  s.gdiplus_encoders = {};
  log_.reset();
}

bool environment::initialize(std::shared_ptr<cutl::log_channel> log) {
  auto& s = state();
  if (s.environment_) return true;
  // Set before imaging::initialize() runs, because that takes its log channel from environment_.
  s.environment_ = boost::make_shared<environment>(std::move(log));
  if (!s.mime) s.mime = mime_types::create();
  const wchar_t* const encoder_types[] = {L"image/jpeg", L"image/png", L"image/tiff", L"image/bmp"};
  for (std::size_t i = 0; i < s.gdiplus_encoders.size(); ++i) {
    // Cleared first, so a type without an encoder stays all zero, which is what gdiplus_encoder()
    // then returns.
    s.gdiplus_encoders[i] = {};
    gdiplus_encoder_clsid(encoder_types[i], &s.gdiplus_encoders[i]);
  }
  if (!s.wic_mutex) s.wic_mutex = boost::make_shared<boost::mutex>();
  imaging::initialize();
  return true;
}

void environment::release() {
  // Swapped into a local, so environment_ is already empty when the destructor runs at the end of
  // this scope.
  boost::shared_ptr<environment> last;
  last.swap(state().environment_);
}

boost::shared_ptr<environment> environment::instance() { return state().environment_; }
boost::shared_ptr<mime_types> environment::mime_table() { return state().mime; }
boost::shared_ptr<boost::mutex> environment::wic_mutex() { return state().wic_mutex; }

platform::gdiplus::guid environment::gdiplus_encoder(std::int32_t mime_id) {
  const auto& e = state().gdiplus_encoders;
  // The ids do not follow the array order: PNG is id 3 at index 1, TIFF is id 2 at index 2.
  switch (mime_id) {
    case 1: return e[0];
    case 3: return e[1];
    case 2: return e[2];
    case 5: return e[3];
    default: return {};
  }
}

bool gdiplus_encoder_clsid(const wchar_t* mime, platform::gdiplus::guid* out) {
  namespace gdiplus = platform::gdiplus;
  if (mime == nullptr) return false;
  // GDI+ is asked twice: first for the number of encoders and the bytes they need, then for the
  // records themselves.
  std::uint32_t count = 0, size = 0;
  if (gdiplus::get_image_encoders_size(count, size) != gdiplus::Ok || count == 0 || size == 0) return false;
  // Room for the records, rounded up to a multiple of 32.
  const std::size_t bytes = (static_cast<std::size_t>(size) + 31) / 32 * 32;
  struct freer {
    void operator()(void* p) const { std::free(p); }
  };
  // std::aligned_alloc wants a size that is a multiple of the alignment, hence the rounding: a
  // size of 100 gives (100 + 31) / 32 * 32 = 128.
  std::unique_ptr<void, freer> buffer(std::aligned_alloc(alignof(gdiplus::image_codec_info), bytes));
  if (!buffer) throw std::bad_alloc();
  auto* records = static_cast<gdiplus::image_codec_info*>(buffer.get());
  if (gdiplus::get_image_encoders(count, size, records) != gdiplus::Ok) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (records[i].mime_type != nullptr && std::wcscmp(records[i].mime_type, mime) == 0) {
      // Copied out before buffer frees the records on return.
      if (out != nullptr) *out = records[i].clsid;
      return true;
    }
  }
  return false;
}

bool is_wic_available() {
  auto& s = state();
  const int known = s.wic_state.load();
  if (known == 1) return true;
  if (known == -1) return false;
  // Threads that arrive while the state is still 0 may probe at the same time; each stores the
  // answer it found.
  const bool available = probe_wic();
  s.wic_state.store(available ? 1 : -1);
  return available;
}

bool imaging::initialize() {
  auto& s = state();
  if (s.registry) return true;
  std::shared_ptr<cutl::log_channel> log;
  // Without an environment the registry is built with an empty log pointer.
  if (s.environment_) log = s.environment_->log();
  if (!s.mime) s.mime = mime_types::create();
  s.registry = boost::make_shared<imaging>(log, s.mime);
  s.registry->register_components();
  s.registry->trace_components();
  return true;
}

boost::shared_ptr<imaging> imaging::instance() { return state().registry; }

}  // namespace media
