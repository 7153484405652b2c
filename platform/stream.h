#pragma once
// Byte streams as the platform's imaging codecs (platform/wic) and the GDI+ layer
// (platform/gdiplus) read and write them: the role IStream plays there. The caller
// hands in a stream of its own; decoders, frames, encoders and bitmaps borrow it for
// as long as they use it and never free it (add_ref and release are the caller's
// business). The slots are IStream's, ISequentialStream's read and write first;
// each reports an HRESULT, and the counts and positions it gives back go through
// out-parameters that may be null.

#include <cstdint>

#include "platform/error.h"
#include "platform/guid.h"

namespace platform::com {

// The interface ids a stream answers to.
inline constexpr guid iid_unknown{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr guid iid_stream{0x0000000C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr guid iid_sequential_stream{
    0x0C733A30, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};

// Origins of seek.
inline constexpr DWORD STREAM_SEEK_SET = 0;
inline constexpr DWORD STREAM_SEEK_CUR = 1;
inline constexpr DWORD STREAM_SEEK_END = 2;

// Flags of stat, commit and lock_region, and the storage types of a stat record.
inline constexpr DWORD STATFLAG_DEFAULT = 0;
inline constexpr DWORD STATFLAG_NONAME = 1;
inline constexpr DWORD STGC_DEFAULT = 0;
inline constexpr DWORD STGTY_STORAGE = 1;
inline constexpr DWORD STGTY_STREAM = 2;
inline constexpr DWORD STGTY_LOCKBYTES = 3;

// STATSTG. The name, when there is one, comes from task_mem_alloc and is the
// caller's to free with task_mem_free.
struct statstg {
  char16_t* name = nullptr;
  DWORD type = 0;
  std::uint64_t size = 0;
  std::uint64_t modified = 0;
  std::uint64_t created = 0;
  std::uint64_t accessed = 0;
  DWORD mode = 0;
  DWORD locks_supported = 0;
  guid clsid;
  DWORD state_bits = 0;
  DWORD reserved = 0;
};

class stream {
 public:
  virtual HRESULT query_interface(const guid& iid, void** object) = 0;
  virtual std::uint32_t add_ref() = 0;
  virtual std::uint32_t release() = 0;
  // Up to `count` bytes; fewer (or none) at the end, which is not a failure.
  virtual HRESULT read(void* buffer, std::uint32_t count, std::uint32_t* read) = 0;
  virtual HRESULT write(const void* buffer, std::uint32_t count, std::uint32_t* written) = 0;
  // `origin` is STREAM_SEEK_SET, STREAM_SEEK_CUR or STREAM_SEEK_END.
  virtual HRESULT seek(std::int64_t move, DWORD origin, std::uint64_t* position) = 0;
  virtual HRESULT set_size(std::uint64_t size) = 0;
  virtual HRESULT copy_to(stream* target, std::uint64_t count, std::uint64_t* read, std::uint64_t* written) = 0;
  virtual HRESULT commit(DWORD flags) = 0;
  virtual HRESULT revert() = 0;
  virtual HRESULT lock_region(std::uint64_t offset, std::uint64_t count, DWORD type) = 0;
  virtual HRESULT unlock_region(std::uint64_t offset, std::uint64_t count, DWORD type) = 0;
  virtual HRESULT stat(statstg* record, DWORD flags) = 0;
  virtual HRESULT clone(stream** copy) = 0;

 protected:
  stream() = default;
  ~stream() = default;
  stream(const stream&) = default;
  stream& operator=(const stream&) = default;
};

}  // namespace platform::com
