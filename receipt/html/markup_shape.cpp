// The depth and node count of a markup, measured before the XML parser runs.
//
// The walk reads the text with the XML parser's own lexical rules (a leading
// byte-order mark, its white space, name and attribute-name characters, quoted
// attribute values, and the skipping of declarations, processing instructions,
// comments, CDATA and DOCTYPE), so that on
// every text it counts at least the nesting the parser will recurse through: the two
// agree up to the first syntax error, where the parser stops and the walk may count
// on (a deep invalid document may thus be refused for its depth).

#include <cstring>

#include "receipt/html/markup.h"

namespace ozn::receipt::html {

namespace {

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool nameChar(char c) { return c != '\0' && !space(c) && c != '/' && c != '>' && c != '?'; }
bool attributeNameChar(char c) {
  return c != '\0' && !space(c) && c != '/' && c != '<' && c != '>' && c != '=' && c != '?' && c != '!';
}

class Walk {
 public:
  explicit Walk(const char* text) : p_(text) {}

  MarkupShape run() {
    if (startsWith("\xEF\xBB\xBF")) p_ += 3;  // the parser skips a byte-order mark too
    for (;;) {
      skipSpace();
      if (depth_ == 0) {
        if (*p_ != '<') break;  // the end, or text outside any element
        ++p_;
      } else if (*p_ == '<' && p_[1] == '/') {
        p_ += 2;
        while (nameChar(*p_)) ++p_;
        skipSpace();
        if (*p_ != '>') break;
        ++p_;
        --depth_;
        continue;
      } else if (*p_ == '<') {
        ++p_;
      } else if (*p_ == '\0') {
        break;
      } else {
        while (*p_ != '<' && *p_ != '\0') ++p_;  // text
        continue;
      }
      if (!node() || shape_.depth > kMaxMarkupDepth || shape_.nodes > kMaxMarkupNodes) break;
    }
    return shape_;
  }

 private:
  void skipSpace() {
    while (space(*p_)) ++p_;
  }
  bool skipPast(const char* end) {
    const std::size_t n = std::strlen(end);
    for (; *p_ != '\0'; ++p_)
      if (std::strncmp(p_, end, n) == 0) {
        p_ += n;
        return true;
      }
    return false;
  }
  bool startsWith(const char* text) const { return std::strncmp(p_, text, std::strlen(text)) == 0; }

  // The node after a "<"; false where the parser would stop.
  bool node() {
    if (*p_ == '?') {
      ++p_;
      return skipPast("?>");
    }
    if (*p_ == '!') {
      if (startsWith("!--")) {
        p_ += 3;
        return skipPast("-->");
      }
      if (startsWith("![CDATA[")) {
        p_ += 8;
        return skipPast("]]>");
      }
      if (startsWith("!DOCTYPE") && space(p_[8])) {
        p_ += 9;
        while (*p_ != '>') {
          if (*p_ == '\0') return false;
          if (*p_++ != '[') continue;
          for (int brackets = 1; brackets > 0; ++p_) {
            if (*p_ == '\0') return false;
            if (*p_ == '[') ++brackets;
            if (*p_ == ']') --brackets;
          }
        }
        ++p_;
        return true;
      }
      while (*p_ != '>') {
        if (*p_ == '\0') return false;
        ++p_;
      }
      ++p_;
      return true;
    }
    return element();
  }

  bool element() {
    const char* name = p_;
    while (nameChar(*p_)) ++p_;
    if (p_ == name) return false;
    ++shape_.nodes;
    skipSpace();
    while (attributeNameChar(*p_)) {
      while (attributeNameChar(*p_)) ++p_;
      ++shape_.nodes;
      skipSpace();
      if (*p_ != '=') return false;
      ++p_;
      skipSpace();
      const char quote = *p_;
      if (quote != '\'' && quote != '"') return false;
      ++p_;
      while (*p_ != quote && *p_ != '\0') ++p_;
      if (*p_ != quote) return false;
      ++p_;
      skipSpace();
    }
    if (*p_ == '>') {
      ++p_;
      if (++depth_ > shape_.depth) shape_.depth = depth_;
      return true;
    }
    if (p_[0] == '/' && p_[1] == '>') {
      p_ += 2;
      return true;
    }
    return false;
  }

  const char* p_;
  std::size_t depth_ = 0;
  MarkupShape shape_;
};

}  // namespace

MarkupShape measureMarkup(const char* text) { return Walk(text).run(); }

}  // namespace ozn::receipt::html
