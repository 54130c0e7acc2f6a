// On X11 any client may read window titles: no permission exists to ask for.
#include "services/window_names/platform/trust.hpp"

namespace perlune::window_names::platform {

bool needs_permission() { return false; }
bool is_trusted() { return true; }
void prompt_for_trust() {}
Result<void> open_settings() { return fail("window titles need no permission on this system"); }

}  // namespace perlune::window_names::platform
