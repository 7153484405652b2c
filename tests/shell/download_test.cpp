// The copy of chosen pictures into the file cache: drive pictures delivered in
// place, phone pictures copied under the cache's names in the order chosen, the
// progress it reports, cancellation, and failures that stop the copy and leave no
// partial file; the stream copy's steps, its waits for a pending size and its end
// on a source shorter than it said.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>

#include "cutl/encoding.h"
#include "shell/catalog/catalog.h"
#include "shell/download/downloader.h"
#include "shell/util/file_cache.h"
#include "tests/shell/support/catalog_environment.h"
#include "tests/shell/support/items.h"
#include "tests/shell/support/machine.h"
#include "tests/shell/support/progress.h"

namespace {

using namespace quillet::testing;
using namespace ozn::shell::model;
using cutl::encoding::to_utf16;
using cutl::encoding::to_utf8;
using ozn::shell::download::Context;
using ozn::shell::download::Downloader;
using ozn::shell::util::FileCache;
using ozn::shell::util::FileCacheEntry;
namespace fs = std::filesystem;
namespace ps = platform::shell;
using platform::HRESULT;

// The variable exists only so that the call runs during static initialisation, before the tests
// start. GoogleTest takes ownership of the environment, so nothing here deletes it.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new CatalogEnvironment);

using Entries = std::vector<std::shared_ptr<FileCacheEntry>>;

// A source stream with a script: its bytes, the size its Stat tells, how many Stats
// answer E_PENDING first, and the offset at which reading fails. It records the size
// of every CopyTo step.
class ScriptedSource final : public ps::stream {
 public:
  // The size told by default is the real one. It is read from `bytes_`, not from the parameter,
  // which has already been moved from; this needs `bytes_` to stay declared before `stated_`.
  explicit ScriptedSource(std::string bytes) : bytes_(std::move(bytes)), stated_(bytes_.size()) {}

  // Changes only what `stat` answers. `read` still ends at the real bytes, so a larger size here
  // makes a source that runs dry early.
  ScriptedSource& stating(std::uint64_t size) {
    stated_ = size;
    return *this;
  }
  ScriptedSource& pending(int stats) {
    pending_ = stats;
    return *this;
  }
  // Bytes before `offset` can still be read; a read that starts at or after it fails.
  ScriptedSource& failingAt(std::size_t offset) {
    failAt_ = offset;
    return *this;
  }

  // Hands out bytes up to the nearest of three bounds: the end of the content, the failing offset
  // and the `n` asked for. A short read answers S_FALSE with the count it did deliver, and a read
  // at the end gives S_FALSE and 0.
  HRESULT read(void* buffer, std::uint32_t n, std::uint32_t& count) override {
    count = 0;
    // Tested before the bounds are taken, so a read that crosses the offset is first cut short
    // there and only the next one fails. With 100000 bytes failing at 49152, the first 49152
    // arrive intact.
    if (position_ >= failAt_) return platform::STG_E_READFAULT;
    const std::size_t end = std::min({bytes_.size(), failAt_, position_ + n});
    count = static_cast<std::uint32_t>(end > position_ ? end - position_ : 0);
    std::memcpy(buffer, bytes_.data() + position_, count);
    position_ += count;
    return count == n ? platform::S_OK : platform::S_FALSE;
  }
  HRESULT write(const void*, std::uint32_t, std::uint32_t& count) override {
    count = 0;
    return platform::E_ACCESSDENIED;
  }
  // Refuses to move, so the source can be read only once and forwards. A copy that relied on
  // rewinding it would not work here.
  HRESULT seek(std::int64_t, std::uint32_t, std::uint64_t& position) override {
    position = position_;
    return platform::E_NOTIMPL;
  }
  // Counts the pending answers too: after `pending(3)`, a caller that asks until it gets a size
  // leaves `stats` at 4.
  HRESULT stat(std::uint64_t& size) override {
    ++stats;
    size = 0;
    if (pending_ > 0) {
      --pending_;
      return ps::E_PENDING;
    }
    size = stated_;
    return platform::S_OK;
  }
  HRESULT copy_to(ps::stream& target, std::uint64_t n, std::uint64_t& read, std::uint64_t& written) override {
    // Noted before the copy runs, so a step that fails or moves nothing is recorded as well.
    steps.push_back(n);
    return ps::stream::copy_to(target, n, read, written);
  }

  std::vector<std::uint64_t> steps;
  int stats = 0;

 private:
  std::string bytes_;
  std::uint64_t stated_;
  int pending_ = 0;
  // The default is an offset that `position_` cannot reach, so reading never fails unless
  // `failingAt` is called.
  std::size_t failAt_ = std::string::npos;
  // Nothing sets this back, so a source copied once stays at its end; a test that needs the bytes
  // again makes a new source.
  std::size_t position_ = 0;
};

// A picture that only the Shell reaches, its content a scripted stream.
class ScriptedPicture final : public Collection {
 public:
  ScriptedPicture(std::string name, std::shared_ptr<ScriptedSource> source) : source_(std::move(source)) {
    fileName = displayName = to_utf16(name);
    // Built from `fileName`, which must be set first. The path names no file on disk, so the
    // content can come only from `openStream`.
    path = u"test:\\" + fileName;
    attributes = ps::SFGAO_STREAM;
  }
  // Each call returns the same stream, at whatever position the last reader left it.
  Result<StreamPtr> openStream() override { return {platform::S_OK, source_}; }

 private:
  std::shared_ptr<ScriptedSource> source_;
};

class DownloadTest : public ::testing::Test {
 protected:
  // Runs once per test, not once per case of a table, so the cases of one test share a cache
  // folder and what earlier ones left in it.
  void SetUp() override { FileCache::instance()->open(to_utf16(cache())); }
  void TearDown() override { FileCache::release(); }

  std::string cache() const { return home.file("cache"); }
  // The files in the cache folder, by path.
  std::vector<std::string> cachedFiles() const {
    std::vector<std::string> files;
    // Goes down into subfolders but counts only files, so folders left empty do not show. Links to
    // folders are not followed.
    for (const auto& entry : fs::recursive_directory_iterator(cache()))
      if (entry.is_regular_file()) files.push_back(entry.path().string());
    // Directory order is unspecified; sorting lets the result be compared with a sorted list of
    // expected paths.
    std::sort(files.begin(), files.end());
    return files;
  }

  // The phone's pictures, found as the picker finds them, oldest first.
  std::vector<std::shared_ptr<Item>> phonePictures() {
    ozn::shell::catalog::Catalog catalog(std::make_shared<ozn::i18n::Localization>());
    ozn::shell::catalog::Items sources;
    EXPECT_EQ(catalog.search(sources, false), platform::S_OK);
    std::vector<std::shared_ptr<Item>> pictures;
    // No source, or a first source that is not a phone, gives an empty list rather than a crash;
    // callers therefore assert the number of pictures before they index into it.
    if (auto phone = sources.empty() ? nullptr : std::dynamic_pointer_cast<PortableDevice>(sources.front()))
      for (const auto& [date, picture] : phone->items) pictures.push_back(picture);
    return pictures;
  }

  void phonePicture(const std::string& name, const std::string& content, const std::string& when) {
    const std::string path = phones.phone() + "/Internal storage/DCIM/" + name;
    fs::create_directories(fs::path(path).parent_path());
    writeTextFile(path, content);
    // Must follow the write, which would set the time to now. The times decide the order in which
    // `phonePictures` returns the pictures.
    setModified(path, when);
  }

  // Runs one download and appends each progress report to `reports`, which it does not clear; a
  // test with several runs clears it between them. `cancelWhen` is asked at every report and may
  // also be used just to act at a given moment.
  HRESULT download(const std::vector<std::shared_ptr<Item>>& items, Entries& entries,
                   std::function<bool(const Context&)> cancelWhen = {}) {
    Downloader downloader;
    downloader.progress.connect([&](std::shared_ptr<Context> context) {
      // Recorded before the cancel test, so the report that triggers cancellation is among those
      // compared.
      reports.push_back(Report::of(*context));
      if (cancelWhen && cancelWhen(*context)) context->cancelled = true;
    });
    return downloader.download(items, entries);
  }

  TempFolder home;
  PhonesOnly phones;
  std::vector<Report> reports;
};

TEST_F(DownloadTest, DrivePicturesAreDeliveredWhereTheyAre) {
  makePicture(home.file("stick/DCIM/a.jpg"), 8, 8, "#ff0000");
  makePicture(home.file("stick/DCIM/b.png"), 8, 8, "#00ff00");
  std::vector<std::shared_ptr<Item>> items;
  // Chosen in the reverse of name order, so that entries sorted by name would fail the comparisons
  // below.
  for (const char* name : {"stick/DCIM/b.png", "stick/DCIM/a.jpg"}) {
    auto item = itemAt(home.file(name));
    ASSERT_TRUE(item);
    items.push_back(item);
  }
  Entries entries;
  ASSERT_EQ(download(items, entries), platform::S_OK);
  ASSERT_EQ(entries.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(entries[i]->key, items[i]->path);
    EXPECT_EQ(entries[i]->fileName, items[i]->fileName);
    EXPECT_EQ(entries[i]->path, items[i]->editingPath);
  }
  EXPECT_TRUE(cachedFiles().empty());
  // The first number is 1 while the run goes on and 3 in the closing report, the flag tells of a
  // failure, and the last number counts the pictures delivered: one report before the first
  // picture, one after each, one at the end.
  EXPECT_EQ(reports, (std::vector<Report>{{1, false, 0}, {1, false, 1}, {1, false, 2}, {3, false, 2}}));
}

TEST_F(DownloadTest, PhonePicturesAreCopiedUnderTheCacheNamesInTheOrderChosen) {
  // The three cover a content longer than one copy step, an empty one, and an extension in
  // capitals.
  phonePicture("first.jpg", std::string(100000, 'a'), "2019-01-01 10:00:00");
  phonePicture("empty.jpg", "", "2019-01-02 10:00:00");
  phonePicture("third.JPG", "third picture", "2019-01-03 10:00:00");
  auto pictures = phonePictures();
  ASSERT_EQ(pictures.size(), 3u);
  // Neither date order nor its reverse: third, first, empty. The empty picture is thus
  // `entries[2]`, whose size is checked below.
  const std::vector<std::shared_ptr<Item>> chosen{pictures[2], pictures[0], pictures[1]};
  Entries entries;
  ASSERT_EQ(download(chosen, entries), platform::S_OK);
  ASSERT_EQ(entries.size(), 3u);
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(to_utf8(chosen[i]->fileName));
    const auto named = FileCache::instance()->entry(chosen[i]->path, chosen[i]->fileName);
    EXPECT_EQ(entries[i]->path, named->path);
    EXPECT_EQ(entries[i]->key, chosen[i]->path);
    const std::string copy = to_utf8(entries[i]->path);
    expected.push_back(copy);
    EXPECT_EQ(readTextFile(copy),
              readTextFile(phones.phone() + "/Internal storage/DCIM/" + to_utf8(chosen[i]->fileName)));
  }
  EXPECT_EQ(fs::file_size(to_utf8(entries[2]->path)), 0u) << "an empty picture is delivered empty";
  std::sort(expected.begin(), expected.end());
  // Equality with the whole folder, not just a look for each copy, also shows that no working file
  // stays behind.
  EXPECT_EQ(cachedFiles(), expected);
  EXPECT_EQ(reports, (std::vector<Report>{{1, false, 0}, {1, false, 1}, {1, false, 2}, {1, false, 3}, {3, false, 3}}));
}

TEST_F(DownloadTest, CancellingStopsAfterThePictureReported) {
  for (int i = 0; i < 5; ++i)
    phonePicture("p" + std::to_string(i) + ".jpg", "picture " + std::to_string(i),
                 "2019-01-0" + std::to_string(i + 1) + " 10:00:00");
  const auto pictures = phonePictures();
  ASSERT_EQ(pictures.size(), 5u);
  struct Case {
    const char* name;
    int cancelAtCount;
    std::size_t delivered;
    std::vector<Report> reports;
  };
  // The case that delivers nothing comes first because both share one cache folder, and files left
  // by the other could be counted against it. Cancelling at the first report ends the run without
  // a closing report; cancelling at count 2 keeps both pictures and still gives the closing one,
  // with no failure flagged.
  const Case cases[] = {
      {"at the start", 0, 0, {{1, false, 0}}},
      {"at the second picture", 2, 2, {{1, false, 0}, {1, false, 1}, {1, false, 2}, {3, false, 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reports.clear();
    Entries entries;
    EXPECT_EQ(download(pictures, entries, [&](const Context& context) { return context.count == c.cancelAtCount; }),
              platform::E_ABORT);
    EXPECT_EQ(entries.size(), c.delivered);
    EXPECT_EQ(reports, c.reports);
    EXPECT_EQ(cachedFiles().size(), c.delivered);
  }
}

TEST_F(DownloadTest, FailedCopyStopsTheRunAndLeavesNoPartialFile) {
  for (int i = 0; i < 2; ++i)
    phonePicture("p" + std::to_string(i) + ".jpg", "picture " + std::to_string(i),
                 "2019-01-0" + std::to_string(i + 1) + " 10:00:00");
  auto pictures = phonePictures();
  ASSERT_EQ(pictures.size(), 2u);
  struct Case {
    const char* name;
    std::shared_ptr<ScriptedSource> source;
    HRESULT result;
  };
  const Case cases[] = {
      {"the read fails after the first step", std::make_shared<ScriptedSource>(std::string(100000, 'x')),
       platform::STG_E_READFAULT},
      {"the source ends before its size", std::make_shared<ScriptedSource>(std::string(60000, 'x')),
       platform::hresult_from_win32(platform::ERROR_HANDLE_EOF)},
  };
  // 49152 is the size of one full copy step, so the first step succeeds and the failure meets a
  // partly written file.
  cases[0].source->failingAt(49152);
  // The 60000 real bytes give a step of 49152 and one of 10848; after that nothing comes, though
  // 140000 are still promised.
  cases[1].source->stating(200000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reports.clear();
    const auto broken = std::make_shared<ScriptedPicture>("broken.jpg", c.source);
    // The broken picture stands in the middle, and good ones follow it, to show that the run stops
    // there instead of skipping it.
    const std::vector<std::shared_ptr<Item>> chosen{pictures[0], pictures[1], broken, pictures[0], pictures[1]};
    Entries entries;
    EXPECT_EQ(download(chosen, entries), c.result);
    EXPECT_EQ(entries.size(), 2u);
    EXPECT_EQ(reports, (std::vector<Report>{{1, false, 0}, {1, false, 1}, {1, false, 2}, {3, true, 2}}));
    EXPECT_FALSE(fs::exists(to_utf8(FileCache::instance()->entry(broken->path, broken->fileName)->path)));
    EXPECT_EQ(cachedFiles().size(), 2u) << "the two pictures before it, and nothing of it";
  }

  // The phone unplugged after the first picture: the second cannot be read.
  reports.clear();
  // Both pictures are already in the cache from the cases above, and the second must fail all the
  // same: an earlier copy does not stand in for a source that is gone.
  Entries entries;
  const HRESULT unplugged = download(pictures, entries, [&](const Context& context) {
    // The report with count 1 comes once the first picture is delivered and before the second is
    // read. Returning false keeps this a device failure, not a cancellation.
    if (context.count == 1) fs::remove_all(phones.phone());
    return false;
  });
  EXPECT_EQ(unplugged, platform::hresult_from_win32(ps::ERROR_DEVICE_NOT_CONNECTED));
  EXPECT_EQ(entries.size(), 1u);
  EXPECT_EQ(reports.back(), (Report{3, true, 1}));
}

// A cache folder that the copy cannot use: how it is made so, whether that can be
// done here, and the failure the copy ends with.
struct BrokenCache {
  const char* name;
  // Returns false when the fault cannot be brought about for the current user; the test is then
  // skipped.
  std::function<bool(const std::string& cache, const std::string& elsewhere)> make;
  platform::DWORD error;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const BrokenCache& b, std::ostream* out) { *out << b.name; }

class DownloadIntoABrokenCache : public DownloadTest, public ::testing::WithParamInterface<BrokenCache> {};

TEST_P(DownloadIntoABrokenCache, EndsWithItsFailureAndWritesNothing) {
  phonePicture("p0.jpg", "picture 0", "2019-01-01 10:00:00");
  const auto pictures = phonePictures();
  ASSERT_EQ(pictures.size(), 1u);
  const std::string elsewhere = home.file("elsewhere");
  fs::create_directory(elsewhere);
  // The folder is broken only now, after `SetUp` has opened the cache and the phone has been
  // searched, so the fault meets the copy itself.
  if (!GetParam().make(cache(), elsewhere)) GTEST_SKIP() << "root writes into any folder";
  Entries entries;
  const HRESULT result = download(pictures, entries);
  // Gives write access back once the result is known, since entries cannot be removed from a
  // folder that is read-only.
  fs::permissions(cache(), fs::perms::owner_all);
  EXPECT_EQ(result, platform::hresult_from_win32(GetParam().error));
  EXPECT_TRUE(entries.empty());
  EXPECT_EQ(reports, (std::vector<Report>{{1, false, 0}, {3, true, 0}})) << "the copy ends with its report";
  EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing was written through a link";
  EXPECT_TRUE(cachedFiles().empty());
}

// The names become part of the test names, where GoogleTest takes no spaces or punctuation, hence
// the joined words.
INSTANTIATE_TEST_SUITE_P(Download, DownloadIntoABrokenCache,
                         ::testing::Values(BrokenCache{"LetterFoldersPlantedAsLinks",
                                                       [](const std::string& cache, const std::string& elsewhere) {
                                                         plantLetterLinks(cache, elsewhere);
                                                         return true;
                                                       },
                                                       platform::ERROR_DIRECTORY},
                                           BrokenCache{"AReadOnlyCacheFolder",
                                                       [](const std::string& cache, const std::string&) {
                                                         // Read and execute let the owner list and enter the
                                                         // folder but create nothing in it.
                                                         fs::permissions(cache,
                                                                         fs::perms::owner_read | fs::perms::owner_exec);
                                                         // Permission bits do not hold root back, so for root
                                                         // the folder would still be writable.
                                                         return ::geteuid() != 0;
                                                       },
                                                       platform::ERROR_ACCESS_DENIED}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CopyStream, StepsWaitsAndShortSources) {
  Downloader downloader;
  const auto context = std::make_shared<Context>();
  TempFolder folder;
  // Opens the same file anew for each copy. The earlier content must be gone each time: "late" is
  // later compared with the whole file, which held 100000 bytes before.
  const auto target = [&] {
    StreamPtr file;
    EXPECT_EQ(ps::create_stream_on_file(folder.file("target"), 0x1022, true, file), platform::S_OK);
    return file;
  };

  auto big = std::make_shared<ScriptedSource>(std::string(100000, 'b'));
  EXPECT_EQ(downloader.copyStream(context, big, target()), platform::S_OK);
  // Two full steps make 98304, and the last asks for just the 1696 left.
  EXPECT_EQ(big->steps, (std::vector<std::uint64_t>{49152, 49152, 1696}));
  EXPECT_EQ(fs::file_size(folder.file("target")), 100000u);

  auto pending = std::make_shared<ScriptedSource>("late");
  pending->pending(3);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(downloader.copyStream(context, pending, target()), platform::S_OK);
  // Three pending answers must cost at least 300 ms, about 100 ms of waiting for each. Only a
  // lower bound is checked, as a sleep may last longer; the steady clock is unaffected by changes
  // to the system time.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_EQ(pending->stats, 4);
  EXPECT_EQ(readTextFile(folder.file("target")), "late");

  auto empty = std::make_shared<ScriptedSource>("");
  EXPECT_EQ(downloader.copyStream(context, empty, target()), platform::S_OK);
  // A size of 0 succeeds without a single step, unlike the next source, where a step that moves
  // nothing is an error because bytes were still due.
  EXPECT_TRUE(empty->steps.empty());

  auto shortSource = std::make_shared<ScriptedSource>("ten bytes!");
  shortSource->stating(1000);
  EXPECT_EQ(downloader.copyStream(context, shortSource, target()),
            platform::hresult_from_win32(platform::ERROR_HANDLE_EOF));
  // The first step takes the ten bytes and the second gets none. Without an end there, the copy
  // would go on asking for the missing 990.
  EXPECT_EQ(shortSource->steps.size(), 2u) << "the step that moved nothing ends it";

  // Each argument is null in turn. `big` was read to its end above, which does not matter, as the
  // null pointer alone decides the result.
  EXPECT_EQ(downloader.copyStream(nullptr, big, target()), platform::E_POINTER);
  EXPECT_EQ(downloader.copyStream(context, nullptr, target()), platform::E_POINTER);
  EXPECT_EQ(downloader.copyStream(context, big, nullptr), platform::E_POINTER);
}

}  // namespace
