/*
 * Holds a file descriptor, a running byte count and an optional read-only mapping, and keeps the
 * three in step. Bytes go in through append(), which drops any mapping, and come out through
 * view(), which maps the file on demand and reuses that mapping until the next append.
 */
#include "host/updater/archive_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "common/posix_io.hpp"

namespace perlune::updater {

Result<ArchiveFile> ArchiveFile::create(const std::filesystem::path& dir) {
  std::string name = (dir / "perlune-update-XXXXXX").string();
  // mkostemp writes the chosen name over the X's, so it needs the string's own buffer. O_CLOEXEC
  // keeps the descriptor out of programs this process starts.
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0)
    return fail("cannot make a file for the download in " + dir.string() + ": " +
                errno_message(errno));
  // Nobody else is to open it, and nothing is left behind however we end.
  ::unlink(name.c_str());
  return ArchiveFile(fd);
}

// The source is left with fd -1 and no mapping, so its destructor has nothing to release.
ArchiveFile::ArchiveFile(ArchiveFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      size_(std::exchange(other.size_, 0)),
      map_(std::exchange(other.map_, nullptr)),
      mapped_(std::exchange(other.mapped_, 0)) {}

ArchiveFile& ArchiveFile::operator=(ArchiveFile&& other) noexcept {
  if (this != &other) {
    unmap();
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
    map_ = std::exchange(other.map_, nullptr);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

ArchiveFile::~ArchiveFile() {
  unmap();
  if (fd_ >= 0) ::close(fd_);
}

void ArchiveFile::unmap() {
  if (map_ != nullptr) ::munmap(map_, mapped_);
  map_ = nullptr;
  mapped_ = 0;
}

Result<void> ArchiveFile::append(std::span<const std::uint8_t> piece) {
  unmap();
  const std::uint8_t* p = piece.data();
  std::size_t left = piece.size();
  while (left > 0) {
    // A write may take only part of the piece: of 100 bytes it might take 60, and the next round
    // sends the other 40. size_ grows with each part, so it matches what was written even if a
    // later part fails.
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("cannot write the download to disk: " + errno_message(errno));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
    size_ += static_cast<std::uint64_t>(n);
  }
  return {};
}

Result<std::span<const std::uint8_t>> ArchiveFile::view() {
  // mmap refuses a length of zero, so an empty file gets an empty span instead.
  if (size_ == 0) return std::span<const std::uint8_t>();
  if (map_ == nullptr) {
    void* m = ::mmap(nullptr, static_cast<std::size_t>(size_), PROT_READ, MAP_PRIVATE, fd_, 0);
    if (m == MAP_FAILED) return fail("cannot read the downloaded update: " + errno_message(errno));
    map_ = m;
    mapped_ = static_cast<std::size_t>(size_);
  }
  return std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(map_), mapped_);
}

}  // namespace perlune::updater
