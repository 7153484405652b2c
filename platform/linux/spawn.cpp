// Program lookup on PATH and detached starts through posix_spawn.
//
// A detached start forks one short-lived intermediate process, which spawns the
// program and exits at once, so the program is reparented away from us and never
// becomes our zombie. Everything the intermediate process uses (the argument and
// environment vectors, the spawn attributes and file actions) is made before the
// fork; in it only posix_spawn, write and _exit run. A close-on-exec pipe carries the
// spawn's outcome back: its error number, or the program's process id.

#include "platform/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error.h"

// POSIX leaves the declaration of this variable to the program that uses it.
extern char** environ;

namespace platform::spawn {
namespace {

// Folders can carry the execute bit as well, so the file type is tested besides the access right.
// stat follows links, so a link to a program counts.
bool is_program(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool is_folder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// confstr counts the closing NUL in its size: for "/bin:/usr/bin" it returns 14, and the text is
// cut back to 13 characters.
std::string default_path() {
  std::size_t size = ::confstr(_CS_PATH, nullptr, 0);
  if (size == 0) return "/bin:/usr/bin";
  std::string path(size, '\0');
  ::confstr(_CS_PATH, path.data(), size);
  path.resize(size - 1);
  return path;
}

bool holds_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

// These texts are handed on as C strings, which end at the first NUL: an argument of "a", NUL, "b"
// would arrive as "a". start_detached refuses such a command.
bool holds_nul(const Command& command) {
  if (holds_nul(command.program) || holds_nul(command.working_folder)) return true;
  for (const auto& argument : command.argv)
    if (holds_nul(argument)) return true;
  for (const auto& entry : command.environment)
    if (holds_nul(entry)) return true;
  return false;
}

// Builds the null-terminated array that posix_spawn expects. The pointers lead into the given
// strings, which must stay alive and unchanged as long as the array is used.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  result.reserve(texts.size() + 1);
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// The spawn attributes and file actions of a detached program, released on every path.
class DetachedSetup {
 public:
  // error_ keeps the first failure and the later steps are then skipped; these calls return their
  // error number instead of setting errno. The caller must check error() before using the setup.
  explicit DetachedSetup(const std::string& working_folder) {
    ::posix_spawnattr_init(&attributes_);
    ::posix_spawn_file_actions_init(&actions_);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // Blocked and ignored signals would otherwise pass on to the new program, so it starts with an
    // empty mask and default handling.
    error_ = ::posix_spawnattr_setsigmask(&attributes_, &none);
    if (error_ == 0) error_ = ::posix_spawnattr_setsigdefault(&attributes_, &all);
    // The mask and the default set take effect only with their flags. SETSID puts the program into
    // a session of its own, away from our terminal.
    if (error_ == 0)
      error_ =
          ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // File actions run in the order they are added: descriptor 0 must be open on /dev/null before
    // it is copied to 1 and 2, and the rest, from 3 up, is closed afterwards.
    if (error_ == 0) error_ = ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDWR, 0);
    if (error_ == 0) error_ = ::posix_spawn_file_actions_adddup2(&actions_, 0, 1);
    if (error_ == 0) error_ = ::posix_spawn_file_actions_adddup2(&actions_, 0, 2);
    if (error_ == 0) error_ = ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    if (error_ == 0 && !working_folder.empty())
      error_ = ::posix_spawn_file_actions_addchdir_np(&actions_, working_folder.c_str());
  }
  ~DetachedSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attributes_);
  }
  // A copy would destroy the same attributes and actions a second time.
  DetachedSetup(const DetachedSetup&) = delete;
  DetachedSetup& operator=(const DetachedSetup&) = delete;

  int error() const { return error_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attributes_;
  posix_spawn_file_actions_t actions_;
  int error_ = 0;
};

// What the intermediate process reports.
struct SpawnReport {
  int error = 0;
  pid_t pid = 0;
};

// In the intermediate process.
[[noreturn]] void spawn_and_exit(const char* program, const DetachedSetup& setup, char* const* argv, char* const* envp,
                                 int report) noexcept {
  // _exit skips the exit handlers and the flushing of stdio buffers, which this process only holds
  // as copies of its parent's.
  SpawnReport outcome;
  outcome.error = ::posix_spawn(&outcome.pid, program, setup.actions(), setup.attributes(), argv, envp);
  ssize_t ignored = ::write(report, &outcome, sizeof outcome);
  (void)ignored;
  ::_exit(outcome.error == 0 ? 0 : 127);
}

bool fail(DWORD code) {
  set_last_error(code);
  return false;
}

}  // namespace

std::vector<std::string> environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

// Empty and relative entries are dropped: "/usr/bin::bin:/opt/x" gives "/usr/bin" and "/opt/x". No
// value means the system's default path, while an empty value gives no folders.
std::vector<std::string> program_folders(std::optional<std::string_view> path_value) {
  std::string list = path_value ? std::string(*path_value) : default_path();
  std::vector<std::string> result;
  for (std::size_t begin = 0; begin <= list.size();) {
    std::size_t end = list.find(':', begin);
    if (end == std::string::npos) end = list.size();
    std::string folder = list.substr(begin, end - begin);
    if (!folder.empty() && folder.front() == '/') result.push_back(std::move(folder));
    begin = end + 1;
  }
  return result;
}

// Takes bare names only; one with a slash is reported as not found without a lookup. The first
// folder that has the program wins.
std::optional<std::string> find_program(std::string_view name, std::optional<std::string_view> path_value) {
  if (!name.empty() && name.find('/') == std::string_view::npos) {
    for (const auto& folder : program_folders(path_value)) {
      std::string path = folder;
      if (path.back() != '/') path += '/';
      path += name;
      if (is_program(path)) return path;
    }
  }
  set_last_error(ERROR_FILE_NOT_FOUND);
  return std::nullopt;
}

// True for a folder and for a regular file that we may not execute; false when nothing is there. A
// relative path is looked up in the working folder, if one is given.
bool is_document(const std::string& path, const std::string& working_folder) {
  std::string file = path;
  if (!path.empty() && path.front() != '/' && !working_folder.empty()) file = working_folder + "/" + path;
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) != 0);
}

// True means that posix_spawn succeeded in the intermediate process. Otherwise the last error is
// set and *started is left untouched.
bool start_detached(const Command& command, int* started) {
  if (holds_nul(command)) return fail(ERROR_INVALID_PARAMETER);
  if (!command.working_folder.empty() && !is_folder(command.working_folder)) return fail(ERROR_DIRECTORY);

  DetachedSetup setup(command.working_folder);
  if (setup.error() != 0) {
    set_last_error_from_errno(setup.error());
    return false;
  }
  // pointers() needs strings it can point into for writing, hence the copies. An empty argv
  // becomes the program's path alone; an empty environment stays empty and is not replaced by
  // ours.
  std::vector<std::string> arguments = command.argv.empty() ? std::vector<std::string>{command.program} : command.argv;
  std::vector<std::string> environment = command.environment;
  std::vector<char*> argv = pointers(arguments), envp = pointers(environment);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    set_last_error_from_errno(errno);
    return false;
  }
  pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    spawn_and_exit(command.program.c_str(), setup, argv.data(), envp.data(), report[1]);
  }
  // Saved at once, because close may change errno. Our write end must be closed before the read
  // below, or the read would not see the end of the pipe if the child died without reporting.
  int fork_error = errno;
  ::close(report[1]);
  if (child < 0) {
    ::close(report[0]);
    set_last_error_from_errno(fork_error);
    return false;
  }

  // Waiting before reading cannot block the child: its report is a few bytes and fits into the
  // pipe's buffer.
  int status = 0;
  pid_t waited;
  do waited = ::waitpid(child, &status, 0);
  while (waited < 0 && errno == EINTR);
  // ECHILD: children are reaped for us (SIGCHLD ignored); the pipe still tells.
  bool child_ok = waited < 0 ? errno == ECHILD : WIFEXITED(status) && WEXITSTATUS(status) == 0;

  SpawnReport outcome;
  ssize_t n;
  do n = ::read(report[0], &outcome, sizeof outcome);
  while (n < 0 && errno == EINTR);
  ::close(report[0]);
  // Nothing or too little arrives when the intermediate process ended before it could write its
  // report.
  if (n != static_cast<ssize_t>(sizeof outcome)) return fail(ERROR_GEN_FAILURE);
  if (outcome.error != 0) {
    set_last_error_from_errno(outcome.error);
    return false;
  }
  // Tested after the reported error, so that the spawn's own error number takes precedence over
  // this general one.
  if (!child_ok) return fail(ERROR_GEN_FAILURE);
  if (started != nullptr) *started = outcome.pid;
  return true;
}

}  // namespace platform::spawn
