#pragma once
// The pickers' pictures: the fallback pictures of documents, phones, folders,
// photo stacks and printers (PNG resources, whose ids pickers/ui/resources.h
// names), loaded by a picker when it opens and dropped when it answers, so that
// each picker run loads them into a new object. An item that asks while no picker holds them gets a new,
// empty object and answers as when the picture is not loaded. The slots are filled
// by whoever loads them and read without a lock; the accessor is safe against a
// picker dropping the object while a loader thread asks for it.

#include <memory>

namespace ozn::shell::util {
class WicBitmap;
}

namespace ozn::shell {

class Assets {
 public:
  static std::shared_ptr<Assets> instance();
  // Drops the process's reference; the next instance() makes a new object.
  static void release() noexcept;

  std::shared_ptr<util::WicBitmap> document;
  std::shared_ptr<util::WicBitmap> portableDevice;
  std::shared_ptr<util::WicBitmap> folder;
  std::shared_ptr<util::WicBitmap> photoStack;
  std::shared_ptr<util::WicBitmap> printer;
};

}  // namespace ozn::shell
