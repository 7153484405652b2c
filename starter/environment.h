#pragma once
// The environment that the started program receives: a copy of Tovrin's own with the
// variables the task adds, and the expansion of the references "%NAME%" written in
// the task's texts.
//
// Entries are "NAME=value" byte strings, kept in their order; names are compared
// exactly. Tovrin's own environment is never changed. The entries are indexed by
// name, so that reading or setting a variable takes the same time however many the
// environment holds.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Tovrin {

class Environment {
 public:
  explicit Environment(std::vector<std::string> entries);
  // A copy of this process's environment.
  static Environment current();

  // The value of the first entry that begins with the name and '='.
  std::optional<std::string> get(std::string_view name) const;
  // Sets the variable (the first entry of the name is replaced, later ones removed).
  // False, and nothing changes, for what no environment can hold: a name that is empty
  // or holds '=' or a NUL byte, or a value that holds a NUL byte.
  bool set(std::string_view name, std::string_view value);
  // The entries, in their order.
  std::vector<std::string> entries() const;

  // The text with each "%NAME%" of a set variable replaced by its value; references
  // to unset variables, "%%" and a '%' without a partner stay as they are. At most
  // `limit` characters: a longer result throws expansion_limit_exceeded().
  std::u16string expand_references(std::u16string_view text, std::size_t limit) const;

 private:
  static constexpr std::size_t none = static_cast<std::size_t>(-1);

  struct Entry {
    std::string text;
    std::size_t next = none;  // the next entry of the same name
    bool removed = false;
  };

  // The entries of one name (the text before an entry's first '='; an entry without
  // '=' has none) are a chain in their order, starting at first_[name].
  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t> first_;
};

}  // namespace Tovrin
