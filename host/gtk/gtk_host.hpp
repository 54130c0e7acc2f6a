#pragma once
// Runs an application on GTK3 + WebKitGTK: the event loop, windows, the
// embedded UI on the perlune:// scheme and the command bridge. This header
// is portable; only host/gtk sources include GTK or WebKit.
#include "host/host.hpp"

namespace perlune::host::gtk {

inline constexpr const char* kAppScheme = "perlune";
inline constexpr const char* kAppUrl = "perlune://app/";

// Runs until the application exits; returns the exit code. Prints a fatal
// message and returns 1 when the display or the main window cannot be made.
int run_app(AppSpec spec);

}  // namespace perlune::host::gtk
