#include "common/posix_io.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace perlune {
namespace {

// Reads a pipe to its end on another thread, so a write larger than the
// pipe's buffer has to be taken in several parts.
std::string through_pipe(std::string_view bytes, Result<void>& written) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::string received;
  std::thread reader([&] {
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
      received.append(buf, static_cast<std::size_t>(n));
  });
  written = write_all(fds[1], bytes);
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  return received;
}

TEST(WriteAll, EveryByteArrivesInOrder) {
  for (const std::size_t size : {0u, 1u, 4096u, 1u << 20}) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 % 251);
    Result<void> written;
    EXPECT_EQ(through_pipe(bytes, written), bytes) << size;
    EXPECT_TRUE(written.ok()) << size;
  }
}

TEST(WriteAll, AFailedWriteSaysWhyInTheSystemsWords) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  ::close(fds[1]);
  const auto written = write_all(fds[1], "lost");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), errno_message(EBADF));
  EXPECT_EQ(errno_message(ENOENT), "No such file or directory");
}

TEST(SendAll, APeerThatIsGoneIsAnErrorNotASignal) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  EXPECT_TRUE(send_all(fds[0], "heard").ok());
  char buf[8];
  EXPECT_EQ(::read(fds[1], buf, sizeof buf), 5);
  ::close(fds[1]);
  // Without MSG_NOSIGNAL the default SIGPIPE would end this test process.
  const auto sent = send_all(fds[0], "lost");
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error(), errno_message(EPIPE));
  ::close(fds[0]);
}

}  // namespace
}  // namespace perlune
