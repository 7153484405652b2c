#pragma once
// A Shell stream (platform/shell/stream.h) seen as the utility library's random
// stream, so that the imaging layer's decoders read files and portable-device
// objects through it. It reads and seeks; it does not write.

#include <memory>

#include "cutl/io/stream.h"
#include "platform/shell/stream.h"

namespace ozn::shell::util {

class StreamReader final : public cutl::io::random_stream {
 public:
  explicit StreamReader(std::shared_ptr<platform::shell::stream> source) : source_(std::move(source)) {}

  void close() override { source_.reset(); }
  cutl::io::status is_open(bool& open) override;
  cutl::io::status at_begin(bool& result) override;
  cutl::io::status at_end(bool& result) override;
  cutl::io::status capabilities(cutl::io::stream_capabilities& caps) override;
  cutl::io::status tell(std::uint64_t& position) override;
  cutl::io::status read(void* destination, std::uint64_t n, std::uint64_t& count) override;
  cutl::io::status write(const void* source, std::uint64_t n, std::uint64_t& count) override;
  cutl::io::status flush() override;
  cutl::io::status reserve(std::uint64_t n) override;
  cutl::io::status data(const void** pointer, std::uint64_t& size) override;
  cutl::io::status seek(std::int32_t offset, std::int32_t origin, std::uint64_t& position) override;
  cutl::io::status resize(std::uint64_t size) override;
  cutl::io::status clear() override;

 private:
  std::shared_ptr<platform::shell::stream> source_;
};

}  // namespace ozn::shell::util
