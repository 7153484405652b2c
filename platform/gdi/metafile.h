#pragma once
// Enhanced metafiles: pictures recorded once and played onto any device context at
// any size, as printed pages are.
//
// A recording device context (create_enh_metafile) draws into a cairo recording
// surface in the device pixels of its reference device context (the screen, another
// context, or a printer's from the spooler), bounded by the frame; closing it gives
// the metafile, which keeps what was drawn (pictures included, as copies) however
// long it lives. Playing it maps the frame onto the destination rectangle, so the
// same page is drawn at another scale as vectors, not as a stretched bitmap. The
// frame is in hundredths of a millimetre, as GDI has it. Every call reports failure
// by its result and the thread's last error (platform/error.h).

#include <string>

#include "platform/gdi/gdi.h"

namespace platform::spooler {
struct PrinterContext;
}

namespace platform::gdi {

struct EnhMetafile;
using HENHMETAFILE = EnhMetafile*;

// What get_enh_metafile_header tells of a metafile.
struct ENHMETAHEADER {
  RECT rclBounds{};       // the frame in the reference's device pixels
  RECT rclFrame{};        // in 0.01 mm
  SIZE szlDevice{};       // the reference's printable size in pixels
  SIZE szlMillimeters{};  // the same in millimetres
  int dpiX = 0;           // the reference's resolution
  int dpiY = 0;
};

// A recording device context with the reference's resolution (the screen's when
// null). The frame (0.01 mm; null for the reference's whole printable area) must not
// be empty. The description is kept with the metafile (null for none).
HDC create_enh_metafile(HDC reference, const RECT* frame, const char16_t* description);
HDC create_enh_metafile(platform::spooler::PrinterContext* reference, const RECT* frame, const char16_t* description);
// Ends the recording and frees its device context; null for a context that is not a
// recording one.
HENHMETAFILE close_enh_metafile(HDC recording);
bool delete_enh_metafile(HENHMETAFILE metafile) noexcept;

bool get_enh_metafile_header(HENHMETAFILE metafile, ENHMETAHEADER& header) noexcept;
// The description given at recording; empty for none or for a bad handle.
std::u16string get_enh_metafile_description(HENHMETAFILE metafile);

// Draws the metafile with its frame stretched over the rectangle (device pixels of
// the context). On a printer's context it draws on the current page; outside a page
// it fails. An empty rectangle fails with ERROR_INVALID_PARAMETER.
bool play_enh_metafile(HDC dc, HENHMETAFILE metafile, const RECT& rect);
bool play_enh_metafile(platform::spooler::PrinterContext* dc, HENHMETAFILE metafile, const RECT& rect);

}  // namespace platform::gdi
