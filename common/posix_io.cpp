/*
 * Writes whole buffers to descriptors and sockets through one shared loop, which differs only in
 * the system call passed in. Errors come back as message text.
 */
#include "common/posix_io.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace perlune {

std::string errno_message(int err) {
  return std::error_code(err, std::generic_category()).message();
}

namespace {

// Calls `put(data, size)` until every byte is taken.
template <typename Put>
Result<void> put_all(std::string_view bytes, Put put) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  // Empty input makes no call at all and succeeds.
  while (left > 0) {
    const ssize_t n = put(p, left);
    if (n < 0) {
      // An interrupted call took nothing, so the same remainder is tried again.
      if (errno == EINTR) continue;
      return fail(errno_message(errno));
    }
    // If 4 of 10 bytes were taken, the next call gets the other 6.
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

Result<void> write_all(int fd, std::string_view bytes) {
  return put_all(bytes, [fd](const char* p, std::size_t n) { return ::write(fd, p, n); });
}

Result<void> send_all(int fd, std::string_view bytes) {
  return put_all(bytes,
                 [fd](const char* p, std::size_t n) { return ::send(fd, p, n, MSG_NOSIGNAL); });
}

}  // namespace perlune
