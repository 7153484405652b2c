#pragma once
// The environment that the started program receives: a copy of Tovrin's own with the
// variables the task adds, and the expansion of the references "%NAME%" written in
// the task's texts.
//
// Entries are "NAME=value" byte strings, kept in their order; names are compared
// exactly. Tovrin's own environment is never changed.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Tovrin {

class Environment {
 public:
  explicit Environment(std::vector<std::string> entries) : entries_(std::move(entries)) {}
  // A copy of this process's environment.
  static Environment current();

  std::optional<std::string> get(std::string_view name) const;
  // Sets the variable (the first entry of the name is replaced, later ones removed).
  // False, and nothing changes, for what no environment can hold: a name that is empty
  // or holds '=' or a NUL byte, or a value that holds a NUL byte.
  bool set(std::string_view name, std::string_view value);
  const std::vector<std::string>& entries() const { return entries_; }

  // The text with each "%NAME%" of a set variable replaced by its value; references
  // to unset variables, "%%" and a '%' without a partner stay as they are. At most
  // `limit` characters: a longer result throws expansion_limit_exceeded().
  std::u16string expand_references(std::u16string_view text, std::size_t limit) const;

 private:
  std::vector<std::string> entries_;
};

}  // namespace Tovrin
