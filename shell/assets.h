#pragma once
// The pickers' pictures: the fallback pictures of documents, phones, folders,
// photo stacks and printers, loaded from the executable's PNG resources when a
// picker opens and dropped when it answers.

#include <memory>

namespace platform::wic {
class bitmap_source;
}

namespace ozn::shell {

class Assets {
 public:
  static std::shared_ptr<Assets> instance();
  static void release() noexcept;

  std::shared_ptr<platform::wic::bitmap_source> document;
  std::shared_ptr<platform::wic::bitmap_source> portableDevice;
  std::shared_ptr<platform::wic::bitmap_source> folder;
  std::shared_ptr<platform::wic::bitmap_source> photoStack;
  std::shared_ptr<platform::wic::bitmap_source> printer;
};

}  // namespace ozn::shell
