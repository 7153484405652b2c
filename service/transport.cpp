#include "service/transport.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "cutl/encoding.h"
#include "platform/process.h"
#include "service/json.h"
#include "service/util.h"

namespace ozn {
namespace {

constexpr std::size_t kPipeBlock = 1048576;
constexpr std::size_t kConsoleBlock = 2097152;

// QUILLET_MAX_REQUEST_BYTES as a positive byte count; the default otherwise.
std::size_t maxRequestBytesFromEnvironment() {
  const std::u16string text = util::getEnvironmentVariable(u"QUILLET_MAX_REQUEST_BYTES");
  std::size_t value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9' || value > (SIZE_MAX - 9) / 10) return kDefaultMaxRequestBytes;
    value = value * 10 + static_cast<std::size_t>(c - u'0');
  }
  return value > 0 ? value : kDefaultMaxRequestBytes;
}

// The lines of queued text: an answer's compact JSON holds no line feed of its own.
std::size_t countLines(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

Backlog::Hold& Backlog::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    if (backlog_) backlog_->release(bytes_, 1);
    backlog_ = std::move(other.backlog_);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

Backlog::Hold::~Hold() {
  if (backlog_) backlog_->release(bytes_, 1);
}

Backlog::Hold Backlog::hold(std::size_t bytes) {
  Hold hold;
  hold.backlog_ = shared_from_this();
  hold.bytes_ = bytes;
  take(bytes, 1);
  return hold;
}

void Backlog::add(std::size_t bytes) noexcept { take(bytes, 0); }

// The event changes only where the bound is crossed.
void Backlog::take(std::size_t bytes, std::size_t requests) noexcept {
  std::lock_guard lock(mutex_);
  const bool within = held_ <= bound_;
  held_ += bytes;
  requests_ += requests;
  if (within && held_ > bound_) room_.reset();
}

void Backlog::remove(std::size_t bytes) noexcept { release(bytes, 0); }

void Backlog::release(std::size_t bytes, std::size_t requests) noexcept {
  {
    std::lock_guard lock(mutex_);
    const bool within = held_ <= bound_;
    held_ -= std::min(bytes, held_);
    requests_ -= std::min(requests, requests_);
    ++went_;
    if (!within && held_ <= bound_) room_.set();
  }
  gone_.notify_all();
}

std::size_t Backlog::held() const noexcept {
  std::lock_guard lock(mutex_);
  return held_;
}

std::size_t Backlog::requests() const noexcept {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool Backlog::drain(std::chrono::milliseconds quiet) {
  std::unique_lock lock(mutex_);
  auto empty = [this] { return held_ == 0 && requests_ == 0; };
  while (!empty()) {
    const std::uint64_t seen = went_;
    if (!gone_.wait_for(lock, quiet, [&] { return empty() || went_ != seen; })) return false;
  }
  return true;
}

bool Chunk::endsWith(const char* bytes, std::size_t count) const noexcept {
  if (count == 0 || segments.empty() || bytes == nullptr) return false;
  std::size_t left = count;
  for (auto segment = segments.rbegin(); segment != segments.rend() && left > 0; ++segment) {
    for (auto c = segment->rbegin(); c != segment->rend() && left > 0; ++c) {
      if (*c != bytes[left - 1]) return false;
      --left;
    }
  }
  return left == 0;
}

std::string Chunk::join() const {
  std::size_t size = 0;
  for (const auto& segment : segments) size += segment.size();
  std::string text;
  text.reserve(size + json::kInSituRoom);  // parsed in place without a copy
  for (const auto& segment : segments) text += segment;
  return text;
}

std::string Chunk::take() {
  std::string text = segments.size() == 1 ? std::move(segments.front()) : join();
  segments.clear();
  segments.shrink_to_fit();
  return text;
}

std::u16string Chunk::joinWide() const {
  std::string text = join();
  std::u16string wide;
  cutl::encoding::utf8_to_utf16(text.data(), text.size(), wide);
  return wide;
}

TransportReader::TransportReader(const char* delimiter, std::size_t delimiterSize)
    : delimiter(delimiter, delimiterSize) {}

void TransportReader::initialize() {
  using namespace platform::stdio;
  Handle input = get_std_handle(STD_INPUT_HANDLE);
  if (input == INVALID_HANDLE_VALUE) throw std::runtime_error("GetStdHandle failed.");
  platform::DWORD type = get_file_type(input);
  if (type == FILE_TYPE_UNKNOWN && platform::last_error() != platform::ERROR_SUCCESS)
    throw std::runtime_error("GetFileType failed.");
  if (type == FILE_TYPE_CHAR)
    isPipe = false;
  else if (type == FILE_TYPE_PIPE)
    isPipe = true;
  else
    throw std::runtime_error("Invalid standard input handle type.");
  maxRequestBytes = maxRequestBytesFromEnvironment();
}

void TransportReader::run() { readLoop(!isPipe); }

void TransportReader::readPipe() { readLoop(false); }

void TransportReader::readConsole() { readLoop(true); }

void TransportReader::readLoop(bool console) {
  using namespace platform::stdio;
  Handle input = get_std_handle(STD_INPUT_HANDLE);
  if (input == INVALID_HANDLE_VALUE) throw std::runtime_error("GetStdHandle failed.");
  if (console) flush_console_input(input);

  platform::InputHandle inputHandle(input);
  std::string block(console ? kConsoleBlock : kPipeBlock, '\0');
  std::string lines;  // console input with its line ends made CR LF
  // Once the host has closed its end, only the stop event is waited for.
  bool inputEnded = false;
  for (;;) {
    if (backlog && !backlog->room().try_wait()) {
      // The host has not taken enough of what it was given: read on once it has.
      const platform::DWORD held = platform::wait_for_objects({&stopEvent, &backlog->room()});
      if (held == platform::WAIT_OBJECT_0) return;
      if (held == platform::WAIT_FAILED) throw std::runtime_error("WaitForMultipleObjects failed.");
      continue;
    }
    platform::Waitable* objects[] = {&stopEvent, &inputHandle};
    platform::DWORD result = platform::wait_for_objects(std::span(objects, inputEnded ? 1 : 2));
    if (result == platform::WAIT_OBJECT_0) return;
    if (result == platform::WAIT_FAILED) throw std::runtime_error("WaitForMultipleObjects failed.");
    if (result != platform::WAIT_OBJECT_0 + 1) continue;

    // One read run: read until a read brings nothing.
    for (;;) {
      std::size_t read = 0;
      if (!read_file(input, block.data(), block.size(), &read)) {
        inputEnded = true;
        break;
      }
      if (read == 0) {
        if (!console || !is_console(input) || console_hung_up(input)) inputEnded = true;
        break;
      }
      // Once stopped, nothing more is read.
      if (stopEvent.try_wait()) return;
      const char* data = block.data();
      if (console) {
        lines.clear();
        for (std::size_t i = 0; i < read; ++i) {
          if (block[i] == '\n' && (i == 0 || block[i - 1] != '\r')) lines += '\r';
          lines += block[i];
        }
        data = lines.data();
        read = lines.size();
      }
      if (split(data, read) > 0 && onRequests) onRequests();
      if (backlog && !backlog->room().try_wait()) break;
    }
  }
}

bool TransportReader::completes(const char* piece, std::size_t count) const noexcept {
  const std::size_t need = delimiter.size();
  if (count >= need) return std::equal(delimiter.begin(), delimiter.end(), piece + count - need);
  // The delimiter starts in the pending text: compare its tail with the piece and
  // its head with the pending text.
  if (!std::equal(delimiter.end() - static_cast<std::ptrdiff_t>(count), delimiter.end(), piece)) return false;
  return current && current->endsWith(delimiter.data(), need - count);
}

std::size_t TransportReader::split(const char* data, std::size_t count) {
  if (data == nullptr || count == 0) return 0;
  // Segments end at the delimiters and at the end of the block; the text in
  // between goes in as one segment, so a long request with many lines costs one
  // segment per read.
  std::size_t completed = 0, start = 0;
  const char last = delimiter.back();
  for (std::size_t i = 0; i < count; ++i) {
    if (data[i] != last || !completes(data + start, i + 1 - start)) continue;
    if (append(data + start, i + 1 - start)) ++completed;
    start = i + 1;
  }
  if (start < count && append(data + start, count - start)) ++completed;
  return completed;
}

bool TransportReader::append(const char* data, std::size_t count) {
  if (data == nullptr || count == 0) return false;
  if (!current) current = std::make_shared<Chunk>();
  const std::size_t need = delimiter.size();
  if (dropping_ && count >= need) {
    // Of a dropped request only the end matters: whether its delimiter has come.
    current->segments.clear();
    currentSize_ = 0;
    data += count - need;
    count = need;
  }
  current->segments.emplace_back(data, count);
  currentSize_ += count;
  if (!current->endsWith(delimiter.data(), need)) {
    if (dropping_ || currentSize_ > maxRequestBytes + need) drop();
    return false;
  }
  const bool whole = !dropping_ && currentSize_ - need <= maxRequestBytes;
  if (whole) {
    if (backlog) current->hold = backlog->hold(currentSize_);
    push(current);
  } else if (!dropping_) {
    drop();
  }
  current = std::make_shared<Chunk>();
  currentSize_ = 0;
  dropping_ = false;
  return whole;
}

void TransportReader::drop() {
  if (!dropping_)
    util::writeStandardError("The request exceeds the limit of " + std::to_string(maxRequestBytes) +
                             " bytes and is dropped.");
  dropping_ = true;
  // The last bytes, which may be the start of the delimiter.
  std::string tail;
  for (auto segment = current->segments.rbegin();
       segment != current->segments.rend() && tail.size() < delimiter.size() - 1; ++segment) {
    const std::size_t take = std::min(segment->size(), delimiter.size() - 1 - tail.size());
    tail.insert(0, *segment, segment->size() - take, take);
  }
  current->segments.assign(1, std::move(tail));
  currentSize_ = current->segments.front().size();
}

void TransportReader::push(const std::shared_ptr<Chunk>& chunk) {
  if (chunk && !chunk->segments.empty()) queue_.push(chunk);
}

std::shared_ptr<Chunk> TransportReader::pop() { return queue_.pop(); }

std::shared_ptr<Chunk> TransportReader::pop(bool& more) { return queue_.pop(more); }

TransportWriter::~TransportWriter() {
  using namespace platform::stdio;
  if (output != INVALID_HANDLE_VALUE && nullOutput != INVALID_HANDLE_VALUE) {
    set_std_handle(STD_OUTPUT_HANDLE, output);
    close_handle(nullOutput);
  }
  close_handle(output);
}

void TransportWriter::initialize() {
  using namespace platform::stdio;
  if (output != INVALID_HANDLE_VALUE) throw std::logic_error("Already initialized.");
  Handle handle = get_std_handle(STD_OUTPUT_HANDLE);
  if (handle == INVALID_HANDLE_VALUE) throw std::runtime_error("GetStdHandle failed.");
  platform::DWORD type = get_file_type(handle);
  if (type == FILE_TYPE_UNKNOWN && platform::last_error() != platform::ERROR_SUCCESS)
    throw std::runtime_error("GetFileType failed.");
  // The writer keeps its own descriptor of the host's output, so that the
  // process's standard output can become the null device.
  output = duplicate_handle(handle);
  if (output == INVALID_HANDLE_VALUE) throw std::runtime_error("GetStdHandle failed.");
  isPipe = type != FILE_TYPE_CHAR;
  nullOutput = open_null_device();
  if (nullOutput != INVALID_HANDLE_VALUE) set_std_handle(STD_OUTPUT_HANDLE, nullOutput);
}

void TransportWriter::writeLoop(const std::shared_ptr<Context>& context) {
  if (!context) throw std::invalid_argument("Invalid context.");
  if (output == platform::stdio::INVALID_HANDLE_VALUE) throw std::logic_error("Please call initialize first.");
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      if (!writing_ && !queue_.empty()) {
        writing_ = true;
        drain(lock);
      }
    }
    platform::DWORD result = platform::wait_for_objects({&stopEvent, &dataEvent});
    if (result == platform::WAIT_OBJECT_0) return;
    if (result == platform::WAIT_FAILED) throw std::runtime_error("WaitForMultipleObjects failed.");
  }
}

void TransportWriter::writeChunk(platform::stdio::Handle handle, bool isPipe, const std::shared_ptr<Chunk>& chunk) {
  writeChunks(handle, isPipe, std::span(&chunk, 1));
}

void TransportWriter::writeChunks(platform::stdio::Handle handle, bool isPipe,
                                  std::span<const std::shared_ptr<Chunk>> chunks) {
  static constexpr std::string_view kLineEnd = "\r\n";
  thread_local std::vector<std::string_view> pieces;  // kept for the thread's next write
  pieces.clear();
  std::vector<std::string> converted;  // console text, made valid UTF-8
  if (!isPipe) converted.reserve(chunks.size());
  for (const auto& chunk : chunks) {
    if (!chunk) continue;
    const std::size_t first = pieces.size();
    if (isPipe) {
      for (const auto& segment : chunk->segments)
        if (!segment.empty()) pieces.emplace_back(segment);
    } else {
      // The console shows text, so what is not UTF-8 is replaced on the way.
      std::u16string wide = chunk->joinWide();
      std::string& text = converted.emplace_back();
      cutl::encoding::utf16_to_utf8(wide.data(), wide.size(), text);
      if (!text.empty()) pieces.emplace_back(text);
    }
    if (pieces.size() > first) pieces.push_back(kLineEnd);
  }
  // Errors are not reported: the host has gone or stopped reading.
  if (!pieces.empty()) platform::stdio::write_file_gather(handle, pieces, nullptr);
  if (pieces.capacity() > 4096) pieces = {};  // what a very large write needed
}

void TransportWriter::push(const std::shared_ptr<Chunk>& chunk, bool later) {
  if (!chunk || chunk->segments.empty()) return;
  if (chunk->segments.size() == 1) return pushText(chunk->segments.front(), later);
  pushText(chunk->join(), later);
}

void TransportWriter::pushText(std::string_view text, bool later, Backlog::Hold answered) {
  if (text.empty()) return;
  if (isPipe) return queueLine(text, later, std::move(answered));
  // The console shows text, so what is not UTF-8 is replaced on the way.
  std::u16string wide;
  cutl::encoding::utf8_to_utf16(text.data(), text.size(), wide);
  std::string converted;
  cutl::encoding::utf16_to_utf8(wide.data(), wide.size(), converted);
  if (!converted.empty()) queueLine(converted, later, std::move(answered));
}

void TransportWriter::queueLine(std::string_view text, bool later, Backlog::Hold answered) {
  static constexpr std::size_t kMostHeld = 256;
  static constexpr std::size_t kPieceBytes = std::size_t{1} << 20;
  static constexpr std::string_view kLineEnd = "\r\n";
  const std::size_t size = text.size() + kLineEnd.size();
  std::unique_lock lock(mutex_);
  if (queue_.size() + size > kPieceBytes && !queue_.empty()) pieces_.push_back(std::exchange(queue_, std::string()));
  if (size > kPieceBytes) {
    std::string& piece = pieces_.emplace_back();
    piece.reserve(size);
    piece.append(text).append(kLineEnd);
  } else {
    queue_.append(text).append(kLineEnd);
  }
  ++heldLines_;
  ++unwrittenLines_;
  if (backlog) backlog->add(size);
  answered = {};                                              // answered once its answer is queued
  if (writing_ || (later && heldLines_ < kMostHeld)) return;  // the writing thread takes it next
  if (output == platform::stdio::INVALID_HANDLE_VALUE) {
    dataEvent.set();  // for the write loop, once there is an output
    return;
  }
  writing_ = true;
  drain(lock);
}

void TransportWriter::flush() {
  std::unique_lock lock(mutex_);
  if (writing_ || (pieces_.empty() && queue_.empty()) || output == platform::stdio::INVALID_HANDLE_VALUE) return;
  writing_ = true;
  drain(lock);
}

void TransportWriter::drain(std::unique_lock<std::mutex>& lock) {
  static constexpr std::size_t kMostKept = std::size_t{16} << 20;  // a larger buffer is not kept
  // A write goes out in slices, so that the Backlog sees the host take a long line.
  static constexpr std::size_t kSlice = std::size_t{1} << 20;
  while (!pieces_.empty() || !queue_.empty()) {
    if (!pieces_.empty()) {
      batch_.swap(pieces_.front());
      pieces_.pop_front();
    } else {
      batch_.swap(queue_);
      heldLines_ = 0;
    }
    const std::string_view text = batch_;
    lock.unlock();
    for (std::size_t at = 0; at < text.size();) {
      const std::string_view slice = text.substr(at, kSlice);
      // Errors are not reported: the host has gone or stopped reading.
      platform::stdio::write_file_gather(output, std::span(&slice, 1), nullptr);
      at += slice.size();
      const std::size_t written = countLines(slice);
      if (backlog) backlog->remove(slice.size());
      if (written > 0) {
        std::lock_guard counting(mutex_);
        unwrittenLines_ -= std::min(written, unwrittenLines_);
      }
    }
    sinceTrim_ += batch_.size();
    batch_.clear();
    if (batch_.capacity() > kMostKept) std::string().swap(batch_);
    if (sinceTrim_ > kMostKept) {
      // What a host that read slowly or a large answer left in the heap goes back.
      sinceTrim_ = 0;
      platform::process::release_free_memory();
    }
    lock.lock();
  }
  writing_ = false;
}

std::size_t TransportWriter::unwrittenLines() {
  std::lock_guard lock(mutex_);
  return unwrittenLines_;
}

std::shared_ptr<Chunk> TransportWriter::pop() {
  std::lock_guard lock(mutex_);
  std::string& front = pieces_.empty() ? queue_ : pieces_.front();
  // An answer's compact JSON holds no line end of its own.
  const std::size_t end = front.find("\r\n");
  if (end == std::string::npos) return nullptr;
  auto chunk = std::make_shared<Chunk>();
  chunk->segments.emplace_back(front, 0, end);
  front.erase(0, end + 2);
  if (front.empty() && !pieces_.empty()) pieces_.pop_front();
  --unwrittenLines_;
  if (backlog) backlog->remove(end + 2);
  return chunk;
}

}  // namespace ozn
