#pragma once
// Templates of the task configuration: text in which "${NAME}" stands for the value
// of the variable NAME.
//
// A template is parsed into literal and variable sections and then bound: each
// variable is replaced by its value (unknown names and empty values give nothing).
// A value that itself holds a template is expanded again by a nested binder; a name
// met again inside its own expansion expands to nothing there, so cycles end. There
// is no escape: '$' and the braces stand for themselves wherever they form no
// opening "${".
//
// One binder serves a whole start, and the binders it makes for nested values share
// its variables, its resolvers and its limits, so that no configuration can make an
// expansion grow without end: the texts parsed and produced may hold at most
// `expansion_limit` characters together, values may be expanded again at most
// `nested_expansion_limit` times and nest at most `nesting_limit` deep. Beyond a
// limit the expansion fails with a std::runtime_error.

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Tovrin {

inline constexpr std::size_t expansion_limit = 4194304;
inline constexpr std::size_t nested_expansion_limit = 65536;
inline constexpr std::size_t nesting_limit = 64;

// The failure of an expansion beyond `expansion_limit`.
inline std::runtime_error expansion_limit_exceeded() {
  return std::runtime_error("Template expansion exceeds " + std::to_string(expansion_limit) + " characters");
}

template <typename String>
struct template_section {
  enum class kind_type { literal, variable };

  kind_type kind;
  String text;  // the literal text or the variable's name
};

// A source of variables beyond the binder's own, asked in order after them.
template <typename String>
class template_resolver {
 public:
  virtual ~template_resolver() = default;
  // Appends the value of `name` to `output` and answers true when it knows the name.
  virtual bool lookup(const String& name, String& output) = 0;
};

template <typename String>
class basic_template_binder {
 public:
  using char_type = typename String::value_type;
  using section = template_section<String>;
  using kind_type = typename section::kind_type;
  using resolver = template_resolver<String>;
  using variable_map = std::map<String, String>;

  basic_template_binder()
      : recursive_(true),
        expanding_(std::make_shared<std::vector<String>>()),
        variables_(std::make_shared<variable_map>()),
        resolvers_(std::make_shared<std::vector<resolver*>>()),
        remaining_(std::make_shared<budget>()) {}
  basic_template_binder(const basic_template_binder&) = delete;
  basic_template_binder& operator=(const basic_template_binder&) = delete;

  variable_map& variables() { return *variables_; }
  std::vector<resolver*>& resolvers() { return *resolvers_; }
  const std::vector<std::shared_ptr<section>>& sections() const { return sections_; }

  // The characters left to this binder and the binders it shares its limits with;
  // consume takes `count` of them or throws when fewer are left.
  std::size_t remaining() const { return remaining_->characters; }
  void consume(std::size_t count) {
    if (count > remaining_->characters) throw expansion_limit_exceeded();
    remaining_->characters -= count;
  }

  // Replaces the sections with those of the `count` characters at `text`; throws
  // std::runtime_error "Missing delimiter in template" for an opening inside a
  // variable or a variable left open.
  void parse(const char_type* text, std::size_t count) {
    sections_.clear();
    buffer_.clear();
    consume(count);
    bool inside = false;
    for (std::size_t i = 0; i < count; ++i) {
      const char_type c = text[i];
      const char_type next = i + 1 < count ? text[i + 1] : char_type();
      if (c == '$' && next == '{') {
        ++i;
        if (inside) throw std::runtime_error("Missing delimiter in template");
        if (!buffer_.empty()) add_section(kind_type::literal, buffer_);
        buffer_.clear();
        inside = true;
      } else if (c == '}' && inside) {
        add_section(kind_type::variable, buffer_);
        buffer_.clear();
        inside = false;
      } else {
        buffer_.push_back(c);
      }
    }
    if (inside) throw std::runtime_error("Missing delimiter in template");
    if (!buffer_.empty()) add_section(kind_type::literal, buffer_);
    buffer_.clear();
  }

  // Appends the sections to `output` with their variables replaced; with `recursive`,
  // values that hold templates are expanded too.
  void bind(bool recursive, String& output) {
    for (const auto& part : sections_) {
      if (part->kind == kind_type::literal) {
        append(part->text, output);
        continue;
      }
      // A name being expanded gives nothing there, and its value need not be read.
      if (recursive && is_expanding(part->text)) continue;
      buffer_.clear();
      lookup(part->text, buffer_);
      String value = std::move(buffer_);
      buffer_.clear();
      if (recursive && holds_template(value))
        bind_nested(part->text, value, output);
      else
        append(value, output);
    }
  }

  // Appends the expansion of the value of `name` made by a nested binder; nothing when
  // `name` is being expanded already.
  void bind_nested(const String& name, const String& value, String& output) {
    if (is_expanding(name)) return;
    if (expanding_->size() >= nesting_limit)
      throw std::runtime_error("Template variables nest deeper than " + std::to_string(nesting_limit) + " levels");
    if (remaining_->expansions == 0)
      throw std::runtime_error("Template variables are expanded more than " + std::to_string(nested_expansion_limit) +
                               " times");
    --remaining_->expansions;
    expanding_->push_back(name);
    struct Pop {
      std::vector<String>& names;
      ~Pop() { names.pop_back(); }
    } pop{*expanding_};
    basic_template_binder nested(nested_tag{}, *this);
    nested.parse(value.data(), value.size());
    nested.bind(nested.recursive_, output);
  }

  // Appends the value of `name` and answers true when the variables or a resolver
  // know it.
  bool lookup(const String& name, String& output) {
    if (auto found = variables_->find(name); found != variables_->end()) {
      output.append(found->second);
      return true;
    }
    for (resolver* source : *resolvers_)
      if (source->lookup(name, output)) return true;
    return false;
  }

  void add_section(kind_type kind, const String& text) {
    sections_.push_back(std::make_shared<section>(section{kind, text}));
  }

 private:
  // A binder for a nested expansion: recursive, sharing the parent's state.
  struct nested_tag {};
  basic_template_binder(nested_tag, const basic_template_binder& parent)
      : recursive_(true),
        expanding_(parent.expanding_),
        variables_(parent.variables_),
        resolvers_(parent.resolvers_),
        remaining_(parent.remaining_) {}

  bool is_expanding(const String& name) const {
    return std::find(expanding_->begin(), expanding_->end(), name) != expanding_->end();
  }

  // Whether a value is expanded again: its first '$' is followed later by a '{', and
  // when that '{' comes right after the '$', a '}' follows it.
  static bool holds_template(const String& value) {
    auto dollar = value.find(char_type('$'));
    if (dollar == String::npos) return false;
    auto brace = value.find(char_type('{'), dollar + 1);
    if (brace == String::npos) return false;
    return brace != dollar + 1 || value.find(char_type('}'), brace + 1) != String::npos;
  }

  void append(const String& text, String& output) {
    consume(text.size());
    output.append(text);
  }

  struct budget {
    std::size_t characters = expansion_limit;
    std::size_t expansions = nested_expansion_limit;
  };

  bool recursive_;
  std::shared_ptr<std::vector<String>> expanding_;  // names whose values are being expanded
  std::shared_ptr<variable_map> variables_;
  std::shared_ptr<std::vector<resolver*>> resolvers_;
  std::shared_ptr<budget> remaining_;
  String buffer_;  // the text collected while parsing, the value of a lookup
  std::vector<std::shared_ptr<section>> sections_;
};

using template_binder = basic_template_binder<std::u16string>;

}  // namespace Tovrin
