#pragma once
// The media pane as the printer picker's frame makes it: a hidden child window of
// 800 x 300 with its list view, in a frame window of 800 x 600 whose handler takes
// the commands the pane posts.

#include <gtest/gtest.h>

#include <memory>

#include "pickers/printerpicker/panes.h"
#include "pickers/ui/window.h"

namespace quillet::testing {

inline void createMediaPane(ozn::ui::WindowFactory& factory, const std::shared_ptr<ozn::ui::MessageHandler>& frame,
                            platform::DWORD frameStyle, const std::shared_ptr<ozn::printerpicker::MediaPane>& pane,
                            ozn::ui::WindowPtr& frameWindow, ozn::ui::WindowPtr& paneWindow) {
  auto [hr, madeFrame] = factory.create({0, 0}, {800, 600}, frame, nullptr, frameStyle, 0);
  ASSERT_EQ(hr, platform::S_OK);
  frameWindow = madeFrame;
  auto [paneHr, madePane] = factory.create({0, 0}, {800, 300}, pane, frameWindow->handle(), platform::ui::WS_CHILD, 0);
  ASSERT_EQ(paneHr, platform::S_OK);
  paneWindow = madePane;
  ASSERT_EQ(pane->createListView(), platform::S_OK);
}

}  // namespace quillet::testing
