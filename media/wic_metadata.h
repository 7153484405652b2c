#pragma once
// The WIC metadata reader ("wic_metareader") and writer ("wic_metawriter").
//
// media::wic_metareader fills the metadata record from the Exif, TIFF and XMP
// metadata of a JPEG, TIFF or PNG frame through WIC's query language: the
// orientation, the moment the photo was taken (IFD0 DateTime, else Exif
// DateTimeOriginal or DateTimeDigitized, else XMP xmp:CreateDate or
// exif:DateTimeOriginal), the size (IFD0, else Exif, else XMP, else the frame) and,
// on request, the JPEG thumbnail. extract() also writes what it found as a JSON
// object ("Tiff.Image.Orientation", "Tiff.Image.DateTime", "Tiff.Image.ImageWidth",
// "Tiff.Image.ImageLength", "Exif.Photo.DateTimeOriginal",
// "Exif.Photo.DateTimeDigitized", "Xmp.CreateDate"), dates in ISO 8601 form.
//
// media::wic_metawriter writes an image with the pixels of one encoded image and the
// frame metadata of another of the same format, the size tags brought up to date.
// For JPEG the target's compressed data is kept as it is and the metadata segments
// are spliced in, so the picture is not encoded a second time; the other formats
// are written again frame by frame through WIC (TIFF keeping the target's
// compression).

#include <locale>

#include "media/imaging.h"
#include "media/wic_codec.h"

namespace media {

class wic_metareader : public wic_codec, public metadata_reader {
 public:
  wic_metareader(std::string name, boost::shared_ptr<imaging_context> context);

  // Ids 1, 2, 3 and 5.
  bool supports(const mime_record& format) const override;
  // Throws std::invalid_argument "undefined argument" without a stream or a format,
  // std::runtime_error "wic reader failed" when the image can't be read.
  void read(const metadata_options& options, const image_source& source) override;
  // The same, and the JSON text at the output's position; exceptions of the
  // thumbnail pass.
  void extract(const metadata_options& options, const image_source& source, cutl::io::random_stream* output) override;

  struct reading;  // the steps of one read

 private:
  int read_wic(const metadata_options& options, const image_source& source, reading& state);
};

class wic_metawriter : public wic_codec, public metadata_writer {
 public:
  wic_metawriter(std::string name, boost::shared_ptr<imaging_context> context);

  // Throws std::invalid_argument "undefined argument" (no output), "unknown image
  // format" (a source or target without stream or format), "cannot copy metadata
  // between different formats", std::runtime_error "cannot create decoder",
  // "cannot create encoder" or "cannot copy frames".
  void copy(const metadata_options& options, const image_source& source, const image_source& target,
            cutl::io::random_stream* output) override;

 private:
  void splice_jpeg(wic::bitmap_frame_decode& source, const image_source& target, const size& target_size,
                   cutl::io::random_stream* output);

  cutl::memory_buffer scratch_;
  cutl::memory_buffer target_bytes_;
};

}  // namespace media
