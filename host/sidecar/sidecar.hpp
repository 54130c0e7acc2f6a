#pragma once
// Launches a sidecar program with piped standard streams and reports what it
// prints, line by line, and how it ended. Portable POSIX; no GUI toolkit.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace perlune::host::sidecar {

struct Event {
  enum class Kind {
    Stdout,      // one line of standard output (no line end)
    Stderr,      // one line of standard error
    Error,       // the launcher could not read the process (text in `line`)
    Terminated,  // the process ended; `code` and `signal` as known
    Closed,      // no more events will follow
  };
  Kind kind = Kind::Closed;
  std::string line;
  std::optional<int> code;
  std::optional<int> signal;
};

// Called on the launcher's own reader thread, in order; Closed comes last.
using EventHandler = std::function<void(Event)>;

struct Command {
  std::filesystem::path program;
  std::vector<std::string> args;
  // Added to (and replacing entries of) this process's own environment.
  std::vector<std::pair<std::string, std::string>> env;
};

namespace detail {
struct Process;
}

// A running sidecar. Dropping it closes the child's standard input; it does
// not kill the child.
class Child {
 public:
  explicit Child(std::shared_ptr<detail::Process> process);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const;
  // SIGKILL; fails once the process has been reaped.
  Result<void> kill();

 private:
  std::shared_ptr<detail::Process> process_;
};

// Starts the program. The child is killed when the thread that spawned it
// ends (Linux parent-death signal), so call this from a long-lived thread.
Result<std::unique_ptr<Child>> spawn(const Command& command, EventHandler on_event);

// The sidecar called `name` in the folder of the running executable.
std::filesystem::path beside_executable(const std::filesystem::path& executable_dir,
                                        std::string_view name);

// Splits a byte stream into lines ending at LF, CR or CRLF. Lines longer than
// the limit are cut into pieces so a runaway writer cannot exhaust memory.
class LineSplitter {
 public:
  static constexpr size_t kMaxLine = 64 * 1024;
  // Feeds bytes; calls `line` for every complete line.
  void feed(std::string_view bytes, const std::function<void(std::string)>& line);
  // End of stream: delivers an unterminated last line, if any.
  void finish(const std::function<void(std::string)>& line);

 private:
  std::string pending_;
  bool after_cr_ = false;
};

}  // namespace perlune::host::sidecar
