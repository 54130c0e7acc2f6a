#include "server/speech/synthesizer_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "common/posix_io.hpp"
#include "server/speech/synthesis_channel.hpp"

namespace perlune::speech {
namespace {

// Loading the voice takes well under a second; a sentence a few seconds.
// These only catch a helper that hangs.
constexpr auto kStartLimit = std::chrono::seconds(60);
constexpr auto kSentenceLimit = std::chrono::seconds(60);
constexpr auto kExitWait = std::chrono::seconds(2);

// What Festival reads of the environment (its start-up files in HOME, the
// locale); the server's own settings, keys among them, stay with it.
constexpr const char* kPassedOn[] = {"PATH", "HOME", "LANG", "LC_ALL", "LC_CTYPE", "TMPDIR"};

}  // namespace

std::string default_synthesizer_program() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "perlune-synthesizer";
  return (self.parent_path() / "perlune-synthesizer").string();
}

SynthesizerProcess::SynthesizerProcess(std::string program) : program_(std::move(program)) {}

SynthesizerProcess::~SynthesizerProcess() { stop(); }

std::optional<pid_t> SynthesizerProcess::pid() const {
  return pid_ > 0 ? std::optional<pid_t>(pid_) : std::nullopt;
}

Result<void> SynthesizerProcess::start(const std::string& voice) {
  // A helper that has died since its last sentence is started again now,
  // not when the next sentence finds it gone.
  if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == pid_) forget();
  if (pid_ > 0 && voice == voice_) return {};
  stop();
  if (::access(program_.c_str(), X_OK) != 0) {
    return fail("the speech synthesizer " + program_ + " cannot be run: " + errno_message(errno));
  }
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    return fail("the speech synthesizer cannot be started: " + errno_message(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, ends[1], synthesis::kChannelFd);
  // Nothing else of the server's (its listening sockets, its database)
  // reaches the helper.
  posix_spawn_file_actions_addclosefrom_np(&actions, synthesis::kChannelFd + 1);
  std::vector<std::string> args = {program_, voice};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> vars;
  for (const char* name : kPassedOn) {
    if (const char* value = std::getenv(name)) vars.push_back(std::string(name) + "=" + value);
  }
  std::vector<char*> envp;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program_.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  if (rc != 0) {
    ::close(ends[0]);
    return fail("the speech synthesizer cannot be started: " + errno_message(rc));
  }
  pid_ = pid;
  fd_ = ends[0];
  voice_ = voice;
  auto ready = synthesis::read_answer(fd_, kStartLimit);
  if (!ready || !*ready) {
    std::string why = !ready ? ready.error() : ready->error();
    kill_now();
    return fail(why);
  }
  return {};
}

Result<Pcm> SynthesizerProcess::speak(const std::string& sentence) {
  for (int attempt = 0;; ++attempt) {
    if (pid_ <= 0) {
      if (voice_.empty()) return fail("the speech synthesizer has no voice");
      if (auto started = start(voice_); !started) return fail(started.error());
    }
    auto sent = synthesis::send_sentence(fd_, sentence);
    auto answer = sent ? synthesis::read_answer(fd_, kSentenceLimit)
                       : Result<Result<Pcm>>(fail(sent.error()));
    if (answer) return std::move(*answer);
    kill_now();
    if (attempt == 1) return fail("the voice could not speak this text: " + answer.error());
  }
}

void SynthesizerProcess::stop() {
  if (pid_ <= 0) return;
  // The helper ends when its channel closes; one that does not is killed.
  ::shutdown(fd_, SHUT_RDWR);
  auto until = std::chrono::steady_clock::now() + kExitWait;
  while (std::chrono::steady_clock::now() < until) {
    pid_t done = ::waitpid(pid_, nullptr, WNOHANG);
    if (done == pid_ || (done < 0 && errno != EINTR)) {
      forget();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill_now();
}

void SynthesizerProcess::kill_now() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  forget();
}

void SynthesizerProcess::forget() {
  if (fd_ >= 0) ::close(fd_);
  pid_ = -1;
  fd_ = -1;
}

}  // namespace perlune::speech
