// Date clustering on its own: the shapes the four steps give for typical spreads of
// pictures, inputs on which the merging passes would make no progress, and, over a
// range of random spreads, the promises every result keeps.

#include "shell/catalog/clustering.h"

#include <boost/date_time/posix_time/time_parsers.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace ozn::shell::catalog;

std::int64_t at(const char* utc) { return clusterTime(boost::posix_time::time_from_string(utc)); }

// `count` points spread evenly from `first` over `days` days.
void spread(std::vector<ClusterPoint>& points, std::size_t count, std::int64_t first, double days) {
  for (std::size_t i = 0; i < count; ++i) {
    const double offset = count > 1 ? days * double(i) / double(count - 1) : 0.0;
    points.push_back({points.size(), 1, first + static_cast<std::int64_t>(offset * double(kTimeUnitsPerDay))});
  }
}

std::vector<std::size_t> sizes(const std::vector<Cluster>& clusters) {
  std::vector<std::size_t> out;
  for (const auto& c : clusters) out.push_back(c.points.size());
  return out;
}

// What every result keeps: each point once, clusters in time order and each one's
// points in time order, its start and end those of its points.
void expectWellFormed(const std::vector<Cluster>& clusters, std::size_t pointCount) {
  std::vector<std::size_t> seen;
  std::int64_t previousEnd = std::numeric_limits<std::int64_t>::min();
  for (const auto& c : clusters) {
    ASSERT_FALSE(c.points.empty());
    EXPECT_TRUE(std::is_sorted(c.points.begin(), c.points.end(),
                               [](const ClusterPoint& a, const ClusterPoint& b) { return a.time < b.time; }));
    EXPECT_EQ(c.start, c.points.front().time);
    EXPECT_EQ(c.end, c.points.back().time);
    EXPECT_GE(c.start, previousEnd);
    previousEnd = c.end;
    for (const auto& p : c.points) seen.push_back(p.index);
  }
  std::sort(seen.begin(), seen.end());
  std::vector<std::size_t> all(pointCount);
  for (std::size_t i = 0; i < pointCount; ++i) all[i] = i;
  EXPECT_EQ(seen, all);
}

TEST(ClusterByDate, TypicalSpreads) {
  {
    SCOPED_TRACE("no points, no clusters");
    EXPECT_TRUE(clusterByDate({}).empty());
  }
  {
    SCOPED_TRACE("one day: one cluster");
    std::vector<ClusterPoint> points;
    spread(points, 150, at("2019-06-01 08:00:00"), 0.5);
    const auto clusters = clusterByDate(points);
    EXPECT_EQ(sizes(clusters), std::vector<std::size_t>{150});
    expectWellFormed(clusters, 150);
  }
  {
    SCOPED_TRACE("300 over 24 months: at most eight, the newest with at least 90");
    std::vector<ClusterPoint> points;
    spread(points, 300, at("2018-01-01 00:00:00"), 730);
    const auto clusters = clusterByDate(points);
    EXPECT_LE(clusters.size(), 8u);
    EXPECT_GE(clusters.size(), 2u);
    EXPECT_GE(clusters.back().points.size(), 90u);
    for (const auto& c : clusters) EXPECT_GE(c.points.size(), 4u);
    expectWellFormed(clusters, 300);
  }
  {
    SCOPED_TRACE("the input order does not matter: points are taken by time");
    std::vector<ClusterPoint> points;
    spread(points, 200, at("2020-01-01 00:00:00"), 400);
    std::mt19937 shuffle(7);
    std::shuffle(points.begin(), points.end(), shuffle);
    std::vector<ClusterPoint> sorted = points;
    std::sort(sorted.begin(), sorted.end(),
              [](const ClusterPoint& a, const ClusterPoint& b) { return a.time < b.time; });
    auto indexesOf = [](const std::vector<Cluster>& clusters) {
      std::vector<std::vector<std::size_t>> out;
      for (const auto& c : clusters) {
        auto& list = out.emplace_back();
        for (const auto& p : c.points) list.push_back(p.index);
      }
      return out;
    };
    EXPECT_EQ(indexesOf(clusterByDate(points)), indexesOf(clusterByDate(sorted)));
  }
}

TEST(ClusterByDate, MergingPassesAlwaysMakeProgress) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::size_t>> months;  // first day of a month and its pictures
  };
  const Case cases[] = {
      // The last stack of a pass holds the small cluster alone: a pass left it as it was.
      {"33, 33, 33 and 2 over four months",
       {{"2019-01-10", 33}, {"2019-02-10", 33}, {"2019-03-10", 33}, {"2019-04-10", 2}}},
      {"2 alone after six full months",
       {{"2019-01-10", 20},
        {"2019-02-10", 20},
        {"2019-03-10", 20},
        {"2019-04-10", 20},
        {"2019-05-10", 20},
        {"2019-06-10", 20},
        {"2019-07-10", 2}}},
      // A small cluster far from the others: the closer pair of its stack has none.
      {"one picture years before the rest",
       {{"2005-06-01", 1},
        {"2019-01-10", 30},
        {"2019-02-10", 30},
        {"2019-03-10", 30},
        {"2019-04-10", 30},
        {"2019-05-10", 30},
        {"2019-06-10", 30},
        {"2019-07-10", 30},
        {"2019-08-10", 30},
        {"2019-09-10", 30}}},
      {"one picture years after the rest",
       {{"2019-01-10", 30}, {"2019-02-10", 30}, {"2019-03-10", 30}, {"2019-04-10", 30}, {"2025-06-01", 1}}},
      {"small clusters only", {{"2019-01-10", 3}, {"2019-02-10", 1}, {"2019-05-10", 2}, {"2020-01-10", 3}}},
      {"one small cluster only", {{"2019-01-10", 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ClusterPoint> points;
    for (const auto& [day, count] : c.months) spread(points, count, at((std::string(day) + " 12:00:00").c_str()), 3);
    const auto clusters = clusterByDate(points);
    expectWellFormed(clusters, points.size());
    ASSERT_FALSE(clusters.empty());
    for (const auto& cluster : clusters) {
      if (points.size() >= 4) {
        EXPECT_GE(cluster.points.size(), 4u);
      }
    }
  }
  // A lone old picture joins its neighbour instead of making the others merge until
  // one cluster is left.
  std::vector<ClusterPoint> points;
  spread(points, 1, at("2005-06-01 12:00:00"), 0);
  spread(points, 300, at("2018-01-01 00:00:00"), 730);
  EXPECT_GE(clusterByDate(points).size(), 4u);
}

TEST(ClusterByDate, EveryRandomSpreadEndsWellFormed) {
  std::mt19937_64 random(20240601);
  for (int round = 0; round < 200; ++round) {
    const std::size_t count = 1 + random() % 1500;
    const std::int64_t first =
        at("1995-01-01 00:00:00") + static_cast<std::int64_t>(random() % 9000) * kTimeUnitsPerDay;
    const std::int64_t span = 1 + static_cast<std::int64_t>(random() % 4000) * kTimeUnitsPerDay;
    std::vector<ClusterPoint> points;
    // Bursts of pictures on a few days, as phones hold them.
    while (points.size() < count) {
      const std::int64_t day = first + static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(span));
      const std::size_t burst = std::min<std::size_t>(count - points.size(), 1 + random() % 40);
      for (std::size_t i = 0; i < burst; ++i)
        points.push_back({points.size(), 1, day + static_cast<std::int64_t>(random() % 36000) * kTimeUnitsPerSecond});
    }
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(count) + " points");
    const auto clusters = clusterByDate(points);
    expectWellFormed(clusters, count);
    EXPECT_LE(clusters.size(), 8u);
    for (const auto& c : clusters) {
      if (count >= 4) {
        EXPECT_GE(c.points.size(), 4u);
      }
    }
    if (clusters.size() >= 2) {
      EXPECT_GE(clusters.back().points.size(), std::min<std::size_t>(90, count));
    }
  }
}

TEST(ClusterByDate, TimesAndDays) {
  EXPECT_EQ(at("1970-01-01 00:00:00"), 0);
  EXPECT_EQ(clusterTime(boost::posix_time::time_from_string("1970-01-01 00:00:01.999999")), kTimeUnitsPerSecond);
  EXPECT_EQ(clusterTime(boost::posix_time::time_from_string("1969-12-31 23:59:59.5")), 0) << "truncated toward zero";
  EXPECT_EQ(dayOf(at("2019-03-12 23:59:59")), 17967);
  EXPECT_EQ(monthBucketOf(at("2019-03-12 12:00:00")), 590);
}

}  // namespace
