#include "shell/environment.h"

namespace ozn::shell {
namespace {
std::mutex g_mutex;
std::shared_ptr<Environment> g_environment;
}  // namespace

std::shared_ptr<Environment> Environment::instance() {
  std::lock_guard lock(g_mutex);
  if (!g_environment) g_environment = std::make_shared<Environment>();
  return g_environment;
}

void Environment::release() noexcept {
  std::lock_guard lock(g_mutex);
  g_environment.reset();
}

}  // namespace ozn::shell
