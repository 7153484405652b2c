#include "shell/catalog/clustering.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace ozn::shell::catalog {
namespace {

using Clusters = std::vector<Cluster>;

// What resolving a stack does: nothing, q absorbs r (the earlier pair), or r absorbs
// p (the later pair); for a stack of two, "earlier" is q absorbing p.
enum class Merge { none, earlier, later };

bool isSmall(const Cluster& c, const ClusterLimits& limits) { return c.points.size() < limits.minClusterSize; }

std::int32_t gapBetween(const Cluster& before, const Cluster& after) { return dayOf(after.start) - dayOf(before.end); }

// The pair with the smaller gap; equal gaps give the later pair.
Merge closerPair(const Cluster& q, const Cluster& r, const Cluster& p) {
  return gapBetween(q, r) >= gapBetween(r, p) ? Merge::later : Merge::earlier;
}

Merge mergeSmallStack(const Clusters& stack, const ClusterLimits& limits) {
  if (stack.size() == 2) return isSmall(stack[0], limits) || isSmall(stack[1], limits) ? Merge::earlier : Merge::none;
  const bool q = isSmall(stack[0], limits), r = isSmall(stack[1], limits), p = isSmall(stack[2], limits);
  if (!q && !r && !p) return Merge::none;
  const Merge closer = closerPair(stack[0], stack[1], stack[2]);
  // A merge that would leave every small cluster of the stack as it was goes to the
  // other pair, which holds one.
  if (closer == Merge::later && !r && !p) return Merge::earlier;
  if (closer == Merge::earlier && !q && !r) return Merge::later;
  return closer;
}

Merge mergeCloseStack(const Clusters& stack, std::int32_t threshold) {
  if (stack.size() == 2) return gapBetween(stack[0], stack[1]) < threshold ? Merge::earlier : Merge::none;
  if (gapBetween(stack[0], stack[1]) >= threshold && gapBetween(stack[1], stack[2]) >= threshold) return Merge::none;
  return closerPair(stack[0], stack[1], stack[2]);
}

void resolve(Clusters& stack, Merge merge, Clusters& out) {
  if (stack.size() >= 4) throw std::logic_error("Stack size must be < 4");
  if (stack.size() == 1 || merge == Merge::none) {
    for (auto& c : stack) out.push_back(std::move(c));
  } else if (stack.size() == 2) {
    stack[0].absorb(stack[1]);
    out.push_back(std::move(stack[0]));
  } else if (merge == Merge::earlier) {
    stack[0].absorb(stack[1]);
    out.push_back(std::move(stack[0]));
    out.push_back(std::move(stack[2]));
  } else {
    stack[1].absorb(stack[2]);
    out.push_back(std::move(stack[0]));
    out.push_back(std::move(stack[1]));
  }
  stack.clear();
}

// One stack pass; `decide` chooses the merge of each stack of two or three.
template <class Decide>
Clusters stackPass(Clusters clusters, Decide decide) {
  Clusters out, stack;
  out.reserve(clusters.size());
  for (auto& c : clusters) {
    if (stack.size() == 3) resolve(stack, decide(stack), out);
    stack.push_back(std::move(c));
  }
  if (!stack.empty()) resolve(stack, stack.size() == 1 ? Merge::none : decide(stack), out);
  return out;
}

// The smallest gap that a stack pass over the clusters would look at.
std::int32_t smallestStackGap(const Clusters& clusters) {
  std::int32_t smallest = std::numeric_limits<std::int32_t>::max();
  for (std::size_t first = 0; first < clusters.size(); first += 3)
    for (std::size_t i = first; i + 1 < std::min(first + 3, clusters.size()); ++i)
      smallest = std::min(smallest, gapBetween(clusters[i], clusters[i + 1]));
  return smallest;
}

Clusters groupByMonth(std::vector<ClusterPoint> points) {
  std::stable_sort(points.begin(), points.end(),
                   [](const ClusterPoint& a, const ClusterPoint& b) { return a.time < b.time; });
  Clusters clusters;
  for (const auto& point : points) {
    if (clusters.empty() || monthBucketOf(point.time) != monthBucketOf(clusters.back().end)) clusters.emplace_back();
    clusters.back().add(point);
  }
  return clusters;
}

Clusters mergeSmallClusters(Clusters clusters, const ClusterLimits& limits) {
  const auto anySmall = [&] {
    return std::any_of(clusters.begin(), clusters.end(), [&](const Cluster& c) { return isSmall(c, limits); });
  };
  while (clusters.size() >= 2 && anySmall()) {
    // A small cluster alone in the last stack has no neighbour in it: it joins the
    // cluster before it.
    const bool alone = clusters.size() % 3 == 1;
    clusters = stackPass(std::move(clusters), [&](const Clusters& stack) { return mergeSmallStack(stack, limits); });
    if (alone && clusters.size() >= 2 && isSmall(clusters.back(), limits)) {
      clusters[clusters.size() - 2].absorb(clusters.back());
      clusters.pop_back();
    }
  }
  return clusters;
}

Clusters growLastCluster(Clusters clusters, const ClusterLimits& limits) {
  if (clusters.size() < 2) return clusters;
  Cluster last = std::move(clusters.back());
  clusters.pop_back();
  while (!clusters.empty() && last.points.size() < limits.minLastClusterSize) {
    last.absorb(clusters.back());
    clusters.pop_back();
  }
  if (last.points.size() >= 2)
    std::stable_sort(last.points.begin(), last.points.end(),
                     [](const ClusterPoint& a, const ClusterPoint& b) { return a.time < b.time; });
  clusters.push_back(std::move(last));
  return clusters;
}

Clusters limitClusterCount(Clusters clusters, const ClusterLimits& limits) {
  std::int32_t threshold = 3;
  while (clusters.size() > limits.maxClusters) {
    // Passes whose threshold lies at or below every gap they look at change nothing;
    // go straight to the first one that merges.
    threshold = std::max(threshold, smallestStackGap(clusters) + 1);
    clusters = stackPass(std::move(clusters), [&](const Clusters& stack) { return mergeCloseStack(stack, threshold); });
    ++threshold;
  }
  return clusters;
}

}  // namespace

void Cluster::add(const ClusterPoint& point) {
  if (points.empty()) {
    start = end = point.time;
  } else {
    start = std::min(start, point.time);
    end = std::max(end, point.time);
  }
  points.push_back(point);
}

void Cluster::absorb(const Cluster& other) {
  for (const auto& point : other.points) add(point);
}

std::int64_t clusterTime(const model::DateTime& date) {
  static const model::DateTime epoch(boost::gregorian::date(1970, 1, 1));
  return (date - epoch).total_microseconds() / 1'000'000 * kTimeUnitsPerSecond;
}

std::int32_t dayOf(std::int64_t time) { return static_cast<std::int32_t>(time / kTimeUnitsPerDay); }

std::int32_t monthBucketOf(std::int64_t time) { return static_cast<std::int32_t>(time / kTimeUnitsPerMonth); }

std::vector<Cluster> clusterByDate(std::vector<ClusterPoint> points, const ClusterLimits& limits) {
  if (points.empty()) return {};
  Clusters clusters = groupByMonth(std::move(points));
  clusters = mergeSmallClusters(std::move(clusters), limits);
  clusters = growLastCluster(std::move(clusters), limits);
  return limitClusterCount(std::move(clusters), limits);
}

}  // namespace ozn::shell::catalog
