#include "service/json.h"

#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace ozn::json {
namespace {

// The deepest nesting of arrays and objects, counted outside strings; stops
// counting once the limit is passed. A text with no more opening brackets than the
// limit (in strings or not) is within it without the walk.
bool nestingWithinLimit(std::string_view text) {
  if (text.size() <= kMaxDepth) return true;
  std::size_t opening = 0;
  for (char c : text) opening += c == '[' || c == '{';
  if (opening <= kMaxDepth) return true;
  unsigned depth = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

// A kept stack block: its capacity sits before its bytes, kHeader bytes ahead, so
// that the bytes keep the heap's alignment.
constexpr std::size_t kHeader = 16;
constexpr std::size_t kMostKept = std::size_t{64} << 10;  // larger blocks go back to the heap

std::size_t& capacityOf(void* block) {
  return *static_cast<std::size_t*>(static_cast<void*>(static_cast<char*>(block) - kHeader));
}

// The blocks a thread keeps: a document's stack and its parser's.
struct KeptBlocks {
  void* blocks[2] = {nullptr, nullptr};
  ~KeptBlocks();
};

thread_local bool t_keptGone = false;  // the thread's KeptBlocks are destroyed
thread_local KeptBlocks t_kept;

KeptBlocks::~KeptBlocks() {
  t_keptGone = true;
  for (void*& block : blocks)
    if (block) std::free(static_cast<char*>(block) - kHeader);
}

constexpr unsigned kFlags = rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag;

// The value of four hexadecimal digits, or -1.
int hex4(const char* digits) {
  int value = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = digits[i];
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

bool isHigh(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLow(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Calls `found` with the offset of the four digits of each escaped lone surrogate
// (\uD800-\uDBFF not followed by an escaped low half, \uDC00-\uDFFF not preceded
// by an escaped high half), until it returns false. A backslash begins an escape
// only inside a string; outside one the text is not JSON whatever follows it.
template <class Found>
void forEachLoneSurrogate(const char* text, std::size_t size, Found&& found) {
  std::size_t at = 0;
  for (;;) {
    const void* slash = at < size ? std::memchr(text + at, '\\', size - at) : nullptr;
    if (slash == nullptr) return;
    at = static_cast<std::size_t>(static_cast<const char*>(slash) - text);
    if (at + 6 > size || text[at + 1] != 'u') {
      at += 2;  // another escape, or one that the parser refuses
      continue;
    }
    const int unit = hex4(text + at + 2);
    if (isHigh(unit) && at + 12 <= size && text[at + 6] == '\\' && text[at + 7] == 'u' && isLow(hex4(text + at + 8))) {
      at += 12;  // a pair
      continue;
    }
    if ((isHigh(unit) || isLow(unit)) && !found(at + 2)) return;
    at += 6;
  }
}

bool holdsLoneSurrogate(std::string_view text) {
  bool holds = false;
  forEachLoneSurrogate(text.data(), text.size(), [&](std::size_t) { return !(holds = true); });
  return holds;
}

// Each escaped lone surrogate made \ufffd, which is as long: the text stays where it is.
void mendLoneSurrogates(std::string& text) {
  forEachLoneSurrogate(text.data(), text.size(), [&](std::size_t digits) {
    text.replace(digits, 4, "fffd");
    return true;
  });
}

// Whether the text may go to the parser; otherwise leaves a parse error in the document.
template <class Document>
bool admissible(Document& document, std::string_view text) {
  if (std::memchr(text.data(), '\0', text.size()) == nullptr && nestingWithinLimit(text)) return true;
  document.SetNull();
  document.Parse("");
  return false;
}

template <class Document>
bool parseText(Document& document, std::string_view text) {
  if (!admissible(document, text)) return false;
  std::string mended;
  if (holdsLoneSurrogate(text)) {
    mended.assign(text);
    mendLoneSurrogates(mended);
    text = mended;
  }
  document.template Parse<kFlags>(text.data(), text.size());
  return !document.HasParseError();
}

template <class Document>
bool parseTextInPlace(Document& document, std::string& text) {
  if (!admissible(document, text)) return false;
  mendLoneSurrogates(text);
  // The parser reads in place up to the terminator, and checks a multi-byte UTF-8
  // sequence by taking all of its continuation bytes before it judges them: a text
  // that ends on a lead byte has it take bytes past the terminator. They are the
  // text's own, NUL bytes, which end the sequence as invalid.
  const std::size_t size = text.size();
  text.append(kInSituRoom, '\0');
  document.template ParseInsitu<kFlags>(text.data());
  text.resize(size);  // in place: the document's strings stay valid
  return !document.HasParseError();
}

}  // namespace

KeptStackAllocator* KeptStackAllocator::instance() noexcept {
  static KeptStackAllocator allocator;
  return &allocator;
}

void* KeptStackAllocator::Realloc(void* block, std::size_t size, std::size_t newSize) {
  if (newSize == 0) {
    Free(block);
    return nullptr;
  }
  if (block && capacityOf(block) >= newSize) return block;
  if (!block && !t_keptGone)
    for (void*& kept : t_kept.blocks)
      if (kept && capacityOf(kept) >= newSize) return std::exchange(kept, nullptr);
  char* raw = static_cast<char*>(std::malloc(newSize + kHeader));
  if (raw == nullptr) return nullptr;
  void* fresh = raw + kHeader;
  capacityOf(fresh) = newSize;
  if (block) {
    std::memcpy(fresh, block, std::min(size, newSize));
    Free(block);
  }
  return fresh;
}

void KeptStackAllocator::Free(void* block) noexcept {
  if (block == nullptr) return;
  if (!t_keptGone && capacityOf(block) <= kMostKept) {
    void** places = t_kept.blocks;
    if (!places[0] || !places[1]) {
      (places[0] ? places[1] : places[0]) = block;
      return;
    }
    // Both places taken: the larger blocks stay.
    void*& smaller = capacityOf(places[0]) <= capacityOf(places[1]) ? places[0] : places[1];
    if (capacityOf(smaller) < capacityOf(block)) std::swap(smaller, block);
  }
  std::free(static_cast<char*>(block) - kHeader);
}

bool parse(rapidjson::Document& document, std::string_view text) { return parseText(document, text); }
bool parse(KeptStackDocument& document, std::string_view text) { return parseText(document, text); }
bool parseInPlace(rapidjson::Document& document, std::string& text) { return parseTextInPlace(document, text); }
bool parseInPlace(KeptStackDocument& document, std::string& text) { return parseTextInPlace(document, text); }

rapidjson::Value ownedCopy(const rapidjson::Value& value, rapidjson::Document::AllocatorType& allocator) {
  switch (value.GetType()) {
    case rapidjson::kStringType:
      return rapidjson::Value(value.GetString(), value.GetStringLength(), allocator);
    case rapidjson::kObjectType: {
      rapidjson::Value object(rapidjson::kObjectType);
      for (const auto& member : value.GetObject())
        object.AddMember(ownedCopy(member.name, allocator), ownedCopy(member.value, allocator), allocator);
      return object;
    }
    case rapidjson::kArrayType: {
      rapidjson::Value array(rapidjson::kArrayType);
      array.Reserve(value.Size(), allocator);
      for (const auto& element : value.GetArray()) array.PushBack(ownedCopy(element, allocator), allocator);
      return array;
    }
    default:
      return rapidjson::Value(value, allocator);  // null, true, false and numbers hold no string
  }
}

namespace {

constexpr std::size_t kMostKeptText = std::size_t{16} << 20;  // a larger text's buffer is not kept

// The buffer that the thread renders into, kept from one text to the next: a large
// text grows in memory that is already there instead of in fresh blocks.
rapidjson::StringBuffer& renderBuffer() {
  thread_local rapidjson::StringBuffer buffer;
  return buffer;
}

}  // namespace

void releaseLargeText() noexcept {
  rapidjson::StringBuffer& buffer = renderBuffer();
  if (buffer.GetSize() <= kMostKeptText) return;
  buffer.Clear();
  buffer.ShrinkToFit();
}

std::string_view render(const rapidjson::Value& value) {
  // The writer, with its stack of levels, is kept too.
  rapidjson::StringBuffer& buffer = renderBuffer();
  thread_local rapidjson::Writer<rapidjson::StringBuffer> writer;
  releaseLargeText();  // what a very large one needed is not kept
  buffer.Clear();
  writer.Reset(buffer);
  value.Accept(writer);
  return {buffer.GetString(), buffer.GetSize()};
}

std::string toString(const rapidjson::Value& value) { return std::string(render(value)); }

}  // namespace ozn::json
