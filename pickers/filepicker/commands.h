#pragma once
// The file picker's commands: the ids that its frame and panes post to each other's
// windows as WM_COMMAND, the id in the low word of wParam and a count or 0 in
// lParam. The frame routes each one to the panes that need it.

#include <cstdint>

namespace ozn::filepicker::command {

inline constexpr std::uint16_t ok = 1;
inline constexpr std::uint16_t cancel = 2;
inline constexpr std::uint16_t retry = 4;           // the action pane's Retry button
inline constexpr std::uint16_t close = 100;         // toolbar
inline constexpr std::uint16_t back = 101;          // toolbar
inline constexpr std::uint16_t home = 102;          // toolbar
inline constexpr std::uint16_t redraw = 103;        // a Direct2D pane to itself: a thumbnail arrived
inline constexpr std::uint16_t openSingle = 104;    // the carousel to itself: its open timer fired
inline constexpr std::uint16_t levelChanged = 105;  // shown items or the carousel's level changed
inline constexpr std::uint16_t selectionChanged = 106;
inline constexpr std::uint16_t shown = 107;  // the frame's window is shown
inline constexpr std::uint16_t searchStarting = 108;
inline constexpr std::uint16_t startSearch = 109;
inline constexpr std::uint16_t searchProgress = 110;  // lParam: the count
inline constexpr std::uint16_t searchError = 111;
inline constexpr std::uint16_t searchFinished = 112;
inline constexpr std::uint16_t retrySearch = 113;
inline constexpr std::uint16_t accept = 114;  // the frame, after OK
inline constexpr std::uint16_t copyStarting = 115;
inline constexpr std::uint16_t startCopy = 116;
inline constexpr std::uint16_t copyProgress = 117;  // lParam: the count
inline constexpr std::uint16_t copyFailed = 118;
inline constexpr std::uint16_t copyEnded = 119;  // the frame's broadcast that ends the download pane's busy state
inline constexpr std::uint16_t retryCopy = 120;
inline constexpr std::uint16_t zoomOut = 121;
inline constexpr std::uint16_t zoomIn = 122;
inline constexpr std::uint16_t all = 123;
inline constexpr std::uint16_t none = 124;
inline constexpr std::uint16_t itemsListed = 125;  // the media grid to itself: its folder's listing has items

}  // namespace ozn::filepicker::command
