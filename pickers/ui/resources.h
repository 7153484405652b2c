#pragma once
// The ids of the resources that quillet carries for its pickers, each named here
// once: service/program/resources.rc.in (the icon font's line made by
// service/program/CMakeLists.txt) compiles every one of them into the program under
// its type and id, and the code that loads one uses its name.

#include <cstdint>

namespace ozn::ui::resource {

// Pictures (PNG), loaded through shell/util/image_loaders.h.
inline constexpr std::uint32_t arrowButton = 201;  // the media grid's scroll buttons
inline constexpr std::uint32_t placeholder = 202;  // a picture whose thumbnail is not there yet
inline constexpr std::uint32_t folder = 203;       // a folder
inline constexpr std::uint32_t document = 205;     // a document (a PDF file)
inline constexpr std::uint32_t phone = 206;        // a phone or other portable device
inline constexpr std::uint32_t photoStack = 207;   // a stack of photos: a media folder
inline constexpr std::uint32_t printer = 208;      // a printer

// The pickers' window icons (ICON), set by setIconsFromResource (window.h).
inline constexpr std::uint32_t filePickerIcon = 102;
inline constexpr std::uint32_t printerPickerIcon = 103;

// The font of the toolbars' symbols (BINARY), added for the process at start-up.
inline constexpr std::uint32_t iconFont = 204;

}  // namespace ozn::ui::resource
