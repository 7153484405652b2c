// The animation manager: variables, storyboards and the timeline of curves that
// update() reads the variables' values from.

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "platform/animation/linux/internal.h"

namespace platform::animation {

namespace {

class animation_manager;
class animation_storyboard;

// A curve of a variable in a scheduled storyboard. A later storyboard that takes
// the variable over cuts it at its own start (`until`), or removes it when it had
// not started yet.
struct segment {
  std::unique_ptr<detail::curve> shape;
  double until = std::numeric_limits<double>::infinity();
  bool removed = false;

  double value_at(double time) const { return shape->value_at(std::min(time, until)); }
  double stops() const { return std::min(shape->end, until); }
};

class animation_variable final : public variable {
 public:
  animation_variable(const animation_manager* owner, double value) : owner_(owner), value_(value), base_(value) {}

  HRESULT get_value(double& value) const override {
    value = std::clamp(value_, lower_, upper_);
    return S_OK;
  }
  HRESULT set_lower_bound(double bound) override {
    if (std::isnan(bound) || bound > upper_) return E_INVALIDARG;
    lower_ = bound;
    return S_OK;
  }
  HRESULT set_upper_bound(double bound) override {
    if (std::isnan(bound) || bound < lower_) return E_INVALIDARG;
    upper_ = bound;
    return S_OK;
  }

  const animation_manager* owner() const { return owner_; }

  // The value the timeline gives at `time`: that of the last curve started by then.
  double value_at(double time) const {
    for (auto it = segments_.rbegin(); it != segments_.rend(); ++it)
      if ((*it)->shape->start <= time) return (*it)->value_at(time);
    return base_;
  }

  // Gives the variable to a storyboard from `start` on: curves of other storyboards
  // stop there.
  void take_over(double start, const std::vector<std::shared_ptr<segment>>& own) {
    std::erase_if(segments_, [&](const std::shared_ptr<segment>& s) {
      if (std::find(own.begin(), own.end(), s) != own.end()) return false;
      if (s->shape->start >= start) {
        s->removed = true;
        return true;
      }
      s->until = std::min(s->until, start);
      return false;
    });
  }

  void add(std::shared_ptr<segment> s) { segments_.push_back(std::move(s)); }

  // Moves to the value at `time`; curves that have ended are folded into the base
  // value. True when the value changed; `done` when nothing is left to play.
  bool update(double time, bool& done) {
    const double value = value_at(time);
    const bool changed = value != value_;
    value_ = value;
    const bool all_ended = std::all_of(segments_.begin(), segments_.end(),
                                       [&](const std::shared_ptr<segment>& s) { return s->stops() <= time; });
    if (all_ended) {
      base_ = value;
      segments_.clear();
    }
    done = segments_.empty();
    return changed;
  }

 private:
  const animation_manager* owner_;
  double value_;
  double base_;  // before the first curve on the timeline
  double lower_ = -std::numeric_limits<double>::infinity();
  double upper_ = std::numeric_limits<double>::infinity();
  std::vector<std::shared_ptr<segment>> segments_;
};

class animation_manager final : public manager, public std::enable_shared_from_this<animation_manager> {
 public:
  HRESULT create_animation_variable(double initial, std::shared_ptr<variable>& result) override {
    result.reset();
    if (!std::isfinite(initial)) return E_INVALIDARG;
    result = std::make_shared<animation_variable>(this, initial);
    return S_OK;
  }

  HRESULT create_storyboard(std::shared_ptr<storyboard>& result) override;

  HRESULT update(double time, update_result* result) override;

  HRESULT get_status(manager_status& status) const override;

  // The time a storyboard scheduled at `time` starts at.
  double start_for(double time) const { return updated_ ? std::max(time, last_update_) : time; }

  void started(std::shared_ptr<animation_storyboard> board,
               const std::vector<std::shared_ptr<animation_variable>>& vars);

 private:
  // Forgets what nobody can see any more: variables their owners let go of, and
  // storyboards all of whose variables went.
  void forget_unseen();

  bool updated_ = false;
  double last_update_ = 0;
  std::vector<std::shared_ptr<animation_storyboard>> playing_;
  // Held for as long as their owners hold them: a pane that goes while its
  // animations run (or before they ever ran, as when its window could not be
  // shown) leaves nothing behind in the manager.
  std::vector<std::weak_ptr<animation_variable>> animated_;
};

class animation_storyboard final : public storyboard, public std::enable_shared_from_this<animation_storyboard> {
 public:
  explicit animation_storyboard(std::weak_ptr<animation_manager> owner) : owner_(std::move(owner)) {}

  HRESULT add_transition(const std::shared_ptr<variable>& v, const std::shared_ptr<transition>& t) override {
    if (!v || !t) return E_POINTER;
    if (status_ != storyboard_status::building) return UI_E_STORYBOARD_ACTIVE;
    auto var = std::dynamic_pointer_cast<animation_variable>(v);
    auto shape = std::dynamic_pointer_cast<detail::placeable>(t);
    if (!shape) return E_INVALIDARG;
    auto owner = owner_.lock();
    if (!var || var->owner() != owner.get()) return UI_E_WRONG_MANAGER;
    if (shape->used) return UI_E_TRANSITION_ALREADY_USED;
    shape->used = true;
    entries_.push_back({std::move(var), std::move(shape)});
    return S_OK;
  }

  HRESULT schedule(double time) override {
    if (status_ != storyboard_status::building) return UI_E_STORYBOARD_ACTIVE;
    if (!std::isfinite(time)) return E_INVALIDARG;
    auto owner = owner_.lock();
    if (!owner) return E_UNEXPECTED;
    start_ = owner->start_for(time);

    // The variables in the order they were first named, each with its sequence.
    std::vector<std::shared_ptr<animation_variable>> vars;
    for (const entry& e : entries_)
      if (std::find(vars.begin(), vars.end(), e.var) == vars.end()) vars.push_back(e.var);
    for (const auto& var : vars) {
      double at = start_, value = var->value_at(start_);
      std::vector<std::shared_ptr<segment>> own;
      for (const entry& e : entries_) {
        if (e.var != var) continue;
        auto s = std::make_shared<segment>();
        s->shape = e.shape->place(at, value);
        at = s->shape->end;
        value = s->shape->to;
        own.push_back(s);
      }
      var->take_over(start_, own);
      for (auto& s : own) var->add(s);
      segments_.insert(segments_.end(), own.begin(), own.end());
    }
    entries_.clear();
    status_ = storyboard_status::scheduled;
    vars_.assign(vars.begin(), vars.end());
    owner->started(shared_from_this(), vars);
    return S_OK;
  }

  storyboard_status get_status() const override { return status_; }

  // It animates variables, and nobody holds any of them any more.
  bool orphaned() const {
    return !vars_.empty() && std::all_of(vars_.begin(), vars_.end(),
                                         [](const std::weak_ptr<animation_variable>& v) { return v.expired(); });
  }

  // Playing once its start has come, finished when every curve it kept has stopped;
  // one whose curves were all taken over before it started is finished at once.
  bool update(double time) {
    const bool replaced =
        !segments_.empty() &&
        std::all_of(segments_.begin(), segments_.end(), [](const std::shared_ptr<segment>& s) { return s->removed; });
    if (time < start_ && !replaced) return false;
    status_ = storyboard_status::playing;
    const bool ended = std::all_of(segments_.begin(), segments_.end(),
                                   [&](const std::shared_ptr<segment>& s) { return s->removed || s->stops() <= time; });
    if (ended) {
      status_ = storyboard_status::finished;
      segments_.clear();
    }
    return ended;
  }

 private:
  struct entry {
    std::shared_ptr<animation_variable> var;
    std::shared_ptr<detail::placeable> shape;
  };

  std::weak_ptr<animation_manager> owner_;
  storyboard_status status_ = storyboard_status::building;
  double start_ = 0;
  std::vector<entry> entries_;
  std::vector<std::shared_ptr<segment>> segments_;
  std::vector<std::weak_ptr<animation_variable>> vars_;
};

HRESULT animation_manager::create_storyboard(std::shared_ptr<storyboard>& result) {
  result = std::make_shared<animation_storyboard>(weak_from_this());
  return S_OK;
}

HRESULT animation_manager::get_status(manager_status& status) const {
  const bool busy = std::any_of(playing_.begin(), playing_.end(),
                                [](const std::shared_ptr<animation_storyboard>& board) { return !board->orphaned(); });
  status = busy ? manager_status::busy : manager_status::idle;
  return S_OK;
}

void animation_manager::forget_unseen() {
  std::erase_if(animated_, [](const std::weak_ptr<animation_variable>& var) { return var.expired(); });
  std::erase_if(playing_, [](const std::shared_ptr<animation_storyboard>& board) { return board->orphaned(); });
}

void animation_manager::started(std::shared_ptr<animation_storyboard> board,
                                const std::vector<std::shared_ptr<animation_variable>>& vars) {
  forget_unseen();
  playing_.push_back(std::move(board));
  for (const auto& var : vars) {
    const bool known = std::any_of(animated_.begin(), animated_.end(),
                                   [&](const std::weak_ptr<animation_variable>& v) { return v.lock() == var; });
    if (!known) animated_.push_back(var);
  }
}

HRESULT animation_manager::update(double time, update_result* result) {
  if (!std::isfinite(time)) return E_INVALIDARG;
  if (updated_ && time < last_update_) return UI_E_TIME_BEFORE_LAST_UPDATE;
  updated_ = true;
  last_update_ = time;
  forget_unseen();
  bool changed = false;
  std::erase_if(animated_, [&](const std::weak_ptr<animation_variable>& weak) {
    auto var = weak.lock();
    if (!var) return true;
    bool done = false;
    changed |= var->update(time, done);
    return done;
  });
  std::erase_if(playing_, [&](const std::shared_ptr<animation_storyboard>& board) { return board->update(time); });
  if (result) *result = changed ? update_result::variables_changed : update_result::no_change;
  return S_OK;
}

}  // namespace

HRESULT create_manager(std::shared_ptr<manager>& result) {
  result = std::make_shared<animation_manager>();
  return S_OK;
}

}  // namespace platform::animation
