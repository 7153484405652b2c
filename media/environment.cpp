// The imaging environment and the library's process-wide singletons.

#include "media/environment.h"

#include <atomic>
#include <boost/make_shared.hpp>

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

environment::~environment() {
  auto& s = state();
  s.registry.reset();
  s.wic_mutex.reset();
  s.mime.reset();
  log_.reset();
}

bool environment::initialize(std::shared_ptr<cutl::log_channel> log) {
  auto& s = state();
  if (s.environment_) return true;
  s.environment_ = boost::make_shared<environment>(std::move(log));
  if (!s.mime) s.mime = mime_types::create();
  if (!s.wic_mutex) s.wic_mutex = boost::make_shared<boost::mutex>();
  imaging::initialize();
  return true;
}

void environment::release() {
  boost::shared_ptr<environment> last;
  last.swap(state().environment_);
}

boost::shared_ptr<environment> environment::instance() { return state().environment_; }
boost::shared_ptr<mime_types> environment::mime_table() { return state().mime; }
boost::shared_ptr<boost::mutex> environment::wic_mutex() { return state().wic_mutex; }

bool is_wic_available() {
  auto& s = state();
  const int known = s.wic_state.load();
  if (known == 1) return true;
  if (known == -1) return false;
  const bool available = probe_wic();
  s.wic_state.store(available ? 1 : -1);
  return available;
}

bool imaging::initialize() {
  auto& s = state();
  if (s.registry) return true;
  std::shared_ptr<cutl::log_channel> log;
  if (s.environment_) log = s.environment_->log();
  if (!s.mime) s.mime = mime_types::create();
  s.registry = boost::make_shared<imaging>(log, s.mime);
  s.registry->register_components();
  s.registry->trace_components();
  return true;
}

boost::shared_ptr<imaging> imaging::instance() { return state().registry; }

}  // namespace media
