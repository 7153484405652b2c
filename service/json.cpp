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
  document.template Parse<kFlags>(text.data(), text.size());
  return !document.HasParseError();
}

template <class Document>
bool parseTextInPlace(Document& document, std::string& text) {
  if (!admissible(document, text)) return false;
  document.template ParseInsitu<kFlags>(text.data());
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

std::string_view render(const rapidjson::Value& value) {
  // Written into a buffer that the thread keeps: a large text grows in memory that
  // is already there instead of in fresh blocks. The writer, with its stack of
  // levels, is kept too.
  thread_local rapidjson::StringBuffer buffer;
  thread_local rapidjson::Writer<rapidjson::StringBuffer> writer;
  if (buffer.GetSize() > (std::size_t{16} << 20)) {
    buffer.Clear();
    buffer.ShrinkToFit();  // what a very large one needed is not kept
  }
  buffer.Clear();
  writer.Reset(buffer);
  value.Accept(writer);
  return {buffer.GetString(), buffer.GetSize()};
}

std::string toString(const rapidjson::Value& value) { return std::string(render(value)); }

}  // namespace ozn::json
