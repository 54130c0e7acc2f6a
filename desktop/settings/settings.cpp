#include "desktop/settings/settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "common/json_strict.hpp"
#include "common/logging.hpp"
#include "common/posix_io.hpp"
#include "common/text.hpp"
#include "desktop/config/build_settings.hpp"

namespace perlune::settings {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Reads an optional string member: absent → default, wrong type → invalid.
bool take_string(const json& doc, const char* name, std::string& out) {
  auto it = doc.find(name);
  if (it == doc.end()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// A settings file that is there but will not be read: said once per read,
// then treated as missing.
Error refused(const fs::path& file, const std::string& why) {
  logging::get("perlune::shell::settings")
      ->warn("ignored the settings file {}: {}", file.string(), why);
  return fail(file.filename().string() + " is ignored: " + why);
}

std::optional<json> read_object(const ConfigDir& dir, const char* name) {
  if (!dir.ok()) return std::nullopt;
  auto text = read_text_file(dir.value() / name);
  if (!text.ok()) return std::nullopt;
  return parse_strict_object(text.value());
}

Result<void> ensure_dir(const ConfigDir& dir) {
  if (!dir.ok()) return fail(dir.error());
  std::error_code ec;
  fs::create_directories(dir.value(), ec);
  if (ec) return fail(ec.message());
  return {};
}

// Writes `text` to a new file beside `name` and renames it over the name: a
// reader sees the old text or the new, never a part, and whatever sits at
// the name (a planted symbolic link, a FIFO) is replaced, never followed or
// opened. The new file gets `mode` less the file-creation mask, or exactly
// `mode` when `exact`.
Result<void> replace_file(const fs::path& dir, const char* name, const std::string& text,
                          mode_t mode, bool exact) {
  static std::atomic<unsigned> counter{0};
  fs::path temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temp = dir / ("." + std::string(name) + "." + std::to_string(::getpid()) + "." +
                  std::to_string(counter++) + ".tmp");
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && (errno != EEXIST || attempt >= 100)) return fail(errno_message(errno));
  }
  auto give_up = [&](int err) -> Result<void> {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(errno_message(err));
  };
  if (exact && ::fchmod(fd, mode) != 0) return give_up(errno);
  if (auto written = write_all(fd, text); !written) {
    ::close(fd);
    ::unlink(temp.c_str());
    return written;
  }
  if (::fsync(fd) != 0) return give_up(errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return fail(errno_message(err));
  }
  if (::rename(temp.c_str(), (dir / name).c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return fail(errno_message(err));
  }
  return {};
}

}  // namespace

Result<std::string> read_text_file(const fs::path& file) {
  // Not blocking, not through a link, and only a regular file of a settings
  // file's size: a FIFO, device, folder or huge file in place of a settings
  // file must not hold up the window or fill the memory.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
  if (fd < 0) {
    const int err = errno;
    if (err == ELOOP) return refused(file, "it is a symbolic link");
    return fail(errno_message(err));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(errno_message(errno));
  if (!S_ISREG(st.st_mode)) return refused(file, "it is not a regular file");
  if (st.st_size > static_cast<off_t>(kMaxFileSize))
    return refused(file, "it is larger than " + std::to_string(kMaxFileSize) + " bytes");
  std::string text;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno_message(errno));
    if (n == 0) return text;
    text.append(buf, static_cast<size_t>(n));
    // The file may grow while it is read.
    if (text.size() > kMaxFileSize)
      return refused(file, "it is larger than " + std::to_string(kMaxFileSize) + " bytes");
  }
}

Result<void> write_text_file(const ConfigDir& dir, const char* name, const std::string& text) {
  if (auto made = ensure_dir(dir); !made) return made;
  return replace_file(dir.value(), name, text, 0666, false);
}

ApiConfig read_api_config(const ConfigDir& dir) {
  ApiConfig config;
  if (auto doc = read_object(dir, kConfigFile)) {
    ApiConfig from_file;
    if (take_string(*doc, "base_url", from_file.base_url) &&
        take_string(*doc, "api_key", from_file.api_key)) {
      config = from_file;
    }
  }
  if (const char* env = std::getenv("BACKEND_URL"); env != nullptr && *env != '\0') {
    config.base_url = env;
  }
  if (config.base_url.empty()) config.base_url = build::kProductionApiOrigin;
  if (config.api_key.empty()) {
    if (const char* key = std::getenv("API_KEY")) config.api_key = key;
  }
  return config;
}

WatcherCreds read_watcher_creds(const ConfigDir& dir) {
  WatcherCreds creds;
  if (auto doc = read_object(dir, kCredsFile)) {
    std::string token;
    if (take_string(*doc, "refresh_token", token)) creds.refresh_token = token;
  }
  return creds;
}

namespace {

// True only for a file holding the member as true; anything else is off.
bool read_flag(const ConfigDir& dir, const char* file, const char* member) {
  auto doc = read_object(dir, file);
  if (!doc) return false;
  auto it = doc->find(member);
  return it != doc->end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

bool read_monitoring_enabled(const ConfigDir& dir) {
  return read_flag(dir, kMonitoringFile, "enabled");
}

bool read_watcher_exclude_unknown(const ConfigDir& dir) {
  return read_flag(dir, kWatcherPrivacyFile, "exclude_unknown");
}

Result<void> write_watcher_exclude_unknown(const ConfigDir& dir, bool exclude) {
  return write_text_file(dir, kWatcherPrivacyFile, json{{"exclude_unknown", exclude}}.dump());
}

Result<void> write_monitoring_enabled(const ConfigDir& dir, bool enabled) {
  return write_text_file(dir, kMonitoringFile, json{{"enabled", enabled}}.dump());
}

Result<void> check_refresh_token(const std::string& token) {
  if (token.size() > kMaxRefreshTokenBytes)
    return fail("the refresh token is longer than " + std::to_string(kMaxRefreshTokenBytes) +
                " bytes");
  if (token.find('\0') != std::string::npos) return fail("the refresh token holds a NUL character");
  if (!is_valid_utf8(token)) return fail("the refresh token is not valid UTF-8");
  return {};
}

Result<void> write_watcher_refresh_token(const ConfigDir& dir, const std::string& token) {
  if (auto ok = check_refresh_token(token); !ok) return ok;
  if (auto made = ensure_dir(dir); !made) return made;
  // Owner only, whatever the file-creation mask.
  return replace_file(dir.value(), kCredsFile, json{{"refresh_token", token}}.dump(), 0600, true);
}

Result<void> remove_watcher_refresh_token(const ConfigDir& dir) {
  if (!dir.ok()) return fail(dir.error());
  const fs::path file = dir.value() / kCredsFile;
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return {};
  if (::unlink(file.c_str()) != 0) return fail(errno_message(errno));
  return {};
}

}  // namespace perlune::settings
