#pragma once
// A whole file's bytes, for tests that check what was written; empty when the
// file cannot be read.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace perlune::test_support {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace perlune::test_support
