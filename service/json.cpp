#include "service/json.h"

#include <rapidjson/encodedstream.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "platform/process.h"

namespace ozn::json {
namespace {

// Calls `visit` with each byte of the text outside strings, and with the opening
// quote of each string in place of the whole string, until it returns false. A
// string ends at the first quote that no backslash escapes.
template <class Visit>
void forEachOutsideStrings(std::string_view text, Visit&& visit) {
  const std::size_t size = text.size();
  for (std::size_t at = 0; at < size;) {
    const char c = text[at++];
    if (!visit(c)) return;
    if (c != '"') continue;
    while (at < size && text[at] != '"') at += text[at] == '\\' ? 2 : 1;
    ++at;  // the closing quote
  }
}

// The deepest nesting of arrays and objects, counted outside strings; stops
// counting once the limit is passed. A text with no more opening brackets than the
// limit (in strings or not) is within it without the walk.
bool nestingWithinLimit(std::string_view text) {
  if (text.size() <= kMaxDepth) return true;
  std::size_t opening = 0;
  for (char c : text) opening += c == '[' || c == '{';
  if (opening <= kMaxDepth) return true;
  unsigned depth = 0;
  bool within = true;
  forEachOutsideStrings(text, [&](char c) {
    if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) within = false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
    return within;
  });
  return within;
}

// A kept stack block: its capacity sits before its bytes, kHeader bytes ahead, so
// that the bytes keep the heap's alignment.
constexpr std::size_t kHeader = 16;
constexpr std::size_t kMostKept = std::size_t{64} << 10;  // larger blocks are pages, never kept

std::size_t& capacityOf(void* block) {
  return *static_cast<std::size_t*>(static_cast<void*>(static_cast<char*>(block) - kHeader));
}

char* startOf(void* block) { return static_cast<char*>(block) - kHeader; }

// A block of more than kMostKept bytes is pages.
bool isPaged(void* block) { return capacityOf(block) > kMostKept; }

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

// The reading of a text, once admissible, with its lone surrogates mended in a copy:
// read(text) parses it and tells whether it was accepted.
template <class Document, class Read>
bool readText(Document& document, std::string_view text, Read&& read) {
  if (!admissible(document, text)) return false;
  std::string mended;
  if (holdsLoneSurrogate(text)) {
    mended.assign(text);
    mendLoneSurrogates(mended);
    text = mended;
  }
  return read(text);
}

// The same in the text's own buffer: read(data) parses the text, which is followed
// by kInSituRoom NUL bytes. The parser reads in place up to the terminator, and
// checks a multi-byte UTF-8 sequence by taking all of its continuation bytes before
// it judges them: a text that ends on a lead byte has it take bytes past the
// terminator. They are the text's own, NUL bytes, which end the sequence as invalid.
template <class Document, class Read>
bool readTextInPlace(Document& document, std::string& text, Read&& read) {
  if (!admissible(document, text)) return false;
  mendLoneSurrogates(text);
  const std::size_t size = text.size();
  text.append(kInSituRoom, '\0');
  const bool accepted = read(text.data());
  text.resize(size);  // in place: the document's strings stay valid
  return accepted;
}

template <class Document>
bool parseText(Document& document, std::string_view text) {
  return readText(document, text, [&](std::string_view admitted) {
    document.template Parse<kFlags>(admitted.data(), admitted.size());
    return !document.HasParseError();
  });
}

template <class Document>
bool parseTextInPlace(Document& document, std::string& text) {
  return readTextInPlace(document, text, [&](char* data) {
    document.template ParseInsitu<kFlags>(data);
    return !document.HasParseError();
  });
}

// The handler of a reader that keeps of the root object only the members of some
// names (the first of each), their arrays and objects empty (parseRootMembers).
class RootMembers {
 public:
  RootMembers(KeptStackDocument& document, std::initializer_list<std::string_view> names)
      : document_(document), names_(names) {}

  bool Null() { return scalar(rapidjson::Value()); }
  bool Bool(bool value) { return scalar(rapidjson::Value(value)); }
  bool Int(int value) { return scalar(rapidjson::Value(value)); }
  bool Uint(unsigned value) { return scalar(rapidjson::Value(value)); }
  bool Int64(std::int64_t value) { return scalar(rapidjson::Value(value)); }
  bool Uint64(std::uint64_t value) { return scalar(rapidjson::Value(value)); }
  bool Double(double value) { return scalar(rapidjson::Value(value)); }
  bool RawNumber(const char*, rapidjson::SizeType, bool) { return true; }  // not without its flag
  bool String(const char* text, rapidjson::SizeType length, bool) {
    if (kept()) place(rapidjson::Value(text, length, document_.GetAllocator()));
    return true;
  }
  bool StartObject() { return open(rapidjson::kObjectType); }
  bool StartArray() { return open(rapidjson::kArrayType); }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool EndArray(rapidjson::SizeType) { return close(); }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    if (depth_ != 1) return true;
    pending_ = nullptr;
    const std::string_view name(text, length);
    std::size_t index = 0;
    for (const auto& wanted : names_) {
      if (wanted == name && !(seen_ & (1u << index))) {
        seen_ |= 1u << index;
        pending_ = &wanted;
      }
      ++index;
    }
    return true;
  }

 private:
  // Whether the value that begins now is kept: the root, or a member of it that is wanted.
  bool kept() const { return depth_ == 0 || (depth_ == 1 && pending_); }

  void place(rapidjson::Value&& value) {
    auto& allocator = document_.GetAllocator();
    if (depth_ == 0) {
      static_cast<rapidjson::Value&>(document_) = value;
      return;
    }
    const auto name = static_cast<rapidjson::SizeType>(pending_->size());
    document_.AddMember(rapidjson::Value(pending_->data(), name, allocator), value, allocator);
    pending_ = nullptr;
  }

  bool scalar(rapidjson::Value&& value) {
    if (kept()) place(std::move(value));
    return true;
  }
  bool open(rapidjson::Type type) {
    if (kept()) place(rapidjson::Value(type));
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  KeptStackDocument& document_;
  std::initializer_list<std::string_view> names_;
  unsigned depth_ = 0;  // 1 inside the root object
  unsigned seen_ = 0;   // the names found, by index
  const std::string_view* pending_ = nullptr;  // the wanted name of the member whose value comes next
};

template <unsigned flags, class Stream>
bool readRootMembers(KeptStackDocument& document, Stream& stream, std::initializer_list<std::string_view> names) {
  document.SetNull();
  RootMembers handler(document, names);
  rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, KeptStackAllocator> reader(
      KeptStackAllocator::instance());
  if (!reader.template Parse<flags>(stream, handler).IsError()) return true;
  document.SetNull();
  document.Parse("");  // a parse error, as parse() leaves one
  return false;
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
  if (newSize > kMostKept && block && isPaged(block)) {
    // Pages grow where they are, or move without a copy.
    void* start = platform::process::resize_pages(startOf(block), capacityOf(block) + kHeader, newSize + kHeader);
    if (start == nullptr) throw std::bad_alloc();
    void* grown = static_cast<char*>(start) + kHeader;
    capacityOf(grown) = newSize;
    return grown;
  }
  char* start = static_cast<char*>(newSize > kMostKept ? platform::process::allocate_pages(newSize + kHeader)
                                                       : std::malloc(newSize + kHeader));
  if (start == nullptr) throw std::bad_alloc();
  void* fresh = start + kHeader;
  capacityOf(fresh) = newSize;
  if (block) {
    std::memcpy(fresh, block, std::min(size, newSize));
    Free(block);
  }
  return fresh;
}

void KeptStackAllocator::Free(void* block) noexcept {
  if (block == nullptr) return;
  if (isPaged(block)) {
    platform::process::free_pages(startOf(block), capacityOf(block) + kHeader);
    return;
  }
  if (!t_keptGone) {
    void** places = t_kept.blocks;
    if (!places[0] || !places[1]) {
      (places[0] ? places[1] : places[0]) = block;
      return;
    }
    // Both places taken: the larger blocks stay.
    void*& smaller = capacityOf(places[0]) <= capacityOf(places[1]) ? places[0] : places[1];
    if (capacityOf(smaller) < capacityOf(block)) std::swap(smaller, block);
  }
  std::free(startOf(block));
}

MessageMemory::Pages::Pages(std::size_t expected) {
  if (expected < kPagedBytes) return;
  block = platform::process::allocate_pages(expected);
  if (block) bytes = expected;  // without them the document takes chunks of the heap
}

MessageMemory::Pages::~Pages() { platform::process::free_pages(block, bytes); }

std::size_t countValues(std::string_view text, std::size_t limit) {
  // Every value but the root follows a comma, a colon or an opening bracket outside
  // strings: when there are few of them anywhere, that is enough.
  std::size_t marks = 0;
  for (char c : text) marks += c == ',' || c == ':' || c == '[' || c == '{';
  if (marks < limit) return marks + 1;
  // A value for each of them outside strings, but none for an opening bracket that
  // is closed at once: an empty array or object holds nothing. The element that an
  // opening bracket promises counts towards the limit only once it comes.
  std::size_t values = 1;
  char previous = 0;
  forEachOutsideStrings(text, [&](char c) {
    switch (c) {
      case ' ':
      case '\t':
      case '\n':
      case '\r': return true;
      case ',':
      case ':': ++values; break;
      case '[':
      case '{': ++values; break;
      case ']':
      case '}':
        if (previous == '[' || previous == '{') --values;
        break;
      default: break;
    }
    previous = c;
    return values - (c == '[' || c == '{' ? 1 : 0) <= limit;
  });
  return values;
}

bool parse(rapidjson::Document& document, std::string_view text) { return parseText(document, text); }
bool parse(KeptStackDocument& document, std::string_view text) { return parseText(document, text); }
bool parseInPlace(rapidjson::Document& document, std::string& text) { return parseTextInPlace(document, text); }
bool parseInPlace(KeptStackDocument& document, std::string& text) { return parseTextInPlace(document, text); }

bool parseRootMembers(KeptStackDocument& document, std::string_view text,
                      std::initializer_list<std::string_view> names) {
  return readText(document, text, [&](std::string_view admitted) {
    rapidjson::MemoryStream bytes(admitted.data(), admitted.size());
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> stream(bytes);
    return readRootMembers<kFlags>(document, stream, names);
  });
}

bool parseRootMembersInPlace(KeptStackDocument& document, std::string& text,
                             std::initializer_list<std::string_view> names) {
  return readTextInPlace(document, text, [&](char* data) {
    rapidjson::InsituStringStream stream(data);
    return readRootMembers<kFlags | rapidjson::kParseInsituFlag>(document, stream, names);
  });
}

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
