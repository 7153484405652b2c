// Fuzzes the library's WIC and GDI+ components on one input file: the decoders
// with and without a box (palettes, the scaler, GDI+ drawing), the WIC metadata
// reader with the thumbnail, and both optimizers shrinking with metadata (the
// frame encoders, the block copy and the JPEG splice). The imaging layer's targets
// cover its decoders; this one covers what the library builds on them.

#include <cstddef>
#include <cstdint>
#include <exception>

#include "cutl/io/memory_stream.h"
#include "media/environment.h"
#include "media/imaging.h"
#include "platform/gdiplus/gdiplus.h"

namespace {

struct library {
  boost::shared_ptr<media::imaging_factory> factory;
  library() {
    std::uintptr_t token = 0;
    platform::gdiplus::startup(token);
    media::environment::initialize(nullptr);
    factory = media::imaging::instance()->create_factory();
  }
};

// The format the first bytes name; 0 for none.
int sniff(const std::uint8_t* d, std::size_t n) {
  if (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return 1;
  if (n >= 4 && ((d[0] == 'I' && d[1] == 'I') || (d[0] == 'M' && d[1] == 'M'))) return 2;
  if (n >= 8 && d[0] == 0x89 && d[1] == 'P') return 3;
  if (n >= 2 && d[0] == 'B' && d[1] == 'M') return 5;
  return 0;
}

template <class F>
void guarded(F&& call) {
  try {
    call();
  } catch (const std::exception&) {
    // The components' texts: the expected answer to most inputs.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static library lib;
  const int id = sniff(data, size);
  if (id == 0) return 0;
  const auto format = lib.factory->context()->mime()->find_by_id(id);

  // Pictures that decoders hold whole stay small.
  auto wic = lib.factory->create_decoder("wic_decoder");
  bool small = false;
  guarded([&] {
    cutl::io::memory_reader input(data, size);
    wic->read_info(&input);
    small = std::uint64_t{wic->info().width} * wic->info().height <= (1u << 20);
  });
  if (!small) return 0;
  for (const char* name : {"wic_decoder", "gdi_decoder"}) {
    auto decoder = lib.factory->create_decoder(name);
    for (std::uint32_t box : {0u, 7u}) {
      guarded([&] {
        cutl::io::memory_reader input(data, size);
        cutl::memory_buffer rows;
        cutl::io::memory_writer output(rows);
        media::decoding_params params;
        params.width = box;
        params.height = box;
        decoder->decode(params, &input, &output);
      });
    }
  }
  guarded([&] {
    auto reader = lib.factory->create_metadata_reader("wic_metareader");
    cutl::io::memory_reader input(data, size);
    cutl::memory_buffer json;
    cutl::io::memory_writer output(json);
    media::metadata_options options;
    options.with_thumbnail = true;
    reader->extract(options, {&input, format}, &output);
  });
  for (const char* name : {"wic_optimizer", "generic_optimizer"}) {
    guarded([&] {
      auto optimizer = lib.factory->create_optimizer(name);
      if (!optimizer || !optimizer->supports(format)) return;
      cutl::io::memory_reader input(data, size);
      cutl::memory_buffer result;
      cutl::io::memory_writer output(result);
      media::optimizer_options options;
      options.quality = 0.5;
      options.copy_metadata = true;
      options.target_size = [](const media::bitmap_info&) { return media::size{9, 5}; };
      optimizer->optimize(options, {&input, format}, &output);
    });
  }
  return 0;
}
