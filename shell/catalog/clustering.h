#pragma once
// Date clustering: a device's many pictures arranged into a few groups by the time
// they were taken, for the picker to show as folders.
//
// clusterByDate runs four steps over the points (one per picture):
//   1. groupByMonth: the points in time order, one cluster per mean month (30.436875
//      days) bucket;
//   2. mergeSmallClusters: clusters of fewer than `minClusterSize` points join a
//      neighbour, in stack passes (below);
//   3. growLastCluster: the newest cluster takes in older clusters, newest first,
//      until it holds `minLastClusterSize` points;
//   4. limitClusterCount: while more than `maxClusters` remain, stack passes join
//      the clusters less than T days apart, T starting at 3 days and growing by one
//      day each pass.
// A stack pass walks the clusters in order three at a time (the last stack may be
// shorter) and merges, within each stack, the pair with the smaller gap in days
// (equal gaps: the later pair), the earlier cluster absorbing the later, so points
// stay in time order. A merge always involves a small cluster in a pass of step 2,
// and a small cluster left alone at the end of such a pass joins the cluster before
// it, so every pass of step 2 makes progress and the steps end for every input.
//
// Times are hundred-nanosecond units since 1970 at one-second resolution; days and
// month buckets are their integer quotients, truncated toward zero.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "shell/model/item.h"

namespace ozn::shell::catalog {

struct ClusterPoint {
  std::size_t index = 0;  // of the picture in the list being clustered
  int weight = 1;
  std::int64_t time = 0;
};

struct Cluster {
  std::int64_t start = 0;  // smallest time of the points
  std::int64_t end = 0;    // largest time of the points
  std::vector<ClusterPoint> points;

  void add(const ClusterPoint& point);
  // Appends all of other's points, in their order.
  void absorb(const Cluster& other);
};

struct ClusterLimits {
  std::size_t maxClusters = 8;
  std::size_t minClusterSize = 4;
  std::size_t minLastClusterSize = 90;
};

inline constexpr std::int64_t kTimeUnitsPerSecond = 10'000'000;
inline constexpr std::int64_t kTimeUnitsPerDay = 864'000'000'000;
inline constexpr std::int64_t kTimeUnitsPerMonth = 26'297'460'000'000;

// The clustering time of a real date: its whole seconds since 1970 (truncated toward
// zero) in hundred-nanosecond units.
std::int64_t clusterTime(const model::DateTime& date);
std::int32_t dayOf(std::int64_t time);
std::int32_t monthBucketOf(std::int64_t time);

// The clusters of the points, oldest first; none for no points. std::logic_error
// "Stack size must be < 4" if a stack pass ever resolved a larger stack.
std::vector<Cluster> clusterByDate(std::vector<ClusterPoint> points, const ClusterLimits& limits = {});

}  // namespace ozn::shell::catalog
