// The Printers folder on a private CUPS server with two queues, and the printer
// search's printer items with their information and progress.

#include <gtest/gtest.h>

#include <map>

#include "platform/process.h"
#include "platform/shell/shell.h"
#include "printing/model/printer_info.h"
#include "shell/assets.h"
#include "shell/catalog/catalog.h"
#include "shell/model/shell_item.h"
#include "shell/util/image_loaders.h"
#include "tests/printing/support/cups_server.h"
#include "tests/shell/support/catalog_environment.h"

namespace {

using namespace quillet::testing;
using namespace ozn::shell::model;
namespace ps = platform::shell;

// Needed here for the imaging factory, without which the printer picture could not be loaded from
// its resource.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new CatalogEnvironment);

TEST(PrintersFolder, ListsTheQueuesAsPrinterItems) {
  CupsServer server;
  std::vector<std::shared_ptr<Item>> printers;
  ASSERT_EQ(enumerateKnownFolder(ps::FOLDERID_PrintersFolder, printers), platform::S_OK);
  ASSERT_EQ(printers.size(), 2u);
  std::vector<std::u16string> names;
  for (const auto& p : printers) names.push_back(p->displayName);
  // Sorted before comparing, so the test does not depend on the order in which the server lists
  // its queues.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::u16string>{u"QuilletPhoto", u"QuilletReceipt"}));
  // Either queue may come first, so the checks below compare the item with its own display name
  // instead of a fixed one.
  auto found = std::static_pointer_cast<ShellItem>(printers.front());
  // Masks three flags at once: the item must be neither hidden, nor part of the file system, nor a
  // folder.
  EXPECT_EQ(found->attributes & (ps::SFGAO_HIDDEN | ps::SFGAO_FILESYSTEM | ps::SFGAO_FOLDER), 0u);
  EXPECT_EQ(found->path, u"printers:\\" + found->displayName);
  EXPECT_TRUE(found->loaded);

  // As the printer search makes it: a copy with the printer's information.
  auto device = std::make_shared<PrinterDevice>(*found);
  // The copy takes over the state of an item that is already loaded. Clearing both flags makes
  // load() start as it would on an unread item.
  device->available = false;
  device->loaded = false;
  ASSERT_TRUE(device->load());
  // The information comes back through the last argument, and the name of the default printer is
  // supplied by the caller.
  ASSERT_TRUE(ozn::printing::model::loadPrinterInfo(
      device->displayName.c_str(), ozn::printing::model::getDefaultPrinterName(), device->printerInfo));
  EXPECT_EQ(device->printerInfo->printerName, device->displayName);
  EXPECT_EQ(device->printerInfo->error, u"");

  // No picture of its own: the printer picture once a picker loaded it.
  EXPECT_TRUE(platform::failed(device->thumbnail(96).hr));
  auto assets = ozn::shell::Assets::instance();
  ASSERT_EQ(ozn::shell::util::loadWicBitmapFromResource(platform::process::module_handle(), 208, assets->printer),
            platform::S_OK);
  auto picture = device->thumbnail(96);
  EXPECT_EQ(picture.hr, platform::S_OK);
  // Compares pointers: the device hands out the shared picture itself, not a copy.
  EXPECT_EQ(picture.value, assets->printer);
  // Drops the shared picture so that it does not stay set for later tests.
  ozn::shell::Assets::release();

  // With the queue removed, building an item from its identity fails, so the name is checked
  // against the server's present queues.
  server.removeQueue("QuilletReceipt");
  ShellItemPtr gone;
  EXPECT_EQ(ps::create_item_from_id_list({{"printers", "QuilletReceipt"}}, gone),
            platform::hresult_from_win32(platform::ERROR_INVALID_PRINTER_NAME));
}

TEST(PrinterSearch, ListsEveryPrinterWithItsInformation) {
  CupsServer server;
  ozn::shell::catalog::Catalog catalog(std::make_shared<ozn::i18n::Localization>());
  std::vector<std::pair<int, int>> reports;  // state, count
  // Zero never matches, because the handler adds its report before comparing, so the size is at
  // least 1. The first search therefore runs to its end.
  std::size_t cancelAt = 0;
  catalog.progress.connect([&](std::shared_ptr<ozn::shell::catalog::Context> context) {
    reports.emplace_back(context->state, context->count);
    if (reports.size() == cancelAt) context->cancelled = true;
  });
  ozn::shell::catalog::Items out;
  ASSERT_EQ(catalog.searchPrinters(out), platform::S_OK);
  ASSERT_EQ(out.size(), 2u);
  std::map<std::u16string, bool> defaults;
  for (const auto& item : out) {
    // The results are held as base items. The cast checks that each one really is a printer
    // device, which the information below needs.
    auto printer = std::dynamic_pointer_cast<PrinterDevice>(item);
    ASSERT_TRUE(printer);
    EXPECT_TRUE(printer->available);
    EXPECT_TRUE(printer->loaded);
    ASSERT_TRUE(printer->printerInfo);
    EXPECT_EQ(printer->printerInfo->printerName, printer->displayName);
    EXPECT_EQ(printer->printerInfo->error, u"");
    defaults[printer->displayName] = printer->printerInfo->isDefault;
  }
  // Exactly one queue is the default, so the flag is shown to be worked out for each printer.
  EXPECT_EQ(defaults, (std::map<std::u16string, bool>{{u"QuilletPhoto", true}, {u"QuilletReceipt", false}}));
  EXPECT_EQ(reports, (std::vector<std::pair<int, int>>{{1, 0}, {1, 0}, {1, 0}, {3, 0}})) << "start, each printer, end";

  // Cancelled before the second printer: the first stays listed, the end is reported.
  reports.clear();
  // The third report is the one for the second printer, after the start and the first printer.
  // Cancelling there stops the search before that printer is added, so one item remains. The
  // reports had to be cleared first, because the handler compares their total number.
  cancelAt = 3;
  ozn::shell::catalog::Items cancelled;
  EXPECT_EQ(catalog.searchPrinters(cancelled), platform::E_ABORT);
  EXPECT_EQ(cancelled.size(), 1u);
  EXPECT_EQ(reports, (std::vector<std::pair<int, int>>{{1, 0}, {1, 0}, {1, 0}, {3, 0}}));

  // The server gone: the enumeration's failure, with the error flag.
  server.stop();
  std::vector<bool> errors;
  // A new catalog with its own handler, so the cancelling handler above plays no part.
  ozn::shell::catalog::Catalog stopped(std::make_shared<ozn::i18n::Localization>());
  stopped.progress.connect(
      [&](std::shared_ptr<ozn::shell::catalog::Context> context) { errors.push_back(context->error); });
  ozn::shell::catalog::Items none;
  EXPECT_TRUE(platform::failed(stopped.searchPrinters(none)));
  EXPECT_TRUE(none.empty());
  // Two reports only: the start without an error, then the end with the flag set. No printer is
  // reported in between.
  EXPECT_EQ(errors, (std::vector<bool>{false, true}));
}

TEST(PrintersFolder, StoppedServerAnswersAFailure) {
  CupsServer server;
  server.stop();
  ShellItemPtr folder;
  // Getting the folder item works without a server. The failure only appears once its contents are
  // asked for, so callers must check both steps.
  ASSERT_EQ(ps::get_known_folder_item(ps::FOLDERID_PrintersFolder, folder), platform::S_OK);
  std::shared_ptr<ps::item_enumerator> enumerator;
  EXPECT_TRUE(platform::failed(folder->bind_to_enum_items(enumerator)));
}

}  // namespace
