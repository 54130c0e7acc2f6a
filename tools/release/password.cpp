/*
 * Takes the password from the environment when it is set there, and otherwise opens the
 * controlling terminal directly, so prompts stay out of standard output and redirected input is
 * not read as a password. An empty password is refused from either source.
 */
#include "tools/release/password.hpp"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace perlune::release {
namespace {

class Tty {
 public:
  Tty() : fd_(open("/dev/tty", O_RDWR | O_CLOEXEC)) {}
  ~Tty() {
    if (fd_ >= 0) close(fd_);
  }
  Tty(const Tty&) = delete;
  Tty& operator=(const Tty&) = delete;

  bool ok() const { return fd_ >= 0; }

  Result<std::string> ask(const std::string& prompt) {
    (void)!write(fd_, prompt.data(), prompt.size());
    termios saved{};
    const bool is_term = tcgetattr(fd_, &saved) == 0;
    if (is_term) {
      termios quiet = saved;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      // TCSAFLUSH also drops anything typed before the prompt, while it was still echoed.
      tcsetattr(fd_, TCSAFLUSH, &quiet);
    }
    std::string line;
    char c = 0;
    ssize_t n = 0;
    while ((n = read(fd_, &c, 1)) == 1 && c != '\n') line += c;
    // Kept before the terminal is restored, since the calls below may change errno.
    const int err = errno;
    if (is_term) tcsetattr(fd_, TCSAFLUSH, &saved);
    (void)!write(fd_, "\n", 1);
    // End of input gives n == 0 and is no error: what was typed so far is the answer.
    if (n < 0) return fail(std::string("reading the password: ") + std::strerror(err));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }

 private:
  int fd_;
};

}  // namespace

Result<std::string> read_password(const std::string& prompt, bool confirm) {
  if (const char* env = std::getenv("PERLUNE_RELEASE_PASSWORD")) {
    if (*env == '\0') return fail("PERLUNE_RELEASE_PASSWORD is set but empty");
    return std::string(env);
  }
  Tty tty;
  if (!tty.ok()) return fail("no terminal to ask for the password; set PERLUNE_RELEASE_PASSWORD");
  auto first = tty.ask(prompt);
  if (!first) return first;
  if (first->empty()) return fail("an empty password is not accepted");
  if (confirm) {
    auto second = tty.ask("Password (again): ");
    if (!second) return second;
    if (*second != *first) return fail("the passwords do not match");
  }
  return first;
}

}  // namespace perlune::release
