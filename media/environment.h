#pragma once
// The process-wide state of the imaging library.
//
// Start-up calls media::environment::initialize once with the service's log channel:
// it creates the MIME table, looks up the GDI+ encoders of JPEG, PNG, TIFF and BMP
// (the GDI+ encoder saves with them), creates the mutex that serialises the creation of WIC decoders
// and the component registry (media::imaging), whose registrations it traces to the
// log as "found decoder for <mime>: <name>" and "found encoder for <mime>: <name>"
// lines. Later calls change nothing. Shut-down calls media::environment::release,
// which drops the environment: its destructor releases the registry, the WIC mutex
// and the MIME table, in that order. Components and factories that callers still hold
// keep their own references and stay usable.
//
// initialize and release run on the start-up thread while no other thread uses the
// library.

#include <boost/core/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/smart_ptr/enable_shared_from_this.hpp>
#include <boost/thread/mutex.hpp>

#include <memory>

#include "cutl/log_channel.h"
#include "media/mime_types.h"
#include "platform/gdiplus/gdiplus.h"

namespace media {

class environment : public boost::enable_shared_from_this<environment>, private boost::noncopyable {
 public:
  explicit environment(std::shared_ptr<cutl::log_channel> log);
  ~environment();

  // Creates the environment and the process-wide state once; returns true.
  static bool initialize(std::shared_ptr<cutl::log_channel> log);
  // Drops the environment singleton (the state goes with its last reference).
  static void release();
  // The environment singleton, empty before initialize and after release.
  static boost::shared_ptr<environment> instance();

  // The MIME table singleton (empty outside initialize .. release).
  static boost::shared_ptr<mime_types> mime_table();
  // The mutex held while a WIC decoder is created from a stream (empty outside
  // initialize .. release).
  static boost::shared_ptr<boost::mutex> wic_mutex();
  // The class id of GDI+'s encoder for a MIME id (1 JPEG, 3 PNG, 2 TIFF, 5 BMP) as
  // initialize found it; all zero for other ids, before initialize or when GDI+ had
  // none.
  static platform::gdiplus::guid gdiplus_encoder(std::int32_t mime_id);

  const std::shared_ptr<cutl::log_channel>& log() const noexcept { return log_; }

 private:
  std::shared_ptr<cutl::log_channel> log_;
};

// Whether the platform's imaging layer can be used: probed once, the answer kept.
bool is_wic_available();

// The class id of the GDI+ image encoder whose MIME type equals `mime` exactly
// (case-sensitive); false when GDI+ lists none (or is not running). `out` may be
// null.
bool gdiplus_encoder_clsid(const wchar_t* mime, platform::gdiplus::guid* out);

}  // namespace media
