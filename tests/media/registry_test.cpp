// The imaging environment, the registry and its trace in the log.

#include <gtest/gtest.h>

#include <boost/function.hpp>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cutl/encoding.h"
#include "media/environment.h"
#include "media/imaging.h"
#include "tests/media/media_test_support.h"

namespace {

using media_test::environment;

TEST(ImagingEnvironment, TracesDecodersThenEncodersInListOrder) {
  auto& env = environment();
  EXPECT_TRUE(media::is_wic_available());
  const std::vector<std::string> expected = {
      "[INFO] found decoder for image/jpeg: wic_decoder",
      "[INFO] found decoder for image/jpeg: jpeg_decoder",
      "[INFO] found decoder for image/png: wic_decoder",
      "[INFO] found decoder for image/tiff: wic_decoder",
      "[INFO] found decoder for image/bmp: wic_decoder",
      "[INFO] found decoder for application/octet-stream: raw_decoder",
      "[INFO] found encoder for image/jpeg: jpeg_encoder",
      "[INFO] found encoder for application/octet-stream: raw_encoder",
  };
  auto lines = env.lines();
  lines.resize(std::min(lines.size(), expected.size()));
  EXPECT_EQ(lines, expected);
}

TEST(ImagingEnvironment, SecondInitializeChangesNothing) {
  auto& env = environment();
  const auto registry = media::imaging::instance();
  ASSERT_TRUE(registry);
  quillet::testing::TempFolder other;
  const std::string path = other.path();
  auto channel = std::make_shared<cutl::log_channel>(std::u16string(path.begin(), path.end()), "other.log", "other");
  EXPECT_TRUE(media::environment::initialize(channel));
  EXPECT_EQ(media::imaging::instance(), registry);
  EXPECT_EQ(media::environment::instance()->log(), env.log);
  EXPECT_EQ(registry->log(), env.log);
  EXPECT_TRUE(media::environment::wic_mutex());
  EXPECT_TRUE(media::environment::mime_table());
}

TEST(ImagingFactory, CreatesByRecordAndByName) {
  environment();
  const auto registry = media::imaging::instance();
  const auto factory = registry->create_factory();
  const auto& mime = *factory->context()->mime();

  auto jpeg = factory->create_decoder(mime.find_by_id(1));
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg->name(), "wic_decoder");
  EXPECT_EQ(jpeg->context(), factory->context());
  EXPECT_EQ(factory->create_decoder(mime.find_by_id(1000))->name(), "raw_decoder");
  EXPECT_FALSE(factory->create_decoder(mime.find_by_id(4)));  // gif: nothing
  EXPECT_EQ(factory->create_decoder(mime.find_by_id(3))->name(), "wic_decoder");
  EXPECT_FALSE(factory->create_decoder(media::mime_record{}));
  EXPECT_TRUE(factory->create_decoder("wic_decoder"));
  EXPECT_EQ(factory->create_encoder(mime.find_by_id(1))->name(), "jpeg_encoder");
  EXPECT_EQ(factory->create_encoder("raw_encoder")->name(), "raw_encoder");
  EXPECT_FALSE(factory->create_encoder("raw_encoder "));  // names compare exactly
  EXPECT_EQ(factory->create_metadata_reader(mime.find_by_id(1))->name(), "fast_metareader");
  EXPECT_EQ(factory->create_metadata_reader(mime.find_by_id(2))->name(), "fast_metareader");
  EXPECT_FALSE(factory->create_metadata_reader(mime.find_by_id(3)));
  for (int id : {1, 2, 3, 5}) {
    EXPECT_FALSE(factory->create_metadata_writer(mime.find_by_id(id)));
    EXPECT_FALSE(factory->create_optimizer(mime.find_by_id(id)));
  }
  // Only the id counts: a record with other strings finds the same component.
  EXPECT_EQ(factory->create_decoder(media::mime_record{1, "x", "y", "z"})->name(), "wic_decoder");

  // The registrations carry the table's records.
  ASSERT_EQ(registry->decoders().size(), 6u);
  EXPECT_EQ(registry->decoders()[0].format.mime, "image/jpeg");
  EXPECT_EQ(registry->metadata_readers()[1].format.mime, "image/tiff");
}

TEST(ImagingRegistration, EmptyFactoryThrows) {
  media::imaging_registration<media::image_decoder> empty{"none", {}, {}};
  EXPECT_THROW(empty.create(media_test::make_context()), boost::bad_function_call);
}

TEST(ImagingEnvironment, ReleaseKeepsHeldComponentsUsable) {
  environment();
  auto factory = media::imaging::instance()->create_factory();
  media::environment::release();
  EXPECT_FALSE(media::environment::instance());
  EXPECT_FALSE(media::imaging::instance());
  EXPECT_FALSE(media::environment::wic_mutex());
  EXPECT_FALSE(media::environment::mime_table());
  // The factory holds the registry and its context.
  EXPECT_TRUE(factory->create_decoder(factory->context()->mime()->find_by_id(1)));
  // A fresh start builds a fresh environment.
  EXPECT_TRUE(media::environment::initialize(environment().log));
  EXPECT_TRUE(media::imaging::instance());
  EXPECT_NE(media::imaging::instance(), factory->registry());
}

}  // namespace
