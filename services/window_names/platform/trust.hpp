#pragma once
// The operating system's side of the window-title permission.
#include "common/result.hpp"

namespace perlune::window_names::platform {

// Whether this system asks the user before titles can be read.
bool needs_permission();
// Asks, without a prompt, whether the process may read window titles.
bool is_trusted();
// Asks the system to prompt the user for the permission.
void prompt_for_trust();
// Opens the system settings pane where the permission is granted.
Result<void> open_settings();

}  // namespace perlune::window_names::platform
