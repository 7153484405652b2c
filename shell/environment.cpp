/*
 * Creates the shared environment on first use and registers the content handler with it, both
 * under one mutex; release() undoes both.
 */
#include "shell/environment.h"

#include "platform/shell/content.h"
#include "shell/util/content_handler.h"

namespace ozn::shell {
namespace {
std::mutex g_mutex;
std::shared_ptr<Environment> g_environment;
}  // namespace

std::shared_ptr<Environment> Environment::instance() {
  std::lock_guard lock(g_mutex);
  if (!g_environment) {
    g_environment = std::make_shared<Environment>();
    platform::shell::register_content_handler(std::make_shared<util::ContentHandler>());
  }
  return g_environment;
}

void Environment::release() noexcept {
  std::lock_guard lock(g_mutex);
  if (g_environment) platform::shell::register_content_handler(nullptr);
  // Holders of the pointer keep the old object and its locks alive.
  g_environment.reset();
}

}  // namespace ozn::shell
