// The pickers' message pane: where its message, running count and marquee bar go,
// as a table at two DPIs with the home panes' top margin and the larger one of the
// file picker's download pane. What the panes show in a window is tested with the
// pickers' panes built on it.

#include "pickers/ui/message_pane.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

namespace pui = platform::ui;
using ozn::ui::MessagePane;

constexpr float kDownloadTopMargin = 160;

struct GeometryCase {
  const char* name;
  float dpi;
  float margin;
  pui::RECT message, counter, bar;
};

void PrintTo(const GeometryCase& c, std::ostream* out) { *out << c.name; }

class MessageGeometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(MessageGeometry, PlacesMessageCounterAndBar) {
  const auto& c = GetParam();
  const auto g = MessagePane::geometry(1920, 936, {c.dpi, c.dpi}, c.margin);
  const auto same = [](const pui::RECT& a, const pui::RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
  };
  EXPECT_TRUE(same(g.message, c.message))
      << g.message.left << "," << g.message.top << " " << g.message.right << "," << g.message.bottom;
  EXPECT_TRUE(same(g.counter, c.counter))
      << g.counter.left << "," << g.counter.top << " " << g.counter.right << "," << g.counter.bottom;
  EXPECT_TRUE(same(g.progress, c.bar));
}

INSTANTIATE_TEST_SUITE_P(
    Panes, MessageGeometry,
    ::testing::Values(
        GeometryCase{
            "home96", 96, MessagePane::kHomeTopMargin, {24, 80, 1896, 856}, {24, 156, 1896, 236}, {0, 0, 1920, 20}},
        GeometryCase{
            "download96", 96, kDownloadTopMargin, {24, 160, 1896, 776}, {24, 236, 1896, 316}, {0, 0, 1920, 20}},
        GeometryCase{
            "home192", 192, MessagePane::kHomeTopMargin, {48, 160, 1872, 776}, {48, 236, 1872, 316}, {0, 0, 1920, 20}},
        GeometryCase{
            "download192", 192, kDownloadTopMargin, {48, 320, 1872, 616}, {48, 396, 1872, 476}, {0, 0, 1920, 20}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
