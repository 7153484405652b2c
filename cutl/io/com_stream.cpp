/*
 * Presents a library stream through the platform's COM stream interface. Byte transfers and
 * flushing go to stream_, while position and size go to random_, and a failed status is translated
 * into an HRESULT. Either pointer may be null, in which case the calls that depend on it fail.
 * Copying, cloning, reverting and region locks answer E_NOTIMPL.
 */
#include "cutl/io/com_stream.h"

#include <cstring>

#include "cutl/io/functions.h"
#include "platform/com.h"

namespace cutl::io::windows {

using namespace platform;
using namespace platform::com;

HRESULT com_stream::query_interface(const guid& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == iid_unknown || iid == iid_stream || iid == iid_sequential_stream) {
    *object = this;
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

HRESULT com_stream::read(void* buffer, std::uint32_t count, std::uint32_t* read) {
  // Cleared first so that the early returns below leave a defined count.
  if (read != nullptr) *read = 0;
  if (buffer == nullptr) return E_POINTER;
  if (count == 0) return S_OK;
  if (stream_ == nullptr) return E_FAIL;
  std::uint64_t done = 0;
  const status result = stream_->read(buffer, count, done);
  // Stored before the status is judged, so the caller also learns how many bytes arrived ahead of
  // a failure. A short read without a failure is still S_OK, which makes this count the way to
  // notice it.
  if (read != nullptr) *read = static_cast<std::uint32_t>(done);
  return result.failed() ? STG_E_READFAULT : S_OK;
}

HRESULT com_stream::write(const void* buffer, std::uint32_t count, std::uint32_t* written) {
  if (written != nullptr) *written = 0;
  // Tested before the buffer, unlike in read(): writing 0 bytes from a null pointer succeeds,
  // while reading 0 bytes into one gives E_POINTER.
  if (count == 0) return S_OK;
  if (buffer == nullptr) return E_POINTER;
  if (stream_ == nullptr) return E_FAIL;
  std::uint64_t done = 0;
  const status result = stream_->write(buffer, count, done);
  if (written != nullptr) *written = static_cast<std::uint32_t>(done);
  return result.failed() ? STG_E_WRITEFAULT : S_OK;
}

HRESULT com_stream::seek(std::int64_t move, DWORD origin, std::uint64_t* position) {
  if (position != nullptr) *position = 0;
  if (stream_ == nullptr) return E_FAIL;
  std::int32_t from;
  switch (origin) {
    case STREAM_SEEK_SET: from = seek_begin; break;
    case STREAM_SEEK_CUR: from = seek_current; break;
    case STREAM_SEEK_END: from = seek_end; break;
    default: return E_FAIL;
  }
  // Checked after the origin, so an unknown origin gives E_FAIL even on a stream that cannot seek.
  if (random_ == nullptr) return STG_E_SEEKERROR;
  std::uint64_t at = 0;
  const auto offset = static_cast<std::int32_t>(static_cast<std::uint32_t>(move));
  const status result = random_->seek(offset, from, at);
  if (position != nullptr) *position = at;
  return result.failed() ? STG_E_SEEKERROR : S_OK;
}

HRESULT com_stream::set_size(std::uint64_t size) {
  if (random_ == nullptr) return E_FAIL;
  return random_->resize(static_cast<std::uint32_t>(size)).failed() ? E_FAIL : S_OK;
}

HRESULT com_stream::copy_to(platform::com::stream*, std::uint64_t, std::uint64_t*, std::uint64_t*) { return E_NOTIMPL; }

HRESULT com_stream::commit(DWORD) {
  if (stream_ == nullptr) return E_FAIL;
  return stream_->flush().failed() ? STG_E_WRITEFAULT : S_OK;
}

HRESULT com_stream::revert() { return E_NOTIMPL; }

HRESULT com_stream::lock_region(std::uint64_t, std::uint64_t, DWORD) { return E_NOTIMPL; }

HRESULT com_stream::unlock_region(std::uint64_t, std::uint64_t, DWORD) { return E_NOTIMPL; }

HRESULT com_stream::stat(statstg* record, DWORD flags) {
  if (record == nullptr) return STG_E_INVALIDPOINTER;
  *record = statstg{};
  // The record is already blank at this point, so a failure here or below leaves no stale fields
  // in it.
  if (random_ == nullptr) return E_FAIL;
  std::uint64_t size = 0;
  if (stream_size(*random_, size).failed()) return E_FAIL;
  if ((flags & STATFLAG_NONAME) == 0) {
    static constexpr char16_t name[] = u"random_stream";
    // The name is 13 characters and a terminator, 28 bytes in UTF-16, and fits the 32 allocated.
    // It comes from the COM task allocator because the caller of stat() owns it and frees it
    // there; STATFLAG_NONAME spares both sides that.
    auto* copy = static_cast<char16_t*>(task_mem_alloc(32));
    if (copy == nullptr) return E_FAIL;
    std::memcpy(copy, name, sizeof name);
    record->name = copy;
  }
  record->type = STGTY_LOCKBYTES;
  record->size = size;
  return S_OK;
}

HRESULT com_stream::clone(platform::com::stream** copy) { return E_NOTIMPL; }

}  // namespace cutl::io::windows
