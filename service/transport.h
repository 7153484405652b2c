#pragma once
// The standard-stream transport: requests arrive on standard input, each ended by
// CR LF CR LF, and every response leaves on the standard output that the process
// had at start-up as one line of compact JSON ended by CR LF.
//
// The reader loop cuts what it reads into Chunks, one per request, and hands them
// up through the one interface it owns: its queue, which whoever processes the
// requests empties with pop(), and the onRequests callback that says when a read
// has filled it. The reader knows nothing of who that is. The writer loop writes
// the Chunks that handlers queue for it. Each queue has its own mutex. Standard
// input may be a pipe or the terminal (the console); standard output a pipe, a
// file or the terminal.
//
// One request may hold at most maxRequestBytes bytes before its delimiter (the
// environment variable QUILLET_MAX_REQUEST_BYTES, 128 MiB without it). A larger
// one is dropped as soon as it grows past the bound, with a line on standard
// error, and reading resumes with the request after its delimiter; nothing of it
// is kept meanwhile.
//
// What the service holds for its host is bounded too (a Backlog, kHeldBound): the
// requests read and not yet answered and the answers the host has not yet taken.
// While they exceed the bound the reader reads nothing more, and it reads on as
// the host takes answers, so a host that stops reading leaves the service's memory
// where it was; nothing is dropped for it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/event.h"
#include "platform/stdio.h"
#include "service/locked_queue.h"

namespace ozn {

struct Context;

inline constexpr std::size_t kHeldBound = std::size_t(64) << 20;

// The bytes of requests and answers that the service holds, against a bound: the
// reader adds each request it completes (as a Hold that its Chunk carries until the
// request is answered) and waits for room() before it reads; the writer adds each
// answer it queues and removes it as it is written. Safe from any thread.
class Backlog : public std::enable_shared_from_this<Backlog> {
 public:
  // Bytes held until the Hold is destroyed (or moved from and then destroyed).
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& other) noexcept : backlog_(std::move(other.backlog_)), bytes_(other.bytes_) { other.bytes_ = 0; }
    Hold& operator=(Hold&& other) noexcept;
    ~Hold();

   private:
    friend class Backlog;
    std::shared_ptr<Backlog> backlog_;
    std::size_t bytes_ = 0;
  };

  explicit Backlog(std::size_t bound = kHeldBound) : bound_(bound) {}

  // The bytes of one request, held until it is answered.
  Hold hold(std::size_t bytes);
  void add(std::size_t bytes) noexcept;
  void remove(std::size_t bytes) noexcept;
  // Signalled while the bytes held are within the bound.
  platform::Event& room() noexcept { return room_; }
  std::size_t held() const noexcept;
  // The requests held: read and not yet answered.
  std::size_t requests() const noexcept;
  // Waits until nothing is held, as long as something goes (a request answered,
  // bytes written) at least once in every `quiet`; false when it waited that long
  // in vain.
  bool drain(std::chrono::milliseconds quiet);

 private:
  void take(std::size_t bytes, std::size_t requests) noexcept;
  void release(std::size_t bytes, std::size_t requests) noexcept;

  const std::size_t bound_;
  mutable std::mutex mutex_;
  std::condition_variable gone_;  // something held went
  std::size_t held_ = 0;          // guarded by mutex_
  std::size_t requests_ = 0;      // guarded by mutex_
  std::uint64_t went_ = 0;        // the releases so far; guarded by mutex_
  platform::Event room_{platform::Event::Reset::manual, true};
};

// An ordered list of byte-string segments whose concatenation is one request or
// one response.
class Chunk {
 public:
  std::vector<std::string> segments;
  // A request's place in the Backlog, held until it is answered.
  Backlog::Hold hold;

  // Whether the text ends with the bytes (compared across segment borders); false
  // for a count of 0 or a Chunk without segments.
  bool endsWith(const char* bytes, std::size_t count) const noexcept;
  std::string join() const;
  // The text as one byte string, taken out of the Chunk, which is left empty.
  std::string take();
  std::u16string joinWide() const;
};

inline constexpr std::size_t kDefaultMaxRequestBytes = std::size_t(128) << 20;

class TransportReader {
 public:
  // The request delimiter and its length: CR LF CR LF, 4.
  TransportReader(const char* delimiter = "\r\n\r\n", std::size_t delimiterSize = 4);

  // Inspects standard input: a pipe or the console; anything else is refused. Takes
  // the bound of a request from the environment.
  void initialize();
  // The read loop of the input that initialize found (readPipe or readConsole):
  // reads until stop(), and calls onRequests after every read that completed
  // requests.
  void run();
  void readPipe();
  void readConsole();
  // Ends the read loop once the read in progress, if any, returns; what that read
  // brings is dropped.
  void stop() noexcept { stopEvent.set(); }

  // Cuts a block into segments and appends them; returns the number of Chunks the
  // block completed.
  std::size_t split(const char* data, std::size_t count);
  // Appends one segment to the Chunk being filled; true when that completed it
  // (a request beyond the bound completes nothing).
  bool append(const char* data, std::size_t count);
  void push(const std::shared_ptr<Chunk>& chunk);
  // The oldest completed request, or null; with `more`, whether others wait behind it.
  std::shared_ptr<Chunk> pop();
  std::shared_ptr<Chunk> pop(bool& more);
  // Whether no completed request waits.
  bool empty() { return queue_.empty(); }

  // Called on the reading thread when a read has completed requests; set before
  // the loop runs.
  std::function<void()> onRequests;
  std::string delimiter;
  platform::Event stopEvent{platform::Event::Reset::automatic};
  bool isPipe = false;
  std::shared_ptr<Chunk> current;
  std::size_t maxRequestBytes = kDefaultMaxRequestBytes;
  // What the service holds; none: reading is not held back.
  std::shared_ptr<Backlog> backlog;

 private:
  // The read loop of both kinds of input.
  void readLoop(bool console);
  // Whether the pending text followed by `piece` ends with the delimiter.
  bool completes(const char* piece, std::size_t count) const noexcept;
  // Starts dropping the request being collected: reports it and keeps only the
  // bytes that may begin its delimiter.
  void drop();

  LockedQueue<std::shared_ptr<Chunk>> queue_;  // the completed requests
  std::size_t currentSize_ = 0;                // the bytes in `current`
  bool dropping_ = false;                      // the request being read is beyond the bound
};

class TransportWriter {
 public:
  ~TransportWriter();

  // Keeps standard output for the writer alone and puts the null device in its place.
  void initialize();
  // The writer's long-running loop: waits for its stop event. Chunks queued while
  // the output was not yet taken over are written when dataEvent comes.
  void writeLoop(const std::shared_ptr<Context>& context);
  static void writeChunk(platform::stdio::Handle handle, bool isPipe, const std::shared_ptr<Chunk>& chunk);
  // Each Chunk as one line, all in one write; empty texts write nothing.
  static void writeChunks(platform::stdio::Handle handle, bool isPipe, std::span<const std::shared_ptr<Chunk>> chunks);
  // Queues the Chunk's text as one line, and writes it at once on the calling
  // thread when nobody is writing: with every line queued meanwhile, in one write,
  // until the queue is empty. A line queued while another thread writes is written
  // by that thread right after, so no thread is woken to write and responses leave
  // in the order in which they were queued. With `later`, the caller has more
  // requests to answer right away and writes the line with their responses (or
  // flush() does), unless many are queued already.
  void push(const std::shared_ptr<Chunk>& chunk, bool later = false);
  // The same for a text that the caller keeps; it is copied into the queue. The
  // hold of the request that the text answers goes once the text is queued, before
  // it is written.
  void pushText(std::string_view text, bool later = false, Backlog::Hold answered = {});
  // Writes what is queued, when nobody is writing.
  void flush();
  // The lines queued or being written that have not gone out whole.
  std::size_t unwrittenLines();
  // The oldest queued line as a Chunk (without its line end), or null.
  std::shared_ptr<Chunk> pop();

  platform::stdio::Handle output = platform::stdio::INVALID_HANDLE_VALUE;
  platform::stdio::Handle nullOutput = platform::stdio::INVALID_HANDLE_VALUE;
  platform::Event stopEvent{platform::Event::Reset::automatic};
  platform::Event dataEvent{platform::Event::Reset::automatic};
  bool isPipe = true;
  // What the service holds: each line from when it is queued until it is written.
  std::shared_ptr<Backlog> backlog;

 private:
  // Queues one line (the text and its line end) and writes as push() says.
  void queueLine(std::string_view text, bool later, Backlog::Hold answered);
  // Writes the queue until it is empty, a piece at a time, so that the Backlog
  // shrinks as the host takes the answers; holds the lock between writes. Returns
  // with writing_ false.
  void drain(std::unique_lock<std::mutex>& lock);

  // The queued lines, each with its line end, in pieces of about kPieceBytes: the
  // full pieces, oldest first, then queue_, which takes the lines that come next.
  // A longer line is a piece of its own. Guarded by mutex_.
  std::mutex mutex_;
  std::deque<std::string> pieces_;
  std::string queue_;
  std::size_t heldLines_ = 0;       // the lines queued since a write last took the queue; guarded by mutex_
  std::string batch_;               // the write in progress; the writing thread's
  std::size_t unwrittenLines_ = 0;  // the lines queued and not yet written whole; guarded by mutex_
  std::size_t sinceTrim_ = 0;       // the bytes written since free memory last went back; the writing thread's
  bool writing_ = false;            // a thread writes; guarded by mutex_
};

}  // namespace ozn
