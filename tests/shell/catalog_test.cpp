// The device search on fixture machines: which source is offered, the progress it
// reports and how it is cancelled; a phone's pictures put into the device straight
// or in date clusters, grouped by the folders that hold them; and the titles and
// captions in English and in German.

#include "shell/catalog/catalog.h"

#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>

#include "cutl/encoding.h"
#include "i18n/localization.h"
#include "service/settings.h"
#include "shell/model/volume.h"
#include "tests/shell/support/catalog_environment.h"
#include "tests/shell/support/machine.h"
#include "tests/shell/support/progress.h"

namespace {

using namespace quillet::testing;
using namespace ozn::shell::model;
using cutl::encoding::to_utf16;
using cutl::encoding::to_utf8;
using ozn::shell::catalog::Catalog;
using ozn::shell::catalog::Context;
using ozn::shell::catalog::Items;
namespace fs = std::filesystem;
namespace ps = platform::shell;

// The environment is registered while globals are initialised, before the tests run. GoogleTest
// takes ownership of it, so it must not be deleted here.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new CatalogEnvironment);

using CancelWhen = std::function<bool(const Context&, std::size_t report)>;

// A catalog whose reports are recorded; `cancelWhen` may stop it at a report.
struct RecordingCatalog {
  // The slot captures this, so a RecordingCatalog has to stay where it was built; a copied or
  // moved one would still record into the old object.
  explicit RecordingCatalog(std::shared_ptr<ozn::i18n::Localization> l10n = std::make_shared<ozn::i18n::Localization>(),
                            CancelWhen cancelWhen = {})
      : catalog(std::move(l10n)) {
    catalog.progress.connect([this, cancelWhen](std::shared_ptr<Context> context) {
      // The report is stored before cancelWhen is asked. The number it gets therefore counts from
      // 1, and the report that triggers the cancel is itself in the list.
      reports.push_back(Report::of(*context));
      // Setting the flag in the shared context is the whole request to stop. The search notices it
      // after the slot has returned.
      if (cancelWhen && cancelWhen(*context, reports.size())) context->cancelled = true;
    });
  }
  Catalog catalog;
  std::vector<Report> reports;
};

std::vector<std::u16string> titles(const ItemRange& range) {
  std::vector<std::u16string> out;
  for (const auto& item : range) out.push_back(item->title);
  return out;
}

// The items of a device or folder in the order it files them.
template <class Folder>
std::vector<std::shared_ptr<Item>> filed(const Folder& folder) {
  // items is ordered by date, so this gives the oldest first and undated entries before dated
  // ones. findChildren returns the opposite order.
  std::vector<std::shared_ptr<Item>> out;
  for (const auto& [date, item] : folder.items) out.push_back(item);
  return out;
}

// ---- Which source is offered ----

class SourceTest : public ::testing::Test {
 protected:
  Machine machine;

  // This removes the phone's folder, so the search finds no phone and goes on to the drives.
  void unplugPhone() { fs::remove_all(machine.phone()); }
  // Removes what a folder holds but its hidden entries (a phone's name).
  void emptyFolder(const std::string& path) {
    for (const auto& entry : fs::directory_iterator(path))
      if (entry.path().filename().string().front() != '.') fs::remove_all(entry.path());
  }
};

TEST_F(SourceTest, PhoneWinsOverTheDrives) {
  RecordingCatalog search;
  Items out;
  // The card and the stick are mounted here too, so the single result shows that a phone ends the
  // search for other sources.
  ASSERT_EQ(search.catalog.search(out, false), platform::S_OK);
  ASSERT_EQ(out.size(), 1u);
  auto phone = std::dynamic_pointer_cast<PortableDevice>(out.front());
  ASSERT_TRUE(phone);
  // DCIM, Download and Pictures are searched: the two camera pictures and x.png, not
  // the PDF, the unreadable object or the device's own thumbnails.
  EXPECT_EQ(phone->title, u"Galaxy Phone (3)");
  std::vector<std::u16string> names;
  for (const auto& picture : filed(*phone)) names.push_back(picture->fileName);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"x.png", u"IMG_20190312_123456.jpg", u"IMG_20190313_090000.jpg"}));
  for (const auto& picture : filed(*phone)) EXPECT_TRUE(std::dynamic_pointer_cast<PortableItem>(picture));
  // The last number grows by one for the phone and for each picture: 1 + 3 = 4. The closing report
  // repeats it with 3 in first place.
  EXPECT_EQ(
      search.reports,
      (std::vector<Report>{
          {1, false, 0}, {1, false, 0}, {1, false, 1}, {1, false, 2}, {1, false, 3}, {1, false, 4}, {3, false, 4}}));
}

TEST_F(SourceTest, FirstRemovableDriveWithContentWhenNoPhone) {
  unplugPhone();
  RecordingCatalog search;
  Items out{std::make_shared<Collection>()};  // the list is appended to, not cleared
  ASSERT_EQ(search.catalog.search(out, false), platform::S_OK);
  // One entry was there before the search and one was added.
  ASSERT_EQ(out.size(), 2u);
  auto card = std::dynamic_pointer_cast<DiskDevice>(out.back());
  ASSERT_TRUE(card) << "the card comes before the stick in This PC";
  EXPECT_EQ(card->path, to_utf16(machine.card()));
  ASSERT_TRUE(card->volume);
  EXPECT_EQ(card->volume->driveType, Volume::Removable);
  EXPECT_TRUE(card->available);
  // A drive counts as one find. Its files are not counted, unlike a phone's pictures.
  EXPECT_EQ(search.reports, (std::vector<Report>{{1, false, 0}, {1, false, 0}, {1, false, 1}, {3, false, 1}}));
}

TEST_F(SourceTest, NothingOfferedWithoutPhoneOrRemovableContent) {
  unplugPhone();
  machine.unmount(machine.card());
  // The stick stays mounted, so it is offered as a drive and has to be turned down for its lack of
  // content.
  emptyFolder(machine.stick());
  fs::create_directories(machine.stick() + "/.Trash-1000/files");  // hidden: no content
  for (bool secondPass : {false, true}) {
    SCOPED_TRACE(secondPass ? "second pass" : "first pass");
    RecordingCatalog search;
    Items out;
    // Finding nothing gives the same result code as a cancelled search. The caller has to look at
    // its own cancel flag to tell them apart.
    EXPECT_EQ(search.catalog.search(out, secondPass), platform::E_ABORT);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(search.reports, (std::vector<Report>{{1, false, 0}, {1, false, 0}, {3, false, 0}}));
  }
}

TEST_F(SourceTest, FixedDriveKIsTheFallbackAndLNever) {
  unplugPhone();
  machine.unmount(machine.card());
  machine.unmount(machine.stick());
  const std::string k = machine.root() + "/media/K:", l = machine.root() + "/media/L:";
  // L is mounted first and holds the same folder as K, so K is preferred for its letter and not
  // for its content.
  machine.mount(l, false);
  machine.mount(k, false);
  fs::create_directories(l + "/Photos");
  fs::create_directories(k + "/Photos");
  RecordingCatalog search;
  Items out;
  ASSERT_EQ(search.catalog.search(out, false), platform::S_OK);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out.front()->path, to_utf16(k));
  EXPECT_TRUE(std::dynamic_pointer_cast<DiskDevice>(out.front()));
  EXPECT_EQ(search.reports.back(), (Report{3, false, 1}));

  // A removable drive with content goes before it.
  const std::string usb = machine.root() + "/media/USB";
  machine.mount(usb, true);
  fs::create_directories(usb + "/DCIM");
  // The same catalog searches again with a new list, so it must not keep its earlier answer after
  // the drives have changed.
  Items again;
  ASSERT_EQ(search.catalog.search(again, false), platform::S_OK);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again.front()->path, to_utf16(usb));
}

TEST_F(SourceTest, CancelledSearchesOfferNothing) {
  struct Case {
    const char* name;
    std::size_t cancelAt;  // the report at which the slot cancels
    std::vector<Report> reports;
  };
  // A cancel at the first report ends the search without a closing report. Later ones still send
  // it, with the number reached by then: cancelled at report 4, the phone and one picture make 2.
  const Case cases[] = {
      {"at the start", 1, {{1, false, 0}}},
      {"after This PC", 2, {{1, false, 0}, {1, false, 0}, {3, false, 0}}},
      {"before the phone's content", 3, {{1, false, 0}, {1, false, 0}, {1, false, 1}, {3, false, 1}}},
      {"at the first picture", 4, {{1, false, 0}, {1, false, 0}, {1, false, 1}, {1, false, 2}, {3, false, 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The lambda refers to the loop's case, which outlives the search built from it.
    RecordingCatalog search(std::make_shared<ozn::i18n::Localization>(),
                            [&](const Context&, std::size_t report) { return report == c.cancelAt; });
    Items out;
    EXPECT_EQ(search.catalog.search(out, false), platform::E_ABORT);
    // In the last case the phone and a picture had already been found, and still nothing is handed
    // over.
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(search.reports, c.reports);
  }
}

TEST_F(SourceTest, EmptyPhoneIsNoSourceInEitherPass) {
  // DCIM is there but empty; the pictures lie in a folder the first pass does not
  // search, and the second pass does not scan a phone that loads again.
  emptyFolder(machine.phone());
  // emptyFolder removed the old DCIM with its pictures. The new one matters although it is empty:
  // because it exists, the first pass looks there and not through the whole phone.
  fs::create_directories(machine.phone() + "/Internal storage/DCIM/Camera");
  makePicture(machine.phone() + "/Internal storage/Holidays/beach.jpg", 16, 16, "#0000ff", {}, "2019-07-01 10:00:00");
  RecordingCatalog search;
  Items out;
  EXPECT_EQ(search.catalog.search(out, false), platform::E_ABORT);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(search.reports.back(), (Report{3, false, 1})) << "the phone was scanned and held nothing";
  // The reports of both passes go to the same list, so it is cleared to compare those of the
  // second pass alone.
  search.reports.clear();
  EXPECT_EQ(search.catalog.search(out, true), platform::E_ABORT);
  EXPECT_TRUE(out.empty());
  // The last number stays 0: the phone is not even counted, where the first pass got as far as 1.
  EXPECT_EQ(search.reports, (std::vector<Report>{{1, false, 0}, {1, false, 0}, {3, false, 0}}));
  // The count covers both passes above.
  EXPECT_EQ(machine.backend()->reads(), 0) << "a search reads no picture's content";
}

TEST_F(SourceTest, SecondPassSearchesEveryTopFolderOfAPhoneMarkedK) {
  emptyFolder(machine.phone());
  fs::create_directories(machine.phone() + "/Internal storage/DCIM");
  makePicture(machine.phone() + "/Internal storage/Holidays/beach.jpg", 16, 16, "#0000ff", {}, "2019-07-01 10:00:00");
  // The new folder name gives the phone a serial number that ends in K. This is the difference
  // from the phone in the test before, which the second pass left alone.
  fs::rename(machine.phone(), machine.phones() + "/SERIALK:1");
  RecordingCatalog search;
  Items out;
  // DCIM is there and empty, so the first pass does not get to Holidays.
  EXPECT_EQ(search.catalog.search(out, false), platform::E_ABORT);
  ASSERT_EQ(search.catalog.search(out, true), platform::S_OK);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out.front()->path, u"computer:\\mtp:SERIALK:1");
  // The name still comes from the hidden entry that emptyFolder left in place, so renaming the
  // folder changes the path but not the title.
  EXPECT_EQ(out.front()->title, u"Galaxy Phone (1)");
}

TEST_F(SourceTest, PhoneWithoutCameraFoldersIsSearchedWhole) {
  emptyFolder(machine.phone());
  // No DCIM or similar folder exists now, so the first pass searches the whole storage, both
  // inside folders and at the top. The ending is recognised in capitals too.
  makePicture(machine.phone() + "/Internal storage/Holidays/beach.jpg", 16, 16, "#0000ff", {}, "2019-07-01 10:00:00");
  makePicture(machine.phone() + "/Internal storage/top.PNG", 16, 16, "#00ff00", {}, "2019-07-02 10:00:00");
  RecordingCatalog search;
  Items out;
  ASSERT_EQ(search.catalog.search(out, false), platform::S_OK);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out.front()->title, u"Galaxy Phone (2)");
}

TEST(CameraFolders, NamesAtTheEndOfThePathInAnyCase) {
  struct Case {
    const char16_t* path;
    bool camera;
  };
  // The whole last part of the path has to match: DCIM2 and "My Pictures" do not, nor does a
  // camera folder further up. Both kinds of slash separate parts. A bare "DCIM" has no separator
  // before it and is not taken.
  const Case cases[] = {
      {u"This PC\\Phone\\Internal storage\\DCIM", true},
      {u"/media/CARD/dcim", true},
      {u"/media/CARD/Camera", true},
      {u"This PC\\Phone\\Card\\WhatsApp", true},
      {u"x/100APPLE", true},
      {u"x\\01", true},
      {u"This PC\\Phone\\DCIM2", false},
      {u"/media/CARD/My Pictures", false},
      {u"DCIM", false},
      {u"/media/DCIM/Holidays", false},
  };
  for (const auto& c : cases) {
    auto item = std::make_shared<Collection>();
    // The path is the one property set here, so the answer depends on it and not on a real folder.
    item->editingPath = c.path;
    EXPECT_EQ(ozn::shell::catalog::isCameraFolder(item), c.camera) << to_utf8(c.path);
  }
  // A null item is no camera folder, so callers need not check first.
  EXPECT_FALSE(ozn::shell::catalog::isCameraFolder(nullptr));
}

// ---- A phone's pictures and their folders ----

class PhonePicturesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The picture is made once for all tests of the suite and then copied, which matters where one
    // test needs 2620 of them. The copies share the date given here; the dates the tests work with
    // are the file times.
    templates_ = new TempFolder();
    makePicture(templates_->file("picture.jpg"), 8, 8, "#336699", "2019:03:12 12:34:56");
  }
  static void TearDownTestSuite() {
    // The pointer is cleared after the delete, so a repeated run of the suite sets it up afresh.
    delete templates_;
    templates_ = nullptr;
  }

  // A picture in the phone's internal storage, at a path below it, taken (its file
  // time) at `when`, UTC.
  void picture(const std::string& below, const std::string& when) {
    copyDated(templates_->file("picture.jpg"), machine.phone() + "/Internal storage/" + below, when);
  }
  // `count` pictures named IMG_<n>.jpg in a folder, one a day from `firstDay`.
  void pictures(const std::string& folder, int count, const std::string& firstDay, int everyDays = 1) {
    // Picture i is taken i * everyDays days after the first. With 300 pictures and everyDays 2,
    // the last is 598 days later.
    const auto first = boost::gregorian::from_simple_string(firstDay);
    for (int i = 0; i < count; ++i) {
      char name[32];
      // The zero-padded number makes the order of the names the same as the order of the days.
      std::snprintf(name, sizeof name, "IMG_%05d.jpg", i);
      const auto day = first + boost::gregorian::days(i * everyDays);
      // Ten o'clock UTC is well away from midnight, so the day is clear. Tests about the change of
      // day use picture with times of their own.
      picture(folder + "/" + name, boost::gregorian::to_iso_extended_string(day) + " 10:00:00");
    }
  }

  // Runs the first pass and keeps its reports for the test. The result is null if the search did
  // not give exactly one source or the source is no phone, so callers check it before use.
  std::shared_ptr<PortableDevice> scan(
      const std::shared_ptr<ozn::i18n::Localization>& l10n = std::make_shared<ozn::i18n::Localization>()) {
    RecordingCatalog search(l10n);
    Items out;
    EXPECT_EQ(search.catalog.search(out, false), platform::S_OK);
    // The recording catalog ends with this function, so its reports are copied into the fixture.
    reports = search.reports;
    if (out.size() != 1) return nullptr;
    return std::dynamic_pointer_cast<PortableDevice>(out.front());
  }

  static std::size_t pictureCount(const std::shared_ptr<Item>& item) {
    // Something that is not a folder is a picture and counts as 1. A folder counts as the sum of
    // what lies below it, at any depth, so an empty one gives 0.
    auto folder = std::dynamic_pointer_cast<MediaFolder>(item);
    if (!folder) return 1;
    std::size_t n = 0;
    for (const auto& [date, child] : folder->items) n += pictureCount(child);
    return n;
  }

  // Each test has its own machine and starts with an empty phone.
  PhonesOnly machine;
  std::vector<Report> reports;
  static TempFolder* templates_;
};
TempFolder* PhonePicturesTest::templates_ = nullptr;

TEST_F(PhonePicturesTest, HundredPicturesGoStraightIntoTheDevice) {
  // One hundred is the largest number of pictures that is not clustered. The next test adds one
  // more.
  pictures("DCIM/Camera", 100, "2019-01-01");
  auto phone = scan();
  ASSERT_TRUE(phone);
  EXPECT_EQ(phone->title, u"Phone (100)");
  ASSERT_EQ(phone->items.size(), 100u);
  for (const auto& item : filed(*phone)) {
    EXPECT_TRUE(std::dynamic_pointer_cast<PortableItem>(item));
    // Captions with a shortened name and a day are given when pictures are put into clusters, so
    // these titles stay as they were.
    EXPECT_EQ(item->title, item->displayName) << "loose pictures keep their names";
  }
  EXPECT_EQ(reports.back(), (Report{3, false, 101})) << "the phone and each picture";
}

TEST_F(PhonePicturesTest, HundredAndOnePicturesAreClusteredInTheirFolder) {
  // One picture more than in the test before changes the layout from loose pictures to folder,
  // cluster, picture.
  pictures("DCIM/Camera", 101, "2019-01-01");
  auto phone = scan();
  ASSERT_TRUE(phone);
  EXPECT_EQ(phone->title, u"Phone (101)");
  ASSERT_EQ(phone->items.size(), 1u);
  auto camera = std::dynamic_pointer_cast<MediaFolder>(filed(*phone).front());
  ASSERT_TRUE(camera);
  EXPECT_EQ(camera->title, u"Camera");
  EXPECT_EQ(camera->displayName, u"Camera");
  // The device orders its entries by date. Without dates, groups keep the order in which they were
  // filed.
  EXPECT_TRUE(camera->date.is_not_a_date_time()) << "a group folder is filed undated";
  EXPECT_EQ(pictureCount(camera), 101u);
  // One a day from January to April: the newest cluster grows to 90 and takes them all.
  std::vector<std::u16string> clusters;
  for (const auto& folder : filed(*camera)) clusters.push_back(folder->title);
  // The 101st day from 1 January 2019 is 11 April, so the span in the title runs over four months.
  EXPECT_EQ(clusters, (std::vector<std::u16string>{u"Jan 2019 - Apr 2019 (101) - IMAGES"}));
}

TEST_F(PhonePicturesTest, ThousandsOfPicturesMakeAtMostEightClustersPerFolderRun) {
  // Runs of folder names as the walk meets them: DCIM/A and Download/A make one run.
  pictures("DCIM/A", 1500, "2017-01-01", 1);
  // These dates overlap those of DCIM/A, whose 1500th day is 8 February 2021. The two folders
  // become one group, so pictures of both can fall in the same cluster.
  pictures("Download/A", 700, "2021-02-01", 1);
  pictures("Pictures/B", 300, "2019-01-01", 2);
  // This folder is also called A, but B was met in between, so it starts a group of its own and
  // does not join the first.
  pictures("Pictures/C/A", 120, "2020-06-01", 1);
  auto phone = scan();
  ASSERT_TRUE(phone);
  EXPECT_EQ(phone->title, u"Phone (2620)");
  std::vector<std::u16string> groups;
  std::vector<std::size_t> counts;
  for (const auto& group : filed(*phone)) {
    groups.push_back(group->title);
    counts.push_back(pictureCount(group));
    auto folder = std::dynamic_pointer_cast<MediaFolder>(group);
    ASSERT_TRUE(folder);
    // Eight clusters is the limit for each group, even for the first one, whose 2200 pictures
    // cover more than five years.
    EXPECT_LE(folder->items.size(), 8u);
    auto clusters = filed(*folder);
    ASSERT_FALSE(clusters.empty());
    // filed gives the oldest first, so back is the newest cluster. It has a minimum of its own,
    // much higher than the 4 pictures each cluster must have.
    EXPECT_GE(pictureCount(clusters.back()), 90u) << "the newest cluster";
    for (const auto& cluster : clusters) {
      auto pictures = std::dynamic_pointer_cast<MediaFolder>(cluster);
      ASSERT_TRUE(pictures);
      EXPECT_GE(pictures->items.size(), 4u);
      // The last key in a cluster is the date of its newest picture, and the cluster takes that as
      // its own date. The order of clusters in a group depends on it.
      EXPECT_EQ(pictures->date, pictures->items.rbegin()->first) << "filed under its newest picture";
    }
  }
  EXPECT_EQ(groups, (std::vector<std::u16string>{u"A", u"B", u"A"}));
  // 1500 and 700 make the 2200 of the first A; the second A has its 120 alone. Together with B's
  // 300 they give the 2620 of the title.
  EXPECT_EQ(counts, (std::vector<std::size_t>{2200, 300, 120}));
}

TEST_F(PhonePicturesTest, FirstPictureInACameraRollClustersThemAll) {
  pictures("DCIM/100APPLE", 100, "2019-01-01");
  // A second camera roll folder with another name would otherwise be a new run and get its own
  // group.
  pictures("DCIM/101APPLE", 50, "2019-05-01");
  auto phone = scan();
  ASSERT_TRUE(phone);
  std::size_t total = 0;
  for (const auto& cluster : filed(*phone)) {
    // The entries of the device are the clusters themselves, with no folder named 100APPLE around
    // them. The ending of the title tells a cluster from a group.
    EXPECT_NE(cluster->title.find(u") - IMAGES"), std::u16string::npos) << to_utf8(cluster->title);
    total += pictureCount(cluster);
  }
  // The pictures of both folders are there: 100 and 50.
  EXPECT_EQ(total, 150u);
  EXPECT_LE(phone->items.size(), 8u);
}

TEST_F(PhonePicturesTest, PicturesWithoutADateStartTheOldestCluster) {
  pictures("DCIM/Camera", 110, "2019-06-01");
  // A file time at the start of 1970 is taken as no date at all, so these pictures must not
  // stretch a span back to 1970.
  for (int i = 0; i < 3; ++i) picture("DCIM/Camera/NODATE_" + std::to_string(i) + ".jpg", "1970-01-01 00:00:00");
  auto phone = scan();
  ASSERT_TRUE(phone);
  auto camera = std::dynamic_pointer_cast<MediaFolder>(filed(*phone).front());
  ASSERT_TRUE(camera);
  EXPECT_EQ(pictureCount(camera), 113u);
  auto oldest = std::dynamic_pointer_cast<MediaFolder>(filed(*camera).front());
  ASSERT_TRUE(oldest);
  const auto first = filed(*oldest);
  // Undated pictures sort before dated ones, so the three lead the oldest cluster.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(first[i]->date.is_not_a_date_time());
    // A caption is the name, a line break and the day. Without a date it ends after the name.
    EXPECT_EQ(first[i]->title.find(u"\r\n"), std::u16string::npos) << "no day to show";
  }
  // The first 8 units are the month the span starts with. An undated picture must not supply it.
  EXPECT_EQ(oldest->title.substr(0, 8), u"Jun 2019") << "the span is that of the dated pictures";
}

TEST_F(PhonePicturesTest, EachCaptionShowsItsPicturesOwnDay) {
  // Runs of pictures of one day, and days that change at midnight: the day a caption
  // shows is that of its own picture, as a formatter of its own reads it.
  pictures("DCIM/Camera", 101, "2019-01-01");
  // The times lie just before, at and just after midnight, and two days are repeated. A day text
  // carried over from the picture before would show up as wrong.
  const char* const around[] = {"2019-05-01 00:00:00", "2019-05-01 23:59:59", "2019-05-02 00:00:00",
                                "2019-05-02 00:00:01", "2019-05-02 18:00:00", "2019-05-04 12:00:00"};
  for (std::size_t i = 0; i < std::size(around); ++i)
    picture("DCIM/Camera/NIGHT_" + std::to_string(i) + ".jpg", around[i]);
  auto phone = scan();
  ASSERT_TRUE(phone);

  UErrorCode status = U_ZERO_ERROR;
  // This formatter is separate from the catalog's and reads each date afresh. It uses the default
  // zone, as the catalog does.
  icu::SimpleDateFormat reference(icu::UnicodeString(u"d MMM yyyy"), icu::Locale("en", "US"), status);
  ASSERT_TRUE(U_SUCCESS(status));
  // ICU counts time in milliseconds since 1970 in UTC, so a picture's date is turned into its
  // distance from this moment.
  const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
  std::size_t checked = 0;
  // The function calls itself by name for nested folders, which a plain lambda held in auto could
  // not do.
  std::function<void(const std::shared_ptr<Item>&)> check = [&](const std::shared_ptr<Item>& item) {
    if (auto folder = std::dynamic_pointer_cast<MediaFolder>(item)) {
      for (const auto& [date, child] : folder->items) check(child);
      return;
    }
    icu::UnicodeString day;
    reference.format(static_cast<UDate>((item->date - epoch).total_milliseconds()), day);
    const std::u16string expected(day.getBuffer(), static_cast<std::size_t>(day.length()));
    const auto lineBreak = item->title.find(u"\r\n");
    // A failed ASSERT in this lambda leaves the lambda and not the test. The picture is then not
    // counted, and the total below fails as well.
    ASSERT_NE(lineBreak, std::u16string::npos) << to_utf8(item->fileName);
    // The day starts two units after the position found, behind "\r" and "\n".
    EXPECT_EQ(item->title.substr(lineBreak + 2), expected) << to_utf8(item->fileName);
    ++checked;
  };
  for (const auto& item : filed(*phone)) check(item);
  // 101 pictures from the first folder run and 6 around midnight. Without the total, a walk that
  // found no pictures would pass.
  EXPECT_EQ(checked, 107u);
}

TEST_F(PhonePicturesTest, TitlesAndCaptionsInEnglishAndGerman) {
  picture("DCIM/Camera/IMG_20190312_123456.jpg", "2019-03-12 12:34:56");
  picture("DCIM/Camera/12345678901234.jpg", "2019-03-20 08:00:00");  // 18 units
  picture("DCIM/Camera/1234567890.jpg", "2019-03-21 08:00:00");      // 14 units
  // The 130th day from 1 November 2018 is 10 March 2019. With the three above there are 133
  // pictures, enough to be clustered.
  pictures("DCIM/Camera/more", 130, "2018-11-01");                   // November 2018 to March 2019

  TempFolder home;
  // The catalog is looked for below the home folder, in a folder named after the language with an
  // underscore: de_DE for "de-DE".
  fs::create_directories(home.file("locale/de_DE/LC_MESSAGES"));
  writeTextFile(
      home.file("locale/de_DE/LC_MESSAGES/messages.po"),
      "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\nmsgid \"Cancel\"\nmsgstr \"Abbrechen\"\n");
  ::setenv("QUILLET_HOME", home.path().c_str(), 1);
  auto german = std::make_shared<ozn::i18n::Localization>();
  auto config = std::make_shared<ozn::configuration::Settings>();
  // The language has to be in the settings before the catalogs are loaded.
  config->merge(R"({"i18n_supported_languages":["de-DE"]})");
  // The catalogs are read here, while QUILLET_HOME points at the temporary folder. The language
  // can be chosen after the variable is gone.
  german->loadCatalogs(config);
  ::unsetenv("QUILLET_HOME");
  ASSERT_TRUE(german->setLanguage("de-DE"));

  // What one language should show. The catalog translates just "Cancel", so " - IMAGES" stays as
  // it is in German, while the month names follow the language.
  struct Language {
    const char* name;
    std::shared_ptr<ozn::i18n::Localization> l10n;
    std::u16string march;
    // The first cluster holds 1 November to 1 December, 31 days, so it already names December. The
    // other 99 days run to 10 March.
    std::vector<std::u16string> clusters;  // in mean months, oldest first
    std::u16string caption;
  } languages[] = {
      {"English",
       std::make_shared<ozn::i18n::Localization>(),
       u"Mar 2019 (3) - IMAGES",
       {u"Nov 2018 - Dec 2018 (31) - IMAGES", u"Dec 2018 - Mar 2019 (99) - IMAGES"},
       u"IMG_20190312_1\u2026\r\n12 Mar 2019"},
      {"German",
       german,
       u"März 2019 (3) - IMAGES",
       {u"Nov 2018 - Dez 2018 (31) - IMAGES", u"Dez 2018 - März 2019 (99) - IMAGES"},
       u"IMG_20190312_1\u2026\r\n12 März 2019"},
  };
  for (const auto& language : languages) {
    SCOPED_TRACE(language.name);
    auto phone = scan(language.l10n);
    ASSERT_TRUE(phone);
    // Camera and more are different folder names in sequence, so they make two groups, filed in
    // the order of the walk.
    ASSERT_EQ(phone->items.size(), 2u) << "the pictures of Camera, then those of more";
    auto camera = std::dynamic_pointer_cast<MediaFolder>(filed(*phone).front());
    auto more = std::dynamic_pointer_cast<MediaFolder>(filed(*phone).back());
    ASSERT_TRUE(camera && more);
    EXPECT_EQ(more->title, u"more");
    // The expected list is written oldest first and turned round here.
    EXPECT_EQ(titles(more->findChildren({Folder}, [](const auto&) { return true; }).value),
              (std::vector<std::u16string>(language.clusters.rbegin(), language.clusters.rend())))
        << "children come newest first";
    auto march = std::dynamic_pointer_cast<MediaFolder>(filed(*camera).front());
    ASSERT_TRUE(march);
    EXPECT_EQ(march->title, language.march);
    const auto captions = filed(*march);
    ASSERT_EQ(captions.size(), 3u);
    // The name is cut after 14 units and gets an ellipsis: "IMG_20190312_1" is 4 + 8 + 1 + 1
    // units.
    EXPECT_EQ(captions[0]->title, language.caption);
    // The 14 digits fill the limit exactly, so the ending is cut off and the ellipsis stands in
    // its place.
    EXPECT_EQ(captions[1]->title.substr(0, 15), u"12345678901234\u2026");
    EXPECT_EQ(captions[2]->title.substr(0, 12), u"1234567890.j");
    EXPECT_EQ(captions[2]->title.find(u'\u2026'), std::u16string::npos) << "14 units are shown whole";
  }
}

// The zone the catalog runs in, for one test: TZ and the date formatter's default
// zone, back to UTC afterwards.
class LocalZone {
 public:
  // The zone is set for the whole process, so two of these must not be alive at once.
  explicit LocalZone(const char* zone) { set(zone); }
  // This sets UTC and not the zone that was there before, because the other tests count on UTC. As
  // a destructor it also runs when an ASSERT leaves the test early.
  ~LocalZone() { set("UTC"); }
  // A copy would put the zone back to UTC when it goes, while the original is still in use.
  LocalZone(const LocalZone&) = delete;
  LocalZone& operator=(const LocalZone&) = delete;

 private:
  static void set(const char* zone) {
    ::setenv("TZ", zone, 1);
    ::tzset();
    // ICU keeps a default zone of its own and may have read TZ already, so it has to be told apart
    // from the C library. adoptDefault takes ownership of the new zone.
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)));
  }
};

// One zone with a start time near a month's end, where the local month differs from the month by
// UTC.
struct ZoneCase {
  const char* name;
  const char* zone;
  const char* first;                   // UTC; then one picture every six hours, 101 in all (25 days)
  std::vector<std::u16string> titles;  // of the clusters, oldest first
  std::u16string firstDay;
};

void PrintTo(const ZoneCase& c, std::ostream* out) { *out << c.name; }

// The fixture already derives from Test, so the parameter is added through the interface class;
// TestWithParam would bring in Test a second time.
class PhonePicturesInAZone : public PhonePicturesTest, public ::testing::WithParamInterface<ZoneCase> {};

TEST_P(PhonePicturesInAZone, MonthSpansFollowTheLocalCalendar) {
  const ZoneCase& c = GetParam();
  const auto first = boost::posix_time::time_from_string(c.first);
  for (int i = 0; i < 101; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%05d.jpg", i);
    // The last picture, number 100, comes 600 hours after the first.
    const auto when = first + boost::posix_time::hours(6 * i);
    picture(std::string("DCIM/Camera/") + name, boost::gregorian::to_iso_extended_string(when.date()) + " " +
                                                    boost::posix_time::to_simple_string(when.time_of_day()));
  }
  // The pictures are written first, with their times in UTC. The zone then covers the scan, so it
  // can affect the titles but not the file times.
  LocalZone zone(c.zone);
  auto phone = scan();
  ASSERT_TRUE(phone);
  auto camera = std::dynamic_pointer_cast<MediaFolder>(filed(*phone).front());
  ASSERT_TRUE(camera);
  const auto clusters = filed(*camera);
  std::vector<std::string> got, expected;
  // Titles are compared as UTF-8, so that a failure prints readable text.
  for (const auto& cluster : clusters) got.push_back(to_utf8(cluster->title));
  for (const auto& title : c.titles) expected.push_back(to_utf8(title));
  EXPECT_EQ(got, expected);
  ASSERT_FALSE(clusters.empty());
  auto cluster = std::dynamic_pointer_cast<MediaFolder>(clusters.front());
  ASSERT_TRUE(cluster);
  const auto captions = filed(*cluster);
  ASSERT_FALSE(captions.empty());
  const std::u16string& caption = captions.front()->title;
  // The first picture decides the case: its day by local time must agree with the month its
  // cluster's title starts with.
  EXPECT_EQ(to_utf8(caption.substr(caption.find(u"\r\n") + 2)), to_utf8(c.firstDay));
}

// Auckland is 13 hours ahead then, so 12:00 UTC on 31 March is 01:00 on 1 April. Los Angeles is 7
// hours behind: 03:00 on 1 May is 20:00 on 30 April, and the next picture, six hours later, is
// already in May. That is why its first title names both months.
INSTANTIATE_TEST_SUITE_P(Catalog, PhonePicturesInAZone,
                         ::testing::Values(
                             // Ahead of UTC: the first pictures are still in March by UTC, in April here;
                             // the first seven fall in one mean month, the others in the next.
                             ZoneCase{"Auckland",
                                      "Pacific/Auckland",
                                      "2019-03-31 12:00:00",
                                      {u"Apr 2019 (7) - IMAGES", u"Apr 2019 (94) - IMAGES"},
                                      u"1 Apr 2019"},
                             // Behind UTC: the first pictures are in May by UTC, some still in April here.
                             ZoneCase{"LosAngeles",
                                      "America/Los_Angeles",
                                      "2019-05-01 03:00:00",
                                      {u"Apr 2019 - May 2019 (7) - IMAGES", u"May 2019 (94) - IMAGES"},
                                      u"30 Apr 2019"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceTitle, ParenthesesGiveWayToTheCount) {
  PhonesOnly machine;
  // The name of the phone is read from this hidden file, which ends with a line break that must
  // not get into the title.
  writeTextFile(machine.phone() + "/.name", "Phone (old)\n");
  // The storage is called Card here, so the search for DCIM does not depend on the name "Internal
  // storage".
  makePicture(machine.phone() + "/Card/DCIM/a.jpg", 8, 8, "#ff0000", {}, "2020-01-01 00:00:00");
  Catalog catalog(std::make_shared<ozn::i18n::Localization>());
  Items out;
  ASSERT_EQ(catalog.search(out, false), platform::S_OK);
  ASSERT_EQ(out.size(), 1u);
  // The parentheses of the phone's own name go and the word in them stays, so the one pair left in
  // the title holds the count.
  EXPECT_EQ(out.front()->title, u"Phone old (1)");
  // A catalog needs its texts from the start, so a null localization is refused when it is built
  // and not when a title is first made.
  EXPECT_THROW(Catalog(nullptr), std::invalid_argument);
}

}  // namespace
