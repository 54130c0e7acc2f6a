#pragma once
// The script injected at document start into the top frame of every
// application window: it defines window.__PERLUNE__ for the page.
#include <string>
#include <string_view>

namespace perlune::host {

// The name of the WebKit script message handler the script posts to.
inline constexpr std::string_view kBridgeHandlerName = "perlune";
// The native-to-page event carrying deep links opened while running.
inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";

struct BridgeScriptOptions {
  std::string token;         // proves a message came from this script
  std::string window_label;  // exposed as __PERLUNE__.windowLabel
  std::string app_scheme;    // "perlune:" form, as location.protocol gives it
  std::string app_host;      // as location.host gives it ("app", "localhost:5173")
};

std::string bridge_script(const BridgeScriptOptions& options);

// A script that hands one native event to the page's listeners.
std::string event_script(std::string_view event, const std::string& payload_json);

}  // namespace perlune::host
