#pragma once
// Runs an application on GTK3 + WebKitGTK: the event loop, windows, the
// embedded UI on the perlune:// scheme and the command bridge. This header
// is portable; only host/gtk sources include GTK or WebKit.
#include <string>

#include "host/host.hpp"

namespace perlune::host::gtk {

inline constexpr const char* kAppScheme = "perlune";
inline constexpr const char* kAppUrl = "perlune://app/";

// Runs until the application exits; returns the exit code. Prints a fatal
// message and returns 1 when the display or the main window cannot be made.
int run_app(AppDefinition definition);

// Tells the user something in a small dialog of its own, for a process that
// has no window (a second launch that cannot run). Waits until the user
// closes it; returns at once when no display can be opened.
void show_notice(const std::string& title, const std::string& headline, const std::string& details);

}  // namespace perlune::host::gtk
