#pragma once
// The adaptor that lets the platform's codecs and drawing layer (platform/wic,
// platform/gdiplus) read and write a stream of the utility library as their byte
// stream (platform/stream.h, the shape of IStream).
//
// It borrows the wrapped stream, which may be null, and counts no references:
// add_ref and release return 1 and free nothing, so the adaptor and the stream must
// outlive every use by the platform side. A sequential stream that is not a random
// one can be read and written, but seek, set_size and stat fail on it.
//
// Slots (failures as HRESULTs; it never throws):
//   query_interface  the adaptor itself for iid_unknown, iid_stream and
//                    iid_sequential_stream; E_NOINTERFACE (object null) otherwise,
//                    E_POINTER for a null object pointer.
//   read             E_POINTER for a null buffer, S_OK for a count of 0, E_FAIL
//                    without a stream, STG_E_READFAULT when the read fails; a short
//                    read succeeds.
//   write            S_OK for a count of 0 (even with a null buffer), E_POINTER,
//                    E_FAIL without a stream, STG_E_WRITEFAULT when the write fails.
//   seek             the low 32 bits of the move as the stream's signed offset;
//                    E_FAIL without a stream or for another origin, STG_E_SEEKERROR
//                    when the seek fails.
//   set_size         resize with the low 32 bits of the size; E_FAIL on failure.
//   commit           flush; E_FAIL without a stream, STG_E_WRITEFAULT on failure.
//   stat             STG_E_INVALIDPOINTER for a null record; E_FAIL without a
//                    stream or when the size can't be had (the size probe of
//                    cutl/io/functions.h). The name is "random_stream" in task
//                    memory (none with STATFLAG_NONAME), the type STGTY_LOCKBYTES,
//                    the size the stream's; every other field is 0.
//   copy_to, revert, lock_region, unlock_region, clone: E_NOTIMPL.
//
// An adaptor is used on the thread that made it, for one encoder or decoder call or
// for the life of the decoder that reads through it.

#include "cutl/io/stream.h"
#include "platform/stream.h"

namespace cutl::io::windows {

class com_stream final : public platform::com::stream {
 public:
  explicit com_stream(random_stream* stream = nullptr) noexcept : stream_(stream), random_(stream) {}
  explicit com_stream(sequential_stream* stream) noexcept
      : stream_(stream), random_(dynamic_cast<random_stream*>(stream)) {}
  virtual ~com_stream() = default;

  com_stream(const com_stream&) = delete;
  com_stream& operator=(const com_stream&) = delete;

  platform::HRESULT query_interface(const platform::guid& iid, void** object) override;
  std::uint32_t add_ref() override { return 1; }
  std::uint32_t release() override { return 1; }
  platform::HRESULT read(void* buffer, std::uint32_t count, std::uint32_t* read) override;
  platform::HRESULT write(const void* buffer, std::uint32_t count, std::uint32_t* written) override;
  platform::HRESULT seek(std::int64_t move, platform::DWORD origin, std::uint64_t* position) override;
  platform::HRESULT set_size(std::uint64_t size) override;
  platform::HRESULT copy_to(platform::com::stream* target, std::uint64_t count, std::uint64_t* read,
                            std::uint64_t* written) override;
  platform::HRESULT commit(platform::DWORD flags) override;
  platform::HRESULT revert() override;
  platform::HRESULT lock_region(std::uint64_t offset, std::uint64_t count, platform::DWORD type) override;
  platform::HRESULT unlock_region(std::uint64_t offset, std::uint64_t count, platform::DWORD type) override;
  platform::HRESULT stat(platform::com::statstg* record, platform::DWORD flags) override;
  platform::HRESULT clone(platform::com::stream** copy) override;

 private:
  sequential_stream* stream_;
  random_stream* random_;
};

}  // namespace cutl::io::windows
