/*
 * Finds the configuration, download and document folders, and the place of the running program.
 * The xdg functions take the environment as a function, and the Paths methods pass them the real
 * one. A user folder comes from its variable, then from user-dirs.dirs, then from a fixed name
 * under HOME. The folders are neither created nor checked for existence here.
 */
#include "host/paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "host/app.hpp"
#include "host/platform/executable.hpp"

namespace perlune::host {
namespace xdg {

namespace fs = std::filesystem;

Env process_env() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
  };
}

namespace {

Result<fs::path> home(const Env& env) {
  auto value = env("HOME");
  if (!value) return fail("the home folder is not known (HOME is not set)");
  fs::path p(*value);
  // A relative home would make the folders built on it depend on the current directory.
  if (!p.is_absolute()) return fail("the home folder is not an absolute path: " + *value);
  return p;
}

// Unquotes a user-dirs value; nullopt when it is not a quoted string.
std::optional<std::string> unquote(std::string_view v) {
  if (v.size() < 2 || v.front() != '"' || v.back() != '"') return std::nullopt;
  v = v.substr(1, v.size() - 2);
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    // A backslash makes the next character literal, so My\"Files becomes My"Files. An unescaped
    // quote inside the value makes the whole value invalid.
    if (v[i] == '\\' && i + 1 < v.size()) {
      out += v[++i];
    } else if (v[i] == '"') {
      return std::nullopt;
    } else {
      out += v[i];
    }
  }
  return out;
}

// The user-dirs file as text, if it is a regular file of a sensible size.
// Opened without blocking: a FIFO or device there must not hold up the
// caller (the export runs on the main thread).
std::optional<std::string> read_user_dirs_file(const fs::path& file) {
  constexpr size_t kMaxSize = 64 * 1024;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> text;
  struct stat st {};
  // The size test refuses a large file before any reading; the loop tests again because the file
  // can grow in between.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= static_cast<off_t>(kMaxSize)) {
    text.emplace();
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      // The check runs before the append, so the text stays within 65536 bytes, and a failed read
      // discards what was gathered instead of returning half a file.
      if (n < 0 || text->size() + static_cast<size_t>(n) > kMaxSize) {
        text.reset();
        break;
      }
      if (n == 0) break;
      text->append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return text;
}

}  // namespace

Result<fs::path> config_home(const Env& env) {
  if (auto value = env("XDG_CONFIG_HOME")) {
    fs::path p(*value);
    // Relative values are invalid by the XDG rules and are ignored.
    if (p.is_absolute()) return p;
  }
  auto h = home(env);
  if (!h) return fail(h.error());
  return *h / ".config";
}

std::optional<fs::path> parse_user_dir(std::string_view text, std::string_view key,
                                       const fs::path& home_dir) {
  std::optional<fs::path> found;
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    std::string_view l = line;
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    while (!l.empty() && (l.back() == ' ' || l.back() == '\t' || l.back() == '\r'))
      l.remove_suffix(1);
    if (l.empty() || l.front() == '#') continue;
    auto eq = l.find('=');
    // The whole name before '=' must match, so XDG_DOWNLOAD_DIRX is not taken for
    // XDG_DOWNLOAD_DIR.
    if (eq == std::string_view::npos || l.substr(0, eq) != key) continue;
    auto value = unquote(l.substr(eq + 1));
    if (!value) continue;
    std::string_view v = *value;
    // The slash is part of the test so that "$HOMEX/a" does not count as the home folder.
    if (v == "$HOME" || v.rfind("$HOME/", 0) == 0) {
      // The slashes after $HOME have to go as well, since joining with an absolute path would
      // discard home_dir. "$HOME/Docs" is cut to "Docs" and then joined.
      v.remove_prefix(5);
      while (!v.empty() && v.front() == '/') v.remove_prefix(1);
      found = v.empty() ? home_dir : home_dir / fs::path(v);
    } else if (!v.empty() && v.front() == '/') {
      found = fs::path(v);
    }
    // The last valid assignment wins, as when the file is sourced by a shell.
  }
  return found;
}

Result<fs::path> user_dir(const Env& env, const char* key, const char* fallback_name) {
  if (auto value = env(key)) {
    fs::path p(*value);
    if (p.is_absolute()) return p;
  }
  // From here on HOME is required, even if the file turns out to name an absolute folder.
  auto h = home(env);
  if (!h) return fail(h.error());
  auto cfg = config_home(env);
  if (cfg) {
    if (auto text = read_user_dirs_file(*cfg / "user-dirs.dirs")) {
      if (auto p = parse_user_dir(*text, key, *h)) return *p;
    }
  }
  return *h / fallback_name;
}

}  // namespace xdg

Result<std::filesystem::path> Paths::app_config_dir() const {
  // An empty identifier would give the configuration folder shared by all programs.
  if (bundle_id.empty()) return fail("the application has no bundle identifier");
  auto base = xdg::config_home(xdg::process_env());
  if (!base) return fail(base.error());
  return *base / bundle_id;
}

Result<std::filesystem::path> Paths::download_dir() const {
  return xdg::user_dir(xdg::process_env(), "XDG_DOWNLOAD_DIR", "Downloads");
}

Result<std::filesystem::path> Paths::document_dir() const {
  return xdg::user_dir(xdg::process_env(), "XDG_DOCUMENTS_DIR", "Documents");
}

namespace {
// Read once at load, before anything can swap the installed folder.
const std::filesystem::path g_executable = platform::running_executable();
}  // namespace

std::filesystem::path Paths::executable() const { return g_executable; }

std::filesystem::path Paths::executable_dir() const {
  if (!g_executable.empty()) return g_executable.parent_path();
  // With an error code, current_path returns an empty path on failure instead of throwing.
  std::error_code ec;
  return std::filesystem::current_path(ec);
}

}  // namespace perlune::host
