// Printer handles, device contexts and page geometry.

#include "printing/printer.h"

#include "cutl/encoding.h"
#include "platform/error.h"

namespace ozn::printing {

namespace spooler = platform::spooler;

bool openPrinter(const char16_t* name, PrinterHandle& slot, const spooler::Enumeration* from) {
  if (name == nullptr || *name == u'\0') {
    closePrinter(slot);
    platform::set_last_error(platform::ERROR_BAD_ARGUMENTS);
    return false;
  }
  PrinterHandle handle = spooler::open_printer(name, from);
  // The error code is read before the slot is closed, because closing can change the thread's last
  // error. It is then put back, so the caller's message describes the failed open.
  if (handle == nullptr) {
    platform::DWORD error = platform::last_error();
    closePrinter(slot);
    platform::set_last_error(error);
    return false;
  }
  // The old handle stays open until the new one exists. If the spooler hands back the value
  // already in the slot, closing it would close the handle just obtained.
  if (handle != slot) {
    closePrinter(slot);
    slot = handle;
  }
  return true;
}

void closePrinter(PrinterHandle& slot) {
  // A null slot is skipped and a closed one becomes null, so a second call does nothing.
  if (slot != nullptr) spooler::close_printer(slot);
  slot = nullptr;
}

bool createPrinterDc(const std::u16string& deviceName, const model::DevMode& devMode, DeviceContext& slot) {
  if (deviceName.empty()) {
    deleteDc(slot);
    platform::set_last_error(platform::ERROR_BAD_ARGUMENTS);
    return false;
  }
  model::DevMode copy(devMode);
  DeviceContext dc = spooler::create_dc(deviceName, copy.lock(), copy.size());
  if (dc == nullptr) {
    platform::DWORD error = platform::last_error();
    deleteDc(slot);
    platform::set_last_error(error);
    return false;
  }
  // Same exchange as in openPrinter: the old context goes once its replacement exists, unless both
  // are the same value.
  if (dc != slot) {
    deleteDc(slot);
    slot = dc;
  }
  return true;
}

void deleteDc(DeviceContext& slot) {
  if (slot != nullptr) spooler::delete_dc(slot);
  slot = nullptr;
}

std::u16string utf8ToWide(const std::string& text) { return cutl::encoding::to_utf16(text); }

}  // namespace ozn::printing

namespace ozn::printing::model {

bool PaperInfo::load(DeviceContext dc, std::shared_ptr<PaperInfo>& paper) {
  if (dc == nullptr) {
    paper.reset();
    return false;
  }
  auto caps = [dc](int index) { return spooler::get_device_caps(dc, index); };
  int dpiX = caps(spooler::LOGPIXELSX), dpiY = caps(spooler::LOGPIXELSY);
  int width = caps(spooler::PHYSICALWIDTH), height = caps(spooler::PHYSICALHEIGHT);
  int offsetX = caps(spooler::PHYSICALOFFSETX), offsetY = caps(spooler::PHYSICALOFFSETY);
  int horzRes = caps(spooler::HORZRES), vertRes = caps(spooler::VERTRES);
  // Later arithmetic divides by the resolution, so a context reporting less than 1 dpi on either
  // axis gives no geometry. The final 0 below is the orientation, which printBatch fills in.
  if (dpiX < 1 || dpiY < 1) {
    paper.reset();
    return false;
  }
  paper = std::make_shared<PaperInfo>(PaperInfo{dpiX, dpiY, width, height, offsetX, offsetY, horzRes, vertRes, 0});
  return true;
}

}  // namespace ozn::printing::model
