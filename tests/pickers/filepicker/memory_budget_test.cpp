// The media grid's loader over 5,000 pictures, one of which cannot be decoded:
// scrolled through from the first to the last page under a small budget, the
// bitmaps alive (counted as the items make them) stay within it, the pictures
// after the broken one are loaded all the same, and closing the window stops the
// loader thread and lets every bitmap go.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "tests/pickers/filepicker/support/pictures.h"
#include "tests/platform/ui/ui_support.h"
#include "tests/shell/support/catalog_environment.h"

namespace {

using namespace quillet::testing;
using ozn::shell::model::D2DBitmapPtr;
using ozn::shell::model::RenderTargetPtr;
using ozn::shell::model::Result;

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new CatalogEnvironment);

std::atomic<std::int64_t> g_live{0};
std::atomic<std::int64_t> g_made{0};

// A picture whose bitmaps are counted while they live.
class CountedPicture final : public ozn::shell::model::ShellItem {
 public:
  using ShellItem::ShellItem;
  Result<D2DBitmapPtr> thumbnailBitmap(const RenderTargetPtr& target, std::uint32_t size) override {
    auto made = ShellItem::thumbnailBitmap(target, size);
    if (platform::failed(made.hr) || !made.value) return made;
    const auto pixels = made.value->get_pixel_size();
    const std::int64_t bytes = std::int64_t{pixels.width} * pixels.height * 4;
    g_live += bytes;
    ++g_made;
    auto real = made.value;
    made.value = D2DBitmapPtr(real.get(), [real, bytes](platform::d2d::bitmap*) { g_live -= bytes; });
    return made;
  }
};

TEST(MemoryBudget, ScrollingThroughFiveThousandPicturesStaysWithinTheBudget) {
  constexpr int kCount = 5000, kBroken = 2500;
  const PictureFolder pictures(kCount, 200, 150, {0xE02020, 0x20C040, 0x2040E0}, kBroken);
  auto folder = std::make_shared<ozn::shell::model::Collection>();
  {
    auto listing = pictures.item()->children();
    ASSERT_EQ(listing.hr, platform::S_OK);
    for (const auto& child : listing.value) {
      auto shell = child->shellItem();
      ASSERT_EQ(shell.hr, platform::S_OK);
      folder->items.push_back(std::make_shared<CountedPicture>(shell.value));
    }
  }
  ASSERT_EQ(folder->items.size(), static_cast<std::size_t>(kCount));

  XDisplay display;
  MediaHost host(display);
  auto& media = *host.media;
  // Room for the visible page and a little more at the large edge, nothing for the rest.
  const std::uint32_t budget = 8u << 20;
  {
    ozn::filepicker::Lock lock(*media.loaderManager->mutex);
    media.loaderManager->memoryManager->budget = budget;
  }
  host.show(folder);
  ASSERT_EQ(media.thumbnails.size(), static_cast<std::size_t>(kCount));
  auto loader = media.loaderManager->loader;

  std::int64_t highest = 0;
  int steps = 0;
  bool passedBroken = false;
  while (media.grid.scroll > media.grid.minScroll) {
    ASSERT_EQ(media.startPan(4 * 1280), platform::S_OK);
    ASSERT_TRUE(host.settle()) << "step " << steps;
    ++steps;
    highest = std::max<std::int64_t>(highest, g_live.load());
    ASSERT_LE(g_live.load(), static_cast<std::int64_t>(budget))
        << "after " << steps << " steps at " << media.grid.first;
    if (media.grid.first > kBroken) passedBroken = true;
  }
  EXPECT_TRUE(passedBroken);
  EXPECT_GT(steps, 50);
  EXPECT_GT(g_made.load(), kCount / 2) << "the pictures were loaded on the way";
  EXPECT_EQ(loader->state.load(), ozn::filepicker::AsyncLoader::running);
  EXPECT_TRUE(loader->hasThread()) << "the broken picture did not stop the loader";
  std::shared_ptr<platform::d2d::bitmap> shown;
  media.thumbnails.back()->shownBitmap(shown);
  ASSERT_NE(shown, nullptr);
  EXPECT_NE(shown, media.placeholderBitmap) << "the last picture, not the placeholder";
  shown.reset();
  std::printf("%d steps, at most %lld bytes of bitmaps alive (budget %u)\n", steps, static_cast<long long>(highest),
              budget);

  host.close();
  EXPECT_TRUE(media.disposed);
  EXPECT_FALSE(loader->hasThread());
  EXPECT_EQ(g_live.load(), 0) << "every bitmap was let go";
}

}  // namespace
