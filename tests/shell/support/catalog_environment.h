#pragma once
// What the catalog's suites run in: the time zone UTC (Exif dates are local time),
// GDI+ started, the imaging factory, the imaging library's registry (with a log in
// a temporary folder) and the Shell environment with its content handler, all
// released after the last test.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "cutl/log_channel.h"
#include "media/environment.h"
#include "media/imaging.h"
#include "platform/gdiplus/gdiplus.h"
#include "shell/assets.h"
#include "shell/environment.h"
#include "shell/util/wic_factory.h"
#include "tests/support/child_process.h"

namespace quillet::testing {

class CatalogEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    ASSERT_EQ(platform::gdiplus::startup(token_), platform::gdiplus::Ok);
    ASSERT_EQ(ozn::shell::util::WicFactory::initialize(), platform::S_OK);
    logs_ = std::make_unique<TempFolder>();
    const std::string folder = logs_->path();
    log_ = std::make_shared<cutl::log_channel>(std::u16string(folder.begin(), folder.end()), "shell.log", "main");
    media::environment::initialize(log_);
    ozn::shell::Environment::instance();
  }
  void TearDown() override {
    ozn::shell::Assets::release();
    ozn::shell::Environment::release();
    media::environment::release();
    log_.reset();
    logs_.reset();
    ozn::shell::util::WicFactory::release();
    platform::gdiplus::shutdown(token_);
  }

 private:
  std::uintptr_t token_ = 0;
  std::unique_ptr<TempFolder> logs_;
  std::shared_ptr<cutl::log_channel> log_;
};

}  // namespace quillet::testing
