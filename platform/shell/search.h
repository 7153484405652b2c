#pragma once
// Searching the shell layer: a library of folders (IShellLibrary), conditions on
// item properties (IConditionFactory2's string leaves joined by OR), and the search
// folder (ISearchFolderItemFactory) whose items are the items below its scope that
// meet its condition.
//
// A search is a walk of the scope, run as its enumerator is asked: the scope's
// folders in the library's order, each folder's children in the folder's own
// enumeration order, and the items of a sub-folder where the walk meets it (depth
// first). Links are not followed (folders do not list them), a folder that cannot
// be read is passed over with everything below it, and a folder met twice (named
// twice in the scope, or lying below another scope folder) is walked once. String
// leaves compare without regard to letter case (ASCII), as the Shell compares file
// extensions.
//
// A hit is an item of the search folder; the item behind it (IIdentityName) is
// reached with get_identity_item.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/shell/shell.h"

namespace platform::shell {

// CONDITION_TYPE and CONDITION_OPERATION values the shell layer knows.
enum class condition_type : std::uint32_t { or_condition = 1, leaf_condition = 3 };
enum class condition_operation : std::uint32_t { equal = 1 };

// ICondition: a test of one item.
class condition {
 public:
  virtual ~condition() = default;
  virtual bool matches(item& candidate) const = 0;
};
using condition_ptr = std::shared_ptr<const condition>;

// CreateStringLeaf: the item's string property `key` equals `value`. E_INVALIDARG
// for an operation other than equal.
HRESULT create_string_leaf(const property_key& key, condition_operation operation, std::string value,
                           condition_ptr& result);
// CreateCompoundFromArray: E_INVALIDARG for a type other than or_condition, no
// members or an empty member.
HRESULT create_compound(condition_type type, std::vector<condition_ptr> members, condition_ptr& result);

// IShellLibrary: a list of folders, each kept once.
class library {
 public:
  // AddFolder: E_POINTER for no item, E_INVALIDARG for an item that is no folder; a
  // folder that is already in the library is not added again (S_OK).
  HRESULT add_folder(const std::shared_ptr<item>& folder);
  // GetFolders(LFF_ALLITEMS): the folders in the order they were added.
  HRESULT get_folders(std::vector<std::shared_ptr<item>>& result) const;

 private:
  std::vector<std::shared_ptr<item>> folders_;
  std::set<std::vector<std::string>> identities_;  // the folders' id lists, to keep each once
};

// ISearchFolderItemFactory.
class search_folder_factory {
 public:
  // SetScope: the folders to search; E_POINTER for an empty member.
  HRESULT set_scope(std::vector<std::shared_ptr<item>> scope);
  // SetCondition: E_POINTER for none.
  HRESULT set_condition(condition_ptr test);
  // GetShellItem: the search folder, a folder item whose item enumerator
  // (bind_to_enum_items) hands out the hits. E_UNEXPECTED before a scope and a
  // condition are set.
  HRESULT get_shell_item(std::shared_ptr<item>& result) const;

 private:
  std::vector<std::shared_ptr<item>> scope_;
  bool scoped_ = false;
  condition_ptr condition_;
};

// IIdentityName::GetItem of a hit: the item it stands for. E_NOINTERFACE for an item
// that is no search hit.
HRESULT get_identity_item(item& hit, std::shared_ptr<item>& result);

}  // namespace platform::shell
