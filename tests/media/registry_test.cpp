// The imaging environment, the registry and its trace in the log.

#include <boost/function.hpp>
#include <gtest/gtest.h>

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

// The lines start-up writes: every decoder, then every encoder, in list order.
const std::vector<std::string> traced = {
    "[INFO] found decoder for image/jpeg: wic_decoder",
    "[INFO] found decoder for image/jpeg: jpeg_decoder",
    "[INFO] found decoder for image/jpeg: gdi_decoder",
    "[INFO] found decoder for image/png: wic_decoder",
    "[INFO] found decoder for image/png: gdi_decoder",
    "[INFO] found decoder for image/tiff: wic_decoder",
    "[INFO] found decoder for image/tiff: gdi_decoder",
    "[INFO] found decoder for image/bmp: wic_decoder",
    "[INFO] found decoder for image/bmp: gdi_decoder",
    "[INFO] found decoder for application/octet-stream: raw_decoder",
    "[INFO] found encoder for image/jpeg: wic_encoder",
    "[INFO] found encoder for image/jpeg: jpeg_encoder",
    "[INFO] found encoder for image/jpeg: gdi_encoder",
    "[INFO] found encoder for image/png: wic_encoder",
    "[INFO] found encoder for image/png: gdi_encoder",
    "[INFO] found encoder for image/tiff: wic_encoder",
    "[INFO] found encoder for image/tiff: gdi_encoder",
    "[INFO] found encoder for image/bmp: wic_encoder",
    "[INFO] found encoder for image/bmp: gdi_encoder",
    "[INFO] found encoder for application/octet-stream: raw_encoder",
};

// The shared environment keeps the lines its channel received, and start-up must have written its
// trace before anything else, since the comparison begins at line zero. The list holds ten decoder
// lines, then ten encoder lines.
TEST(ImagingEnvironment, TracesDecodersThenEncodersInListOrder) {
  auto& env = environment();
  EXPECT_TRUE(media::is_wic_available());
  auto lines = env.lines();
  // A shorter log stops the test here, because resize would pad it with empty strings. A longer
  // one is cut to twenty lines, so whatever other tests logged later does not count.
  ASSERT_GE(lines.size(), traced.size());
  lines.resize(traced.size());
  EXPECT_EQ(lines, traced);
}

// A repeated initialize reports success but keeps the first environment, so the new channel is not
// adopted. Pointers are compared, which would also notice an equal but rebuilt registry.
TEST(ImagingEnvironment, SecondInitializeChangesNothing) {
  auto& env = environment();
  const auto registry = media::imaging::instance();
  ASSERT_TRUE(registry);
  quillet::testing::TempFolder other;
  const std::string path = other.path();
  // Each byte of the path becomes one UTF-16 unit, which presumes an ASCII folder path.
  auto channel = std::make_shared<cutl::log_channel>(std::u16string(path.begin(), path.end()), "other.log", "other");
  EXPECT_TRUE(media::environment::initialize(channel));
  EXPECT_EQ(media::imaging::instance(), registry);
  EXPECT_EQ(media::environment::instance()->log(), env.log);
  // The registry has its own log pointer, so it is checked separately from the environment's.
  EXPECT_EQ(registry->log(), env.log);
  EXPECT_TRUE(media::environment::wic_mutex());
  EXPECT_TRUE(media::environment::mime_table());
}

// Names of what the factory makes for a MIME id, list by list.
struct first_choice {
  int id;
  // In this and the following columns a dash means that the factory returned an empty pointer.
  const char* decoder;
  const char* encoder;
  const char* optimizer;
  const char* reader;
  const char* writer;
};

// Several components can serve one id, and the factory takes the one listed first. JPEG (id 1) has
// wic, jpeg and gdi decoders in that order, so wic_decoder is expected; its metadata readers start
// with fast_metareader, so that one wins there.
TEST(ImagingFactory, CreatesTheFirstRegistrationOfAnId) {
  const auto factory = media_test::registry_factory();
  const auto& mime = *factory->context()->mime();
  // Generic, because the five create calls return pointers to different interfaces. An empty
  // pointer is turned into the table's dash instead of being dereferenced.
  auto name = [](const auto& component) { return component ? component->name() : std::string("-"); };
  const first_choice table[] = {
      {1, "wic_decoder", "wic_encoder", "wic_optimizer", "fast_metareader", "wic_metawriter"},
      {3, "wic_decoder", "wic_encoder", "wic_optimizer", "wic_metareader", "wic_metawriter"},
      {2, "wic_decoder", "wic_encoder", "wic_optimizer", "fast_metareader", "wic_metawriter"},
      {5, "wic_decoder", "wic_encoder", "wic_optimizer", "wic_metareader", "wic_metawriter"},
      {1000, "raw_decoder", "raw_encoder", "-", "-", "-"},
      {4, "-", "-", "-", "-", "-"},  // gif
      {0, "-", "-", "-", "-", "-"},  // an unknown id
  };
  for (const auto& c : table) {
    // The lookup for id 0 still gives a record that can be passed on; the factory then answers
    // with empty pointers and does not throw.
    const auto record = mime.find_by_id(c.id);
    EXPECT_EQ(name(factory->create_decoder(record)), c.decoder) << c.id;
    EXPECT_EQ(name(factory->create_encoder(record)), c.encoder) << c.id;
    EXPECT_EQ(name(factory->create_optimizer(record)), c.optimizer) << c.id;
    EXPECT_EQ(name(factory->create_metadata_reader(record)), c.reader) << c.id;
    EXPECT_EQ(name(factory->create_metadata_writer(record)), c.writer) << c.id;
  }
  // Only the id counts: a record with other strings finds the same component.
  EXPECT_EQ(name(factory->create_decoder(media::mime_record{1, "x", "y", "z"})), "wic_decoder");
  // The component shares the factory's context object rather than receiving one of its own.
  EXPECT_EQ(factory->create_decoder(mime.find_by_id(1))->context(), factory->context());
}

// Lookup by name reaches components that the id lookup passes over, such as gdi_decoder, which
// stands behind wic_decoder for each of its formats.
TEST(ImagingFactory, CreatesByName) {
  const auto factory = media_test::registry_factory();
  for (const char* n : {"wic_decoder", "jpeg_decoder", "gdi_decoder", "raw_decoder"})
    EXPECT_EQ(factory->create_decoder(n)->name(), n);
  for (const char* n : {"wic_encoder", "jpeg_encoder", "gdi_encoder", "raw_encoder"})
    EXPECT_EQ(factory->create_encoder(n)->name(), n);
  // generic_optimizer comes second wherever it is listed, so a lookup by id does not return it.
  for (const char* n : {"wic_optimizer", "generic_optimizer"}) EXPECT_EQ(factory->create_optimizer(n)->name(), n);
  for (const char* n : {"fast_metareader", "wic_metareader"}) EXPECT_EQ(factory->create_metadata_reader(n)->name(), n);
  EXPECT_EQ(factory->create_metadata_writer("wic_metawriter")->name(), "wic_metawriter");
  EXPECT_FALSE(factory->create_encoder("raw_encoder "));  // names compare exactly
  EXPECT_FALSE(factory->create_decoder("jpeg_encoder"));  // each list has its own names
}

TEST(ImagingFactory, ListsEveryComponentInItsPlace) {
  media_test::environment();
  const auto registry = media::imaging::instance();
  // Format and name are joined into one string, so a comparison checks the order of both together.
  auto entries = [](const auto& list) {
    std::vector<std::string> out;
    for (const auto& r : list) out.push_back(r.format.mime + " " + r.name);
    return out;
  };
  // BMP has no generic optimizer and application/octet-stream has none at all, hence seven entries
  // and the dash for id 1000 in the factory table.
  EXPECT_EQ(
      entries(registry->optimizers()),
      (std::vector<std::string>{"image/jpeg wic_optimizer", "image/jpeg generic_optimizer", "image/png wic_optimizer",
                                "image/png generic_optimizer", "image/tiff wic_optimizer",
                                "image/tiff generic_optimizer", "image/bmp wic_optimizer"}));
  // The fast reader stands before the WIC one for JPEG and TIFF. Swapping them would change what
  // the factory creates for ids 1 and 2.
  EXPECT_EQ(entries(registry->metadata_readers()),
            (std::vector<std::string>{"image/jpeg fast_metareader", "image/jpeg wic_metareader",
                                      "image/png wic_metareader", "image/tiff fast_metareader",
                                      "image/tiff wic_metareader", "image/bmp wic_metareader"}));
  EXPECT_EQ(entries(registry->metadata_writers()),
            (std::vector<std::string>{"image/jpeg wic_metawriter", "image/png wic_metawriter",
                                      "image/tiff wic_metawriter", "image/bmp wic_metawriter"}));
  // Three for JPEG, two each for PNG, TIFF and BMP, and one raw: 3 + 2 + 2 + 2 + 1 = 10. Their
  // names and order are checked through the log trace.
  EXPECT_EQ(registry->decoders().size(), 10u);
  EXPECT_EQ(registry->encoders().size(), 10u);
}

TEST(ImagingEnvironment, FindsTheGdiplusEncoders) {
  media_test::environment();
  platform::gdiplus::guid clsid;
  EXPECT_TRUE(media::gdiplus_encoder_clsid(L"image/png", &clsid));
  EXPECT_EQ(clsid, platform::gdiplus::clsid_png_encoder);
  // The output pointer may be null, which turns the call into a plain test for existence.
  EXPECT_TRUE(media::gdiplus_encoder_clsid(L"image/jpeg", nullptr));
  EXPECT_FALSE(media::gdiplus_encoder_clsid(L"image/PNG", &clsid));  // case-sensitive
  EXPECT_FALSE(media::gdiplus_encoder_clsid(L"image/png ", &clsid));
  // A null MIME string is answered with false, like an unknown one.
  EXPECT_FALSE(media::gdiplus_encoder_clsid(nullptr, &clsid));
  // The environment answers by MIME id, and the results must agree with the class ids found by
  // MIME string above.
  EXPECT_EQ(media::environment::gdiplus_encoder(1), platform::gdiplus::clsid_jpeg_encoder);
  EXPECT_EQ(media::environment::gdiplus_encoder(3), platform::gdiplus::clsid_png_encoder);
  EXPECT_EQ(media::environment::gdiplus_encoder(2), platform::gdiplus::clsid_tiff_encoder);
  EXPECT_EQ(media::environment::gdiplus_encoder(5), platform::gdiplus::clsid_bmp_encoder);
  // Id 4 (gif) has no encoder here; the answer is a default guid, not an exception, so a caller
  // has to compare for it.
  EXPECT_EQ(media::environment::gdiplus_encoder(4), platform::gdiplus::guid{});
}

// Calling an empty boost::function throws bad_function_call, and create lets that through instead
// of returning an empty pointer.
TEST(ImagingRegistration, EmptyFactoryThrows) {
  media::imaging_registration<media::image_decoder> empty{"none", {}, {}};
  EXPECT_THROW(empty.create(media_test::make_context()), boost::bad_function_call);
}

TEST(ImagingEnvironment, ReleaseKeepsHeldComponentsUsable) {
  environment();
  // Taken before the release, because afterwards instance() is empty and no factory could be had
  // from it.
  auto factory = media::imaging::instance()->create_factory();
  media::environment::release();
  EXPECT_FALSE(media::environment::instance());
  EXPECT_FALSE(media::imaging::instance());
  EXPECT_FALSE(media::environment::wic_mutex());
  EXPECT_FALSE(media::environment::mime_table());
  // The factory holds the registry and its context.
  EXPECT_TRUE(factory->create_decoder(factory->context()->mime()->find_by_id(1)));
  // WIC decoders made afterwards miss the environment's mutex.
  auto decoder = factory->create_decoder("wic_decoder");
  // Just the PNG signature with no image behind it. The expected error is about the missing mutex,
  // not about the truncated data.
  const media_test::bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  cutl::io::memory_reader input(png.data(), png.size());
  // Caught by hand instead of with EXPECT_THROW, so that the message can be compared too.
  try {
    decoder->read_info(&input);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "wic not initialized");
  }
  // A fresh start builds a fresh environment.
  EXPECT_TRUE(media::environment::initialize(environment().log));
  // Tests that run later in this process look up the same global instance, so it must exist again
  // when this one ends.
  EXPECT_TRUE(media::imaging::instance());
  // The factory still keeps the old registry alive, so the new one cannot have been given the same
  // address and the pointer comparison means something.
  EXPECT_NE(media::imaging::instance(), factory->registry());
}

}  // namespace
