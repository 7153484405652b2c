#pragma once
// The catalog: what the two pickers offer.
//
// For the file picker, `search` looks at This PC and offers one picture source: a
// phone or camera (a portable device), else the first removable drive with content,
// else every fixed drive whose path holds "K:" and has content. A drive is offered
// whole; a portable device's pictures are collected at once (scanContent): the
// folders to search (on the first pass its top-level camera, picture, download and
// messenger folders, on the second every top-level folder) are searched for JPEG and
// PNG files, and up to 100 pictures go straight into the device, more into media
// folders of date clusters (shell/catalog/clustering.h) titled with their month span
// and count, each picture captioned with its name and day. For the printer picker,
// `searchPrinters` lists the printers with their information.
//
// Every search fills a caller's list, reports through `progress` with one progress
// record per run (shell/catalog/context.h), and answers an HRESULT, E_ABORT when it
// was cancelled or found nothing: a device search then has added nothing to the
// list, a printer search keeps the printers it listed before. Slots run
// synchronously on the searching thread; a Catalog is used by one thread.
//
// Month and day labels are formatted in the language that was current when the
// Catalog was made.

#include <boost/signals2/signal.hpp>
#include <unicode/smpdtfmt.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "i18n/localization.h"
#include "platform/shell/search.h"
#include "shell/catalog/context.h"
#include "shell/model/shell_item.h"

namespace ozn::shell::catalog {

using Items = std::vector<std::shared_ptr<model::Item>>;

// Present, available and removable (SFGAO_REMOVABLE).
bool isRemovableItem(const std::shared_ptr<model::Item>& item);
// Present, and its editing path ends in a separator and one of the camera, picture,
// download or messenger folder names (01, 100apple, 100cloud, blackberry,
// bluetooth, camera, card, dcim, documents, download, downloads, edited, image,
// images, instagram, pictures, photos, phone, storage, whatsapp), in any case.
bool isCameraFolder(const std::shared_ptr<model::Item>& item);
// The pictures' condition: a file extension of .jpg, .jpeg or .png.
std::pair<platform::HRESULT, platform::shell::condition_ptr> createImageCondition();
// The picture lies in a folder named 100APPLE or 100CLOUD (an iPhone's camera roll).
bool isCameraRoll(const model::Item& picture);
// The name of the folder that holds a picture: the second-to-last part of its
// editing path split at every '\' and '/'; empty when it has no separator.
std::u16string holdingFolderName(const std::u16string& editingPath);

class Catalog {
 public:
  using Progress = boost::signals2::signal<void(std::shared_ptr<Context>)>;

  // std::invalid_argument "l10n" without a Localization.
  explicit Catalog(std::shared_ptr<i18n::Localization> localization);
  ~Catalog();
  Catalog(const Catalog&) = delete;
  Catalog& operator=(const Catalog&) = delete;

  // The picture source of This PC appended to `out` (not cleared); see above.
  platform::HRESULT search(Items& out, bool secondPass);
  // The printers of the Printers folder that are not hidden, with their
  // information, appended to `out`.
  platform::HRESULT searchPrinters(Items& out);
  // Fires `progress`.
  void notify(const std::shared_ptr<Context>& context);

  // The folders to search below an item: its children's sub-folders (deep), or its
  // children's camera folders and pictures; the children themselves when that
  // yields nothing.
  std::pair<platform::HRESULT, Items> collectFolders(const std::shared_ptr<model::Item>& item, bool deep);
  // Searches the device's folders for pictures and puts those the filter accepts
  // into it, its title becoming its name and their number. S_OK with pictures,
  // S_FALSE without, E_ABORT when cancelled (the device gets nothing), E_POINTER
  // without a device or filter, or the failure of the search. Outside a search it
  // reports with a progress record of its own.
  platform::HRESULT scanContent(const std::shared_ptr<model::PortableDevice>& device, const model::Filter& filter,
                                bool deep);
  // Loads the folder and titles it: `text` when there is one, else its month span,
  // the number of its pictures and " - IMAGES". S_FALSE (nothing changed) for an
  // empty text and no pictures.
  platform::HRESULT titleFolder(model::MediaFolder& folder, const std::u16string& text);
  // Each picture's title becomes its file name (at most 14 units, else 14 and an
  // ellipsis), CR LF and its day. S_FALSE for a folder without pictures.
  platform::HRESULT captionPictures(model::MediaFolder& folder);

  std::shared_ptr<i18n::Localization> localization;
  std::unique_ptr<icu::SimpleDateFormat> monthFormat;  // "MMM yyyy"
  std::unique_ptr<icu::SimpleDateFormat> dayFormat;    // "d MMM yyyy"
  Progress progress;

 private:
  platform::HRESULT searchComputer(Items& out, bool secondPass, const model::Filter& removable,
                                   const model::Filter& all);
  std::shared_ptr<model::ShellItem> findRemovableDisk(const Items& children);
  std::vector<std::shared_ptr<model::ShellItem>> findFallbackDrives(const Items& children);
  platform::HRESULT scanDiskDevice(const model::ShellItem& item, const model::Filter& removable, Items& out);
  platform::HRESULT scanPortableDevice(const model::ShellItem& item, bool secondPass, const model::Filter& removable,
                                       const model::Filter& all, Items& out);
  bool hasContent(const std::shared_ptr<model::Item>& item);

  std::pair<platform::HRESULT, model::ShellItemPtr> createSearchFolder(const Items& folders);
  platform::HRESULT buildFolders(model::PortableDevice& device, const Items& pictures);
  platform::HRESULT clusterRoll(model::PortableDevice& device, const Items& pictures);
  platform::HRESULT clusterByFolder(model::PortableDevice& device, const Items& pictures);
  // The folders of the date clusters of some of the pictures (their indexes),
  // titled and captioned.
  std::vector<std::shared_ptr<model::MediaFolder>> clusterFolders(const Items& pictures,
                                                                  const std::vector<std::size_t>& indexes);

  std::u16string format(icu::SimpleDateFormat& pattern, const model::DateTime& date) const;
  // Whether two dates fall in one month of one year of the formatter's calendar and
  // time zone (those its month names are written in).
  static bool sameMonth(const icu::SimpleDateFormat& pattern, const model::DateTime& a, const model::DateTime& b);

  std::shared_ptr<Context> context_;  // of the search in progress
};

}  // namespace ozn::shell::catalog
