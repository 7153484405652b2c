// The imaging library as start-up brings it up (a COM apartment, GDI+, the imaging
// environment), once for a suite that decodes pictures.

#include <gtest/gtest.h>

#include <cstdint>

#include "media/environment.h"
#include "platform/com.h"
#include "platform/gdiplus/gdiplus.h"

namespace {

class ImagingEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    platform::com::enter_apartment();
    platform::gdiplus::startup(token_);
    media::environment::initialize(nullptr);
  }
  void TearDown() override {
    media::environment::release();
    platform::gdiplus::shutdown(token_);
  }

 private:
  std::uintptr_t token_ = 0;
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new ImagingEnvironment);

}  // namespace
