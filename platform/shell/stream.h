#pragma once
// Byte streams of the shell layer (IStream): the content of a file or of a
// portable device's object, and files opened or created by path
// (SHCreateStreamOnFileEx).
//
// Files are opened without following a symbolic link in their last component and
// only when they are regular files, so a path that names a link, a pipe or a device
// never blocks or reads something else. Creating (STGM_CREATE) makes a new file with
// mode 0600 exclusively: a file or link already at the path is removed first, never
// truncated or written through.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/error.h"

namespace platform::shell {

// STGM modes.
inline constexpr std::uint32_t STGM_READ = 0x00000000;
inline constexpr std::uint32_t STGM_WRITE = 0x00000001;
inline constexpr std::uint32_t STGM_READWRITE = 0x00000002;
inline constexpr std::uint32_t STGM_SHARE_DENY_WRITE = 0x00000020;
inline constexpr std::uint32_t STGM_CREATE = 0x00001000;

// Seek origins.
inline constexpr std::uint32_t STREAM_SEEK_SET = 0;
inline constexpr std::uint32_t STREAM_SEEK_CUR = 1;
inline constexpr std::uint32_t STREAM_SEEK_END = 2;

inline constexpr HRESULT E_PENDING = static_cast<HRESULT>(0x8000000Au);

class stream {
 public:
  virtual ~stream() = default;
  // Up to n bytes; S_FALSE with fewer at the end.
  virtual HRESULT read(void* buffer, std::uint32_t n, std::uint32_t& count) = 0;
  virtual HRESULT write(const void* buffer, std::uint32_t n, std::uint32_t& count) = 0;
  virtual HRESULT seek(std::int64_t offset, std::uint32_t origin, std::uint64_t& position) = 0;
  // STATSTG's size.
  virtual HRESULT stat(std::uint64_t& size) = 0;
  // Copies up to n bytes from the position to the target's position.
  virtual HRESULT copy_to(stream& target, std::uint64_t n, std::uint64_t& read, std::uint64_t& written);
};

// SHCreateStreamOnFileEx with FILE_ATTRIBUTE_NORMAL and no template. Without
// STGM_CREATE the file must exist (create false) or must not (create true:
// HRESULT_FROM_WIN32(ERROR_FILE_EXISTS) when it does).
HRESULT create_stream_on_file(const std::string& path, std::uint32_t mode, bool create,
                              std::shared_ptr<stream>& result);

}  // namespace platform::shell
