// Libraries, conditions and search folders: a search is a depth-first walk of its
// scope that hands out the items meeting the condition as the enumerator is asked.

#include "platform/shell/search.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "platform/shell/linux/items.h"

namespace platform::shell {
namespace {

// Compares byte by byte and folds A to Z alone, so ".JPG" equals ".jpg" while letters outside
// ASCII must match exactly. The sizes are compared first because std::equal takes its length from
// a and would otherwise read past the end of a shorter b.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// Holds for an item whose property can be read and equals the value. A failed get_string counts as
// no match, so an item without the property drops out of the search instead of ending it.
class string_leaf final : public condition {
 public:
  string_leaf(property_key key, std::string value) : key_(key), value_(std::move(value)) {}
  bool matches(item& candidate) const override {
    std::string value;
    return succeeded(candidate.get_string(key_, value)) && equal_ignoring_case(value, value_);
  }

 private:
  property_key key_;
  std::string value_;
};

// Asks its members in order and stops at the first that matches. Members are dereferenced
// unchecked; create_compound refuses null members and an empty list before it builds one.
class any_of final : public condition {
 public:
  explicit any_of(std::vector<condition_ptr> members) : members_(std::move(members)) {}
  bool matches(item& candidate) const override {
    return std::any_of(members_.begin(), members_.end(), [&](const condition_ptr& c) { return c->matches(candidate); });
  }

 private:
  std::vector<condition_ptr> members_;
};

// A hit of a search: answers as the item it stands for.
class search_hit final : public item {
 public:
  // The target must not be null, since each call is passed straight to it. search_walk::next wraps
  // an item only after testing that advance found one.
  explicit search_hit(std::shared_ptr<item> target) : target_(std::move(target)) {}

  HRESULT get_attributes(std::uint32_t mask, std::uint32_t& attributes) override {
    return target_->get_attributes(mask, attributes);
  }
  HRESULT get_display_name(sigdn kind, std::string& name) override { return target_->get_display_name(kind, name); }
  HRESULT get_clsid(const property_key& key, guid& value) override { return target_->get_clsid(key, value); }
  HRESULT get_string(const property_key& key, std::string& value) override { return target_->get_string(key, value); }
  HRESULT get_file_time(const property_key& key, file_time& value) override {
    return target_->get_file_time(key, value);
  }
  HRESULT get_id_list(id_list& identity) override { return target_->get_id_list(identity); }
  HRESULT bind_to_folder(std::shared_ptr<folder>& result) override { return target_->bind_to_folder(result); }
  HRESULT bind_to_enum_items(std::shared_ptr<item_enumerator>& result) override {
    return target_->bind_to_enum_items(result);
  }
  HRESULT bind_to_stream(const bind_options& options, std::shared_ptr<stream>& result) override {
    return target_->bind_to_stream(options, result);
  }
  HRESULT get_image(std::uint32_t width, std::uint32_t height, std::uint32_t flags, image& result) override {
    return target_->get_image(width, height, flags, result);
  }

  const std::shared_ptr<item>& target() const noexcept { return target_; }

 private:
  std::shared_ptr<item> target_;
};

// The walk: a stack of the folders being listed, the deepest last.
class search_walk final : public item_enumerator {
 public:
  search_walk(std::vector<std::shared_ptr<item>> scope, condition_ptr test)
      : scope_(std::move(scope)), condition_(std::move(test)) {}

  // Appends to items without clearing it. S_FALSE means that the walk ended before count hits were
  // found, and the hits found until then are still handed out: asked for 10 with 3 left, it adds 3
  // and answers S_FALSE. The position stays in the members, so the next call goes on where this
  // one stopped.
  HRESULT next(std::uint32_t count, std::vector<std::shared_ptr<item>>& items) override {
    std::uint32_t given = 0;
    while (given < count) {
      std::shared_ptr<item> found = advance();
      if (!found) break;
      items.push_back(std::make_shared<search_hit>(std::move(found)));
      ++given;
    }
    return given == count ? S_OK : S_FALSE;
  }

 private:
  // The folder is kept beside its enumerator because the enumerator yields bare child ids, and
  // making an item of one needs the parent.
  struct level {
    std::shared_ptr<folder> listed;
    std::shared_ptr<id_enumerator> children;
  };

  // The next item below the scope that meets the condition, or null at the end.
  std::shared_ptr<item> advance() {
    // Each pass does one step: open the next scope folder, close a finished level, or take one
    // child. It returns only with a match or at the end of the scope.
    for (;;) {
      if (open_.empty()) {
        if (next_scope_ >= scope_.size()) return nullptr;
        // enter may push nothing, for a folder already walked or unreadable, so the loop looks at
        // the stack again instead of assuming a level is there.
        enter(*scope_[next_scope_++]);
        continue;
      }
      // Copies two shared pointers; the enumerator itself is shared with the stack, so taking a
      // child here also moves the level that stays on it.
      const level current = open_.back();
      id_list child;
      // A failure ends the level just as running out of children does, and the walk resumes in the
      // folder above.
      if (current.children->next(child) != S_OK) {
        open_.pop_back();
        continue;
      }
      std::shared_ptr<item> made;
      // A child that cannot be made into an item, perhaps because it is gone by now, is passed
      // over and its siblings are still visited.
      if (failed(create_item_with_parent(*current.listed, child, made)) || !made) continue;
      std::uint32_t attributes = 0;
      if (failed(made->get_attributes(SFGAO_FOLDER, attributes))) continue;
      // A sub-folder is entered and not tested, so the condition sees non-folders alone and a
      // folder is never a hit. Its level is now the last on the stack, so its contents come before
      // its remaining siblings.
      if (attributes & SFGAO_FOLDER) {
        enter(*made);
        continue;
      }
      if (condition_->matches(*made)) return made;
    }
  }

  // Starts listing a folder unless it was walked before or cannot be read.
  void enter(item& folder_item) {
    id_list identity;
    if (failed(folder_item.get_id_list(identity)) || identity.empty()) return;
    // Recorded before the folder is bound, so one that fails to open is not tried again when met a
    // second time. This also keeps the walk finite if a folder turns up below itself.
    if (!visited_.insert(identity.segments).second) return;
    level next;
    if (failed(folder_item.bind_to_folder(next.listed)) || !next.listed) return;
    // Anything but S_OK is refused here, including a success code such as S_FALSE, so each level
    // on the stack has an enumerator to ask.
    if (next.listed->enum_objects(SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, next.children) != S_OK || !next.children)
      return;
    open_.push_back(std::move(next));
  }

  std::vector<std::shared_ptr<item>> scope_;
  std::size_t next_scope_ = 0;
  condition_ptr condition_;
  std::vector<level> open_;
  std::set<std::vector<std::string>> visited_;
};

class search_folder_item final : public detail::basic_item {
 public:
  search_folder_item(std::vector<std::shared_ptr<item>> scope, condition_ptr test)
      : basic_item(search_facts()), scope_(std::move(scope)), condition_(std::move(test)) {}

  // Each call starts a walk of its own from the first scope folder, with its own stack and visited
  // set, so two enumerators do not disturb each other.
  HRESULT bind_to_enum_items(std::shared_ptr<item_enumerator>& result) override {
    result = std::make_shared<search_walk>(scope_, condition_);
    return S_OK;
  }

 private:
  // Static because it runs to build the base class, before this object's own members exist.
  static detail::item_facts search_facts() {
    detail::item_facts facts;
    facts.attributes = SFGAO_FOLDER;
    facts.display_name = facts.editing_name = facts.relative_parsing = "Search Results";
    facts.parsing_name = "search:";
    facts.kind = "folder";
    return facts;
  }

  std::vector<std::shared_ptr<item>> scope_;
  condition_ptr condition_;
};

}  // namespace

HRESULT create_string_leaf(const property_key& key, condition_operation operation, std::string value,
                           condition_ptr& result) {
  result.reset();
  if (operation != condition_operation::equal) return E_INVALIDARG;
  result = std::make_shared<string_leaf>(key, std::move(value));
  return S_OK;
}

HRESULT create_compound(condition_type type, std::vector<condition_ptr> members, condition_ptr& result) {
  result.reset();
  if (type != condition_type::or_condition || members.empty()) return E_INVALIDARG;
  if (std::any_of(members.begin(), members.end(), [](const condition_ptr& c) { return !c; })) return E_INVALIDARG;
  result = std::make_shared<any_of>(std::move(members));
  return S_OK;
}

// The folder's id list decides whether it is already there, so two different item objects for the
// same folder count as one. Nothing is stored until all checks have passed.
HRESULT library::add_folder(const std::shared_ptr<item>& folder) {
  if (!folder) return E_POINTER;
  std::uint32_t attributes = 0;
  HRESULT hr = folder->get_attributes(SFGAO_FOLDER, attributes);
  if (failed(hr)) return hr;
  if (!(attributes & SFGAO_FOLDER)) return E_INVALIDARG;
  id_list identity;
  hr = folder->get_id_list(identity);
  if (failed(hr)) return hr;
  if (!identities_.insert(std::move(identity.segments)).second) return S_OK;
  folders_.push_back(folder);
  return S_OK;
}

HRESULT library::get_folders(std::vector<std::shared_ptr<item>>& result) const {
  result = folders_;
  return S_OK;
}

// The members are checked before anything is assigned, so a refused call leaves the earlier scope
// in force. An empty list is accepted and counts as set; such a search has no hits.
HRESULT search_folder_factory::set_scope(std::vector<std::shared_ptr<item>> scope) {
  if (std::any_of(scope.begin(), scope.end(), [](const std::shared_ptr<item>& i) { return !i; })) return E_POINTER;
  scope_ = std::move(scope);
  scoped_ = true;
  return S_OK;
}

HRESULT search_folder_factory::set_condition(condition_ptr test) {
  if (!test) return E_POINTER;
  condition_ = std::move(test);
  return S_OK;
}

// The search folder gets copies of the scope list and the condition pointer, so later calls of the
// setters do not change a folder already handed out.
HRESULT search_folder_factory::get_shell_item(std::shared_ptr<item>& result) const {
  result.reset();
  if (!scoped_ || !condition_) return E_UNEXPECTED;
  result = std::make_shared<search_folder_item>(scope_, condition_);
  return S_OK;
}

// Recognises a hit by its concrete type, so an item that did not come from a search walk is
// refused.
HRESULT get_identity_item(item& hit, std::shared_ptr<item>& result) {
  result.reset();
  const auto* found = dynamic_cast<search_hit*>(&hit);
  if (!found) return E_NOINTERFACE;
  result = found->target();
  return S_OK;
}

}  // namespace platform::shell
