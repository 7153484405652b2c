#pragma once
// Parsing of JSON texts that come from outside the process (requests, settings,
// documents of the host). The grammar is strict JSON (RapidJSON's default rules),
// and a text is also refused when it is not valid UTF-8, holds a NUL byte, or
// nests arrays and objects deeper than kMaxDepth: such texts could never be
// answered safely (the copies and writers of nested values recurse).

#include <rapidjson/document.h>

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace ozn::json {

inline constexpr unsigned kMaxDepth = 512;
inline constexpr std::size_t kInSituRoom = 3;

// The memory of a parser's working stacks: each thread keeps the blocks of its last
// parse for the next one, so that parsing a small text takes no memory from the
// heap. A block larger than those kept is whole pages of the system's (a large
// text's stacks grow without copying, and go back to the system as they are freed,
// not to a heap that keeps them). A block may be given back on any thread.
// Stateless; its instance() is handed to documents and parsers, so that they make
// no allocator of their own. Throws std::bad_alloc when there is no more memory.
class KeptStackAllocator {
 public:
  static const bool kNeedFree = true;
  static KeptStackAllocator* instance() noexcept;
  void* Malloc(std::size_t size) { return Realloc(nullptr, 0, size); }
  void* Realloc(void* block, std::size_t size, std::size_t newSize);
  static void Free(void* block) noexcept;
};

// A document whose parse works on kept stacks (the documents of requests).
using KeptStackDocument =
    rapidjson::GenericDocument<rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<>, KeptStackAllocator>;

// Each escaped lone surrogate of a text (a \uD800-\uDBFF escape not followed by an
// escaped low half, or a \uDC00-\uDFFF escape not preceded by an escaped high half)
// is read as U+FFFD, high and low alike, so that every string of a document is valid
// UTF-8 and stays so in what is answered or stored.
//
// False (the document then holds a parse error) when the text is not accepted.
bool parse(rapidjson::Document& document, std::string_view text);
bool parse(KeptStackDocument& document, std::string_view text);
// The same, parsed inside the text's own buffer: the document's strings point into
// it, so the text must outlive the document and stay where it is. The parse needs
// kInSituRoom bytes of capacity past the text (it makes them when they are not
// there); a caller that builds the text reserves them, so that it is not copied.
bool parseInPlace(rapidjson::Document& document, std::string& text);
bool parseInPlace(KeptStackDocument& document, std::string& text);

// The values of a JSON text: every string, number, true, false, null, array and
// object, and every name of an object's member, each counted once (exact for a text
// that parses, a guess for one that does not). Counting stops once it passes
// `limit`, which is then exceeded by what is returned. The text is only read.
std::size_t countValues(std::string_view text, std::size_t limit);

// Reads a text as parse() and parseInPlace() do, with the same checks and the same
// refusals, but keeps in the document only the members of the root object of the
// given names (the first of each), a value that is an array or an object among
// them as an empty one of its kind; any other root is kept as it is, empty when it
// is an array or an object. So what a text too large to be held says of itself is
// read in memory that does not grow with its values.
bool parseRootMembers(KeptStackDocument& document, std::string_view text,
                      std::initializer_list<std::string_view> names);
bool parseRootMembersInPlace(KeptStackDocument& document, std::string& text,
                             std::initializer_list<std::string_view> names);

// The memory of one message's document (a request or a response): the first bytes
// come from a buffer inside the owner and the rest in small chunks, so that a
// typical message allocates nothing of its own, and no message takes or frees a
// block as large as the allocator's default chunk of 64 KiB (whose release makes the
// C library consolidate its heap). A document known to take more (`expected` bytes,
// from kPagedBytes on) takes them as whole pages of the system's instead, which go
// back to the system with the message rather than stay in the heap. The owner
// declares it before its document and gives the document `allocator`; it is neither
// copied nor moved.
class MessageMemory {
 public:
  static constexpr std::size_t kPagedBytes = std::size_t{64} << 10;

  explicit MessageMemory(std::size_t expected = 0)
      : pages_(expected), allocator(pages_.block ? pages_.block : buffer_, pages_.block ? pages_.bytes : sizeof buffer_,
                                    kChunkBytes) {}
  MessageMemory(const MessageMemory&) = delete;
  MessageMemory& operator=(const MessageMemory&) = delete;

 private:
  static constexpr std::size_t kInlineBytes = 512, kChunkBytes = 8192;
  alignas(8) char buffer_[kInlineBytes];
  // Declared before the allocator, which writes into its first block as it goes.
  struct Pages {
    explicit Pages(std::size_t expected);
    ~Pages();
    Pages(const Pages&) = delete;
    Pages& operator=(const Pages&) = delete;
    void* block = nullptr;
    std::size_t bytes = 0;
  } pages_;

 public:
  rapidjson::Document::AllocatorType allocator;
};

// A deep copy of a value, made with `allocator`, that owns every string: names and
// values at every depth. RapidJSON's own copies (its copy constructor and CopyFrom)
// keep a string they do not own by reference, and a text parsed in place owns none
// of its strings: what is to outlive such a text is copied with this.
rapidjson::Value ownedCopy(const rapidjson::Value& value, rapidjson::Document::AllocatorType& allocator);

// The compact JSON text of a value.
std::string toString(const rapidjson::Value& value);
// The same in a buffer the thread keeps: valid until the thread's next text, or
// until releaseLargeText.
std::string_view render(const rapidjson::Value& value);
// Gives the thread's buffer back when its last text was very large (over 16 MiB), so
// that it is not kept until the thread's next text.
void releaseLargeText() noexcept;

}  // namespace ozn::json
