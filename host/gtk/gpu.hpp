#pragma once
// Can the page be drawn on a GPU? Where OpenGL is software only (no render
// node the user may open, as in most virtual machines, remote sessions and
// headless X servers, or software rendering asked for), WebKit's GPU
// compositing runs its shaders on the CPU: it costs a cold start some
// hundreds of milliseconds of shader compiling and the web process tens of
// megabytes, and draws nothing better than plain CPU drawing.
#include <filesystem>
#include <optional>
#include <string_view>

namespace perlune::host::gtk {

// `libgl_always_software` is LIBGL_ALWAYS_SOFTWARE (nullopt when unset);
// `dri` the folder of DRM device nodes (/dev/dri).
bool gpu_drawing_available(std::optional<std::string_view> libgl_always_software,
                           const std::filesystem::path& dri);

}  // namespace perlune::host::gtk
