#include "shell/commands/save_export.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/posix_io.hpp"

namespace perlune::commands {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSuffix = ".json";

bool allowed_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

bool ends_with_suffix(std::string_view name) {
  return name.size() >= kSuffix.size() && name.substr(name.size() - kSuffix.size()) == kSuffix;
}

}  // namespace

bool valid_export_name(std::string_view name) {
  if (name.size() < 5 || name.size() > 100) return false;
  if (!ends_with_suffix(name) || name.front() == '.') return false;
  for (char c : name) {
    if (!allowed_char(c)) return false;
  }
  return true;
}

std::string export_stem(std::string_view name) {
  while (ends_with_suffix(name)) name.remove_suffix(kSuffix.size());
  return std::string(name);
}

Result<std::string> save_export(const Result<fs::path>& downloads,
                                const Result<fs::path>& documents, const std::string& file_name,
                                const std::string& contents) {
  fs::path folder;
  if (downloads.ok()) {
    folder = downloads.value();
  } else if (documents.ok()) {
    folder = documents.value();
  } else {
    return fail(documents.error());
  }
  if (!valid_export_name(file_name)) return fail("invalid file name");

  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(ec.message());

  const std::string stem = export_stem(file_name);
  fs::path target = folder / file_name;
  // O_EXCL: an existing file (or a symbolic link planted in its place) is
  // never opened, so nothing is overwritten or appended to. The export holds
  // the user's whole account, so only its owner may read it.
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
  constexpr mode_t kMode = 0600;
  int fd = ::open(target.c_str(), kFlags, kMode);
  for (int n = 1; fd < 0 && errno == EEXIST && n <= kMaxExportNumber; ++n) {
    target = folder / (stem + " (" + std::to_string(n) + ").json");
    fd = ::open(target.c_str(), kFlags, kMode);
  }
  if (fd < 0) {
    if (errno == EEXIST) return fail("too many exports with this name in the Downloads folder");
    return fail(errno_message(errno));
  }

  auto written = write_all(fd, contents);
  const int closed = ::close(fd);
  if (written.ok() && closed != 0) written = fail(errno_message(errno));
  if (!written) {
    ::unlink(target.c_str());  // a failed removal changes nothing for the caller
    return fail(written.error());
  }
  return target.string();
}

}  // namespace perlune::commands
