#pragma once
// A downloaded release archive kept on disk rather than in memory: a
// temporary file that no name reaches (it is unlinked as soon as it is made),
// so it vanishes with its last owner, the process's exit included.
#include <cstdint>
#include <filesystem>
#include <span>

#include "common/result.hpp"

namespace perlune::updater {

class ArchiveFile {
 public:
  // A new, empty file in `dir`.
  static Result<ArchiveFile> create(const std::filesystem::path& dir);

  ArchiveFile(ArchiveFile&& other) noexcept;
  ArchiveFile& operator=(ArchiveFile&& other) noexcept;
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;
  ~ArchiveFile();

  Result<void> append(std::span<const std::uint8_t> piece);
  std::uint64_t size() const { return size_; }

  // The whole file, mapped read-only: its pages come from the file and the
  // system may drop them under memory pressure. Valid while this lives and
  // nothing more is appended.
  Result<std::span<const std::uint8_t>> view();

 private:
  explicit ArchiveFile(int fd) : fd_(fd) {}
  void unmap();

  int fd_ = -1;
  std::uint64_t size_ = 0;
  void* map_ = nullptr;
  std::size_t mapped_ = 0;
};

}  // namespace perlune::updater
