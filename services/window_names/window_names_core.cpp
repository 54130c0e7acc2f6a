// The parts of the window-name service that need no running application.
#include "services/window_names/window_names.hpp"

namespace perlune::window_names {

bool note_trust(std::atomic<std::uint8_t>& last, bool trusted) {
  const std::uint8_t previous = last.exchange(trusted ? kTrusted : kNotTrusted);
  return trusted && previous == kNotTrusted;
}

host::Position helper_position(const host::Monitor& m) {
  const double scale = m.scale > 0 ? m.scale : 1.0;
  const double x = (m.position.x + m.width) / scale - kHelperWidth - kHelperMargin;
  const double y = (m.height / scale - kHelperHeight) * 0.5 + m.position.y / scale;
  return host::Position{static_cast<int>(x), static_cast<int>(y)};
}

host::WindowOptions helper_options() {
  host::WindowOptions options;
  options.label = kHelperLabel;
  options.title = "Perlune";
  options.url = "/index.html";
  options.width = kHelperWidth;
  options.height = kHelperHeight;
  options.resizable = false;
  options.minimisable = false;
  options.maximisable = false;
  options.always_on_top = true;
  options.focus = false;  // System Settings keeps the keyboard
  return options;
}

}  // namespace perlune::window_names
