#pragma once
// Moving metadata segments between JPEG byte streams without touching the
// compressed picture.
//
// A JPEG starts with SOI and a run of APPn and COM segments before its tables and
// frame. splice_jpeg_metadata writes `pixels` with its own run replaced: the JFIF
// (APP0) and Adobe (APP14) segments that its encoder wrote stay, every other APPn
// and COM segment is dropped, and the APPn and COM segments of `metadata` (but its
// JFIF and Adobe ones) take their place, in their order. The entropy-coded data is
// copied byte for byte, so a re-encoded picture gets another file's metadata
// without a second lossy encode.

#include <cstddef>
#include <cstdint>
#include <span>

#include "cutl/io/stream.h"

namespace media {

// False (nothing written) when either input is not a JPEG whose leading segments
// lie within its bytes, or when a write fails (what was written stays).
bool splice_jpeg_metadata(std::span<const std::uint8_t> metadata, std::span<const std::uint8_t> pixels,
                          cutl::io::sequential_stream& output);

}  // namespace media
