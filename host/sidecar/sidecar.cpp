/*
 * Starts a helper program with piped standard streams and reports its output and its end through
 * an event handler. spawn forks, waits until the exec has succeeded or failed, and leaves the read
 * ends to a detached thread. That thread splits both streams into lines, reaps the process and
 * sends Terminated and then Closed as the last two events. It shares a detail::Process with the
 * returned Child, and the mutex in there keeps killing and reaping apart.
 */
#include "host/sidecar/sidecar.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/posix_io.hpp"
#include "common/text.hpp"

extern char** environ;

namespace perlune::host::sidecar {

namespace detail {
struct Process {
  pid_t pid = -1;
  std::mutex mutex;
  // Stays open until the Child is destroyed; closing it gives the program end of input.
  int stdin_fd = -1;
  bool reaped = false;  // after this the pid may belong to someone else
};
}  // namespace detail

namespace {

// Resetting to -1 makes a second call harmless, which ~Pipe relies on for ends that spawn has
// already closed.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    close_fd(read);
    close_fd(write);
  }
};

Result<void> make_pipe(Pipe& p) {
  int fds[2];
  // The flag is set as the pipe is made, so a program started by another thread at the same moment
  // does not inherit the ends.
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(errno_message(errno));
  p.read = fds[0];
  p.write = fds[1];
  return {};
}

std::vector<std::string> merged_environment(
    const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    const auto eq = entry.find('=');
    const std::string_view name = entry.substr(0, eq);
    bool replaced = false;
    // An inherited entry gives way to an extra one of the same name: PATH=/a with {PATH, /b}
    // leaves only PATH=/b.
    for (const auto& [key, value] : extra) replaced = replaced || key == name;
    if (!replaced) out.emplace_back(entry);
  }
  for (const auto& [key, value] : extra) out.push_back(key + "=" + value);
  return out;
}

// The pointers reach into the strings, so the vector must not change while they are in use. execve
// needs the null at the end.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Runs in the forked child: only async-signal-safe calls until execve.
[[noreturn]] void exec_child(pid_t parent, int in, int out, int err, int status_fd,
                             const char* program, char* const* argv, char* const* envp) {
#ifdef __linux__
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);  // the parent died before the signal was armed
#else
  (void)parent;
#endif
  // The signal mask and ignored signals survive execve, so without this the program would start
  // with the host's settings.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  // Copies made by dup2 do not carry close-on-exec, so they stay open in the new program.
  if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
    int e = errno;
    (void)!::write(status_fd, &e, sizeof e);
    ::_exit(127);
  }
#if defined(__linux__) && defined(SYS_close_range)
  // Descriptors the host opened without close-on-exec must not leak into the
  // sidecar; 4 is CLOSE_RANGE_CLOEXEC.
  ::syscall(SYS_close_range, 3U, ~0U, 4U);
#endif
  ::execve(program, argv, envp);
  // Reached only when execve fails; the errno travels through the status pipe and becomes the
  // error of spawn.
  int e = errno;
  (void)!::write(status_fd, &e, sizeof e);
  ::_exit(127);
}

void deliver_lines(LineSplitter& splitter, std::string_view bytes, Event::Kind kind,
                   const EventHandler& on_event) {
  // Repair works on split lines and not on raw reads, so a character cut in two by a read is whole
  // again first.
  splitter.feed(bytes, [&](std::string line) {
    on_event(Event{kind, repair_utf8(line, Utf8Repair::each_sequence), {}, {}});
  });
}

void finish_lines(LineSplitter& splitter, Event::Kind kind, const EventHandler& on_event) {
  splitter.finish([&](std::string line) {
    on_event(Event{kind, repair_utf8(line, Utf8Repair::each_sequence), {}, {}});
  });
}

void read_until_end(std::shared_ptr<detail::Process> process, int out_fd, int err_fd,
                    const EventHandler& on_event) {
  // If this stays -1, the loop has to wait for the pipes themselves to end.
  int pid_fd = -1;
#if defined(__linux__) && defined(SYS_pidfd_open)
  // Lets the end of the process be seen even when a grandchild keeps the
  // pipes open.
  pid_fd = static_cast<int>(::syscall(SYS_pidfd_open, process->pid, 0));
#endif
  struct Stream {
    int fd;
    Event::Kind kind;
    LineSplitter splitter;
  };
  Stream streams[2] = {{out_fd, Event::Kind::Stdout, {}}, {err_fd, Event::Kind::Stderr, {}}};
  bool exited = false;
  char buffer[65536];
  while (streams[0].fd >= 0 || streams[1].fd >= 0) {
    pollfd fds[3];
    nfds_t count = 0;
    for (auto& s : streams) fds[count++] = pollfd{s.fd, POLLIN, 0};  // fd -1 is skipped by poll
    if (pid_fd >= 0 && !exited) fds[count++] = pollfd{pid_fd, POLLIN, 0};
    // Waits without limit while the process runs; after its exit only what is already in the pipes
    // is collected.
    const int ready = ::poll(fds, count, exited ? 0 : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      on_event(Event{Event::Kind::Error, errno_message(errno), {}, {}});
      break;
    }
    if (ready == 0) break;  // exited and nothing left to read right now
    // Both streams take a slot even when closed, so a third entry is the pidfd.
    if (count == 3 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      exited = true;
      for (auto& s : streams) {
        // A grandchild may still hold the write ends, and a blocking read could then wait for it.
        if (s.fd >= 0) ::fcntl(s.fd, F_SETFL, ::fcntl(s.fd, F_GETFL) | O_NONBLOCK);
      }
    }
    for (int i = 0; i < 2; ++i) {
      Stream& s = streams[i];
      if (s.fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = ::read(s.fd, buffer, sizeof buffer);
      if (n > 0) {
        deliver_lines(s.splitter, std::string_view(buffer, static_cast<size_t>(n)), s.kind,
                      on_event);
      } else if (n == 0) {
        finish_lines(s.splitter, s.kind, on_event);
        close_fd(s.fd);
      } else if (errno != EINTR && errno != EAGAIN) {
        on_event(Event{Event::Kind::Error, errno_message(errno), {}, {}});
        finish_lines(s.splitter, s.kind, on_event);
        close_fd(s.fd);
      }
    }
  }
  for (auto& s : streams) {
    // A stream still open after a break may hold a last line without a line end.
    if (s.fd >= 0) finish_lines(s.splitter, s.kind, on_event);
    close_fd(s.fd);
  }
  close_fd(pid_fd);

  // Wait without reaping, then reap under the lock so kill() never signals a
  // recycled pid.
  siginfo_t info{};
  // No lock is held during this wait, so kill() can still get through and end it. The unreaped
  // process keeps its pid reserved.
  while (::waitid(P_PID, static_cast<id_t>(process->pid), &info, WEXITED | WNOWAIT) != 0 &&
         errno == EINTR) {
  }
  int status = 0;
  pid_t reaped = -1;
  {
    std::lock_guard lock(process->mutex);
    do {
      reaped = ::waitpid(process->pid, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    process->reaped = true;
  }
  Event end{Event::Kind::Terminated, {}, {}, {}};
  if (reaped < 0) {
    on_event(Event{Event::Kind::Error, errno_message(errno), {}, {}});
  } else if (WIFEXITED(status)) {
    // An exit with status 3 sets code to 3, while death by SIGKILL sets signal to 9 and leaves
    // code alone.
    end.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    end.signal = WTERMSIG(status);
  }
  on_event(std::move(end));
  on_event(Event{Event::Kind::Closed, {}, {}, {}});
}

}  // namespace

Child::Child(std::shared_ptr<detail::Process> process) : process_(std::move(process)) {}

// The program is not killed here, and the reading thread goes on with its own reference to the
// Process.
Child::~Child() {
  std::lock_guard lock(process_->mutex);
  close_fd(process_->stdin_fd);
}

pid_t Child::pid() const { return process_->pid; }

Result<void> Child::kill() {
  // Held over both the check and the signal, so the process cannot be reaped in between.
  std::lock_guard lock(process_->mutex);
  if (process_->reaped) return fail("the process has already exited");
  if (::kill(process_->pid, SIGKILL) != 0) return fail(errno_message(errno));
  return {};
}

// A program that cannot be executed is an error here and not an event. The handler runs on the
// reading thread and may be called before spawn returns.
Result<std::unique_ptr<Child>> spawn(const Command& command, EventHandler on_event) {
  Pipe in, out, err, status;
  for (Pipe* p : {&in, &out, &err, &status}) {
    if (auto made = make_pipe(*p); !made) return fail(made.error());
  }
  // Everything that allocates comes before the fork, because the child may not use the heap.
  std::string program = command.program.string();
  std::vector<std::string> arg_strings{program};
  arg_strings.insert(arg_strings.end(), command.args.begin(), command.args.end());
  std::vector<std::string> env_strings = merged_environment(command.env);
  std::vector<char*> argv = pointers(arg_strings);
  std::vector<char*> envp = pointers(env_strings);

  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return fail(errno_message(errno));
  if (pid == 0) {
    exec_child(parent, in.read, out.write, err.write, status.write, program.c_str(), argv.data(),
               envp.data());
  }
  // The parent's copies must go: an open out.write would hide the end of the output, and an open
  // status.write would make the read below wait forever.
  close_fd(in.read);
  close_fd(out.write);
  close_fd(err.write);
  close_fd(status.write);

  // The status pipe closes on a successful exec, or carries the errno.
  int exec_errno = 0;
  ssize_t n;
  do {
    n = ::read(status.read, &exec_errno, sizeof exec_errno);
  } while (n < 0 && errno == EINTR);
  // A count of 0 means the exec succeeded. After a failure the child is reaped here, as no reading
  // thread exists yet.
  if (n > 0) {
    int ignored = 0;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    return fail(program + ": " + errno_message(exec_errno));
  }

  auto process = std::make_shared<detail::Process>();
  process->pid = pid;
  // Taking the descriptors out of the pipes keeps ~Pipe from closing them when spawn returns.
  process->stdin_fd = std::exchange(in.write, -1);
  const int out_fd = std::exchange(out.read, -1);
  const int err_fd = std::exchange(err.read, -1);
  std::thread([process, out_fd, err_fd, on_event = std::move(on_event)] {
    read_until_end(process, out_fd, err_fd, on_event);
  }).detach();
  return std::make_unique<Child>(process);
}

std::filesystem::path beside_executable(const std::filesystem::path& executable_dir,
                                        std::string_view name) {
  return executable_dir / std::string(name);
}

// State carries over between calls: "a\r" followed by "\nb" delivers "a" once and keeps "b"
// pending, with no empty line between.
void LineSplitter::feed(std::string_view bytes, const std::function<void(std::string)>& line) {
  for (char c : bytes) {
    const bool lf_after_cr = after_cr_ && c == '\n';
    after_cr_ = false;
    if (lf_after_cr) continue;  // CRLF is one line end
    if (c == '\n' || c == '\r') {
      after_cr_ = c == '\r';
      line(std::exchange(pending_, {}));
      continue;
    }
    pending_.push_back(c);
    // Output without line ends is passed on in pieces of kMaxLine bytes, which bounds the memory
    // held.
    if (pending_.size() >= kMaxLine) line(std::exchange(pending_, {}));
  }
}

void LineSplitter::finish(const std::function<void(std::string)>& line) {
  after_cr_ = false;
  // Text that ended with a line end leaves nothing pending, so no extra empty line is delivered.
  if (!pending_.empty()) line(std::exchange(pending_, {}));
}

}  // namespace perlune::host::sidecar
