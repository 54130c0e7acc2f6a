/*
 * Reads the signing secret from the data folder, or creates it there. A new secret is written in
 * full to a temporary file and then linked to its final name, so secret.key does not appear half
 * written, and link() will not replace an existing one.
 */
#include "server/app/secret.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "server/util/random.hpp"

namespace perlune::server::app {

Result<std::string> load_or_create_secret(const std::filesystem::path& data_dir) {
  const auto path = data_dir / "secret.key";
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
      struct stat st {};
      // Any group or other permission bit is refused: 0640 & 077 leaves 040, while 0600 leaves 0.
      // Testing the open descriptor means the file checked is the file read.
      if (::fstat(fd, &st) != 0 || (st.st_mode & 077) != 0) {
        ::close(fd);
        return fail(path.string() + " must be readable by its owner only (chmod 600)");
      }
      std::string text(256, '\0');
      ssize_t n = ::read(fd, text.data(), text.size());
      ::close(fd);
      if (n < 0) return fail("cannot read " + path.string() + ": " + std::strerror(errno));
      text.resize(static_cast<std::size_t>(n));
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      if (text.size() < 32) return fail(path.string() + " holds too short a secret");
      return text;
    }
    // Only a missing file leads on to creation. A symbolic link at this name fails to open because
    // of O_NOFOLLOW and is reported, not replaced.
    if (errno != ENOENT) return fail("cannot open " + path.string() + ": " + std::strerror(errno));
    const std::string secret = util::random_token(32);
    const auto tmp = data_dir / ".secret.key.tmp";
    ::unlink(tmp.c_str());
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fail("cannot create " + tmp.string() + ": " + std::strerror(errno));
    const std::string line = secret + "\n";
    bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    // Flushed before link(), so that the final name is not given to contents still waiting to
    // reach the disk.
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd);
    // link() fails when another process created the file first; then read theirs.
    if (ok && ::link(tmp.c_str(), path.c_str()) == 0) {
      ::unlink(tmp.c_str());
      return secret;
    }
    ::unlink(tmp.c_str());
    if (!ok) return fail("cannot write " + path.string());
  }
  return fail("cannot create " + path.string());
}

}  // namespace perlune::server::app
