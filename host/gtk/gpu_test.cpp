/*
 * Runs the GPU check against a temporary folder that plays the part of /dev/dri, filled with plain
 * files named like device nodes.
 */
#include "host/gtk/gpu.hpp"

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

namespace perlune::host::gtk {
namespace {

namespace fs = std::filesystem;

TEST(GpuDrawing, NeedsARenderNodeAndNoSoftwareRenderingAsked) {
  // The process id keeps test runs at the same time out of each other's folders.
  const fs::path dir = fs::temp_directory_path() / ("perlune-dri-" + std::to_string(getpid()));
  struct Case {
    const char* what;
    std::vector<const char*> nodes;
    std::optional<std::string_view> software;
    bool gpu;
  };
  const Case cases[] = {
      {"no device folder", {}, std::nullopt, false},
      {"only a display node", {"card0"}, std::nullopt, false},
      {"a render node", {"card0", "renderD128"}, std::nullopt, true},
      {"software asked", {"renderD128"}, "1", false},
      {"software asked in words", {"renderD128"}, "TRUE", false},
      {"software asked as yes", {"renderD128"}, "yes", false},
      {"software declined", {"renderD128"}, "0", true},
      {"software declined in words", {"renderD128"}, "false", true},
      {"set but empty", {"renderD128"}, "", true},
  };
  for (const auto& c : cases) {
    // Starting from nothing keeps one case's nodes out of the next. With no nodes the folder is
    // not created at all, which is the missing-folder case.
    fs::remove_all(dir);
    if (!c.nodes.empty()) fs::create_directories(dir);
    for (const char* node : c.nodes) std::ofstream(dir / node).put('\0');
    EXPECT_EQ(gpu_drawing_available(c.software, dir), c.gpu) << c.what;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace perlune::host::gtk
