#include "common/posix_io.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace perlune {

std::string errno_message(int err) {
  return std::error_code(err, std::generic_category()).message();
}

Result<void> write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_message(errno));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace perlune
