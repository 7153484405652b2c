// Resource tables: in the running image through the linker's section bounds, and
// in executable files on disk through their ELF section headers.

#include "platform/resources.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/error.h"

extern "C" {
// Defined by the linker when the executable has the section; null otherwise.
extern const std::uint8_t __start_quillet_rsrc[] __attribute__((weak));
extern const std::uint8_t __stop_quillet_rsrc[] __attribute__((weak));
}

namespace platform::resources {
namespace {

// Copies the bytes because a table may start at an address that is not aligned for a 32-bit read.
// The byte order is that of the machine, as in make_table.
std::uint32_t u32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

class File {
 public:
  explicit File(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  // True only when all of the bytes were read: pread may return fewer than asked, so the loop goes
  // on behind them, and the end of the file counts as failure.
  bool read_at(std::uint64_t offset, void* out, std::size_t size) const {
    auto* p = static_cast<char*>(out);
    while (size > 0) {
      ssize_t n = ::pread(fd_, p, size, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      p += n;
      offset += static_cast<std::uint64_t>(n);
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }
  // A failed fstat gives 0, which makes the bounds checks in read_table_from_file refuse the file.
  std::uint64_t size() const {
    struct stat st;
    return ::fstat(fd_, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  }

 private:
  int fd_;
};

}  // namespace

// A table has a 16-byte header (magic, count at 8) and then 16-byte entries: name offset, id, data
// offset, data size. Offsets count from the start of the table. The result points into the
// caller's table and lives no longer than it does; among duplicates the first one wins.
std::optional<std::span<const std::uint8_t>> find_in_table(std::span<const std::uint8_t> table, std::string_view type,
                                                           std::uint32_t id) noexcept {
  if (table.size() < 16 || std::memcmp(table.data(), kMagic, sizeof kMagic) != 0) return std::nullopt;
  std::uint64_t count = u32(table.data() + 8);
  // Dividing the room instead of multiplying the count keeps the check free of overflow. A table
  // of 48 bytes has room for (48 - 16) / 16 = 2 entries.
  if (count > (table.size() - 16) / 16) return std::nullopt;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint8_t* entry = table.data() + 16 + i * 16;
    std::uint32_t name_offset = u32(entry), entry_id = u32(entry + 4), offset = u32(entry + 8), size = u32(entry + 12);
    if (entry_id != id || name_offset >= table.size()) continue;
    const char* name = reinterpret_cast<const char*>(table.data() + name_offset);
    std::size_t room = table.size() - name_offset;
    std::size_t length = strnlen(name, room);
    // A length equal to the room means that no NUL was found before the end of the table, so the
    // name is not usable.
    if (length == room || std::string_view(name, length) != type) continue;
    // The offset is checked first so that the subtraction cannot wrap. In a table of 64 bytes,
    // offset 48 allows a size of up to 16. A matching entry with bad bounds ends the search.
    if (offset > table.size() || size > table.size() - offset) return std::nullopt;
    return table.subspan(offset, size);
  }
  return std::nullopt;
}

std::optional<std::span<const std::uint8_t>> find(std::string_view type, std::uint32_t id) noexcept {
  if (__start_quillet_rsrc == nullptr || __stop_quillet_rsrc == nullptr) return std::nullopt;
  std::span<const std::uint8_t> table(__start_quillet_rsrc,
                                      static_cast<std::size_t>(__stop_quillet_rsrc - __start_quillet_rsrc));
  return find_in_table(table, type, id);
}

std::optional<std::vector<std::uint8_t>> read_table_from_file(const std::string& path) {
  File file(path);
  if (!file.ok()) {
    set_last_error_from_errno(errno);
    return std::nullopt;
  }
  const std::uint64_t file_size = file.size();
  Elf64_Ehdr header;
  // The read comes first, as the other tests look at what it filled in. A file without section
  // headers fails too, because no index is below a count of 0. The offset is tested before it is
  // subtracted from the file size.
  if (!file.read_at(0, &header, sizeof header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr) ||
      header.e_shstrndx >= header.e_shnum || header.e_shoff > file_size ||
      static_cast<std::uint64_t>(header.e_shnum) * sizeof(Elf64_Shdr) > file_size - header.e_shoff) {
    set_last_error(ERROR_INVALID_DATA);
    return std::nullopt;
  }
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  if (!file.read_at(header.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr))) {
    set_last_error(ERROR_READ_FAULT);
    return std::nullopt;
  }
  const Elf64_Shdr& names = sections[header.e_shstrndx];
  // The limit of 16 MiB bounds the allocation below, whatever size the file claims for its section
  // names.
  if (names.sh_offset > file_size || names.sh_size > file_size - names.sh_offset || names.sh_size > (1u << 24)) {
    set_last_error(ERROR_INVALID_DATA);
    return std::nullopt;
  }
  // The extra zero byte ends the last name even if the file does not, so strcmp stays inside the
  // buffer.
  std::vector<char> strings(names.sh_size + 1, '\0');
  if (!file.read_at(names.sh_offset, strings.data(), names.sh_size)) {
    set_last_error(ERROR_READ_FAULT);
    return std::nullopt;
  }
  for (const Elf64_Shdr& section : sections) {
    if (section.sh_name >= names.sh_size || std::strcmp(strings.data() + section.sh_name, kSectionName) != 0) continue;
    // A NOBITS section takes up no bytes in the file, so there is nothing to read at its offset.
    if (section.sh_type == SHT_NOBITS || section.sh_offset > file_size ||
        section.sh_size > file_size - section.sh_offset) {
      set_last_error(ERROR_INVALID_DATA);
      return std::nullopt;
    }
    std::vector<std::uint8_t> table(section.sh_size);
    if (!file.read_at(section.sh_offset, table.data(), table.size())) {
      set_last_error(ERROR_READ_FAULT);
      return std::nullopt;
    }
    return table;
  }
  set_last_error(ERROR_NOT_FOUND);
  return std::nullopt;
}

// Writes the layout that find_in_table reads. One entry of type "icon" with 5 data bytes: the name
// goes to 16 + 16 = 32, ends with its NUL at 37 and is padded to 40; the data goes to 40 with size
// 5, and padding brings the table to 48 bytes.
std::vector<std::uint8_t> make_table(const std::vector<Entry>& entries) {
  std::vector<std::uint8_t> out(kMagic, kMagic + sizeof kMagic);
  // Asks for out.data() at each call, since the appends in the loop may move the buffer.
  auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(out.data() + at, &v, 4); };
  out.resize(16 + entries.size() * 16);
  put32(8, static_cast<std::uint32_t>(entries.size()));
  put32(12, 0);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    std::size_t at = 16 + i * 16;
    put32(at, static_cast<std::uint32_t>(out.size()));
    out.insert(out.end(), e.type.begin(), e.type.end());
    out.push_back(0);
    while (out.size() % 8) out.push_back(0);
    put32(at + 4, e.id);
    put32(at + 8, static_cast<std::uint32_t>(out.size()));
    put32(at + 12, static_cast<std::uint32_t>(e.data.size()));
    out.insert(out.end(), e.data.begin(), e.data.end());
    while (out.size() % 8) out.push_back(0);
  }
  return out;
}

}  // namespace platform::resources
