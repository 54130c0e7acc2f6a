/*
 * Decides whether pages can be drawn on a GPU, from Mesa's software-rendering variable and the
 * render nodes this user may open.
 */
#include "host/gtk/gpu.hpp"

#include <unistd.h>

#include "common/text.hpp"

namespace perlune::host::gtk {

bool gpu_drawing_available(std::optional<std::string_view> libgl_always_software,
                           const std::filesystem::path& dri) {
  // Mesa reads the variable as a boolean.
  if (libgl_always_software) {
    const std::string v = ascii_lower(*libgl_always_software);
    if (v == "1" || v == "true" || v == "y" || v == "yes") return false;
  }
  std::error_code ec;
  // A missing or unreadable folder sets `ec`, which ends the loop and gives false instead of an
  // exception.
  for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with("renderD") && ::access(it->path().c_str(), R_OK | W_OK) == 0) return true;
  }
  return false;
}

}  // namespace perlune::host::gtk
