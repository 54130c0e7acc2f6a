#pragma once
// The scripts injected at document start into the top frame of every
// application window. One, in the page's own world, defines
// window.__PERLUNE__. The other runs in a script world of its own, the only
// world where the native message handler exists: it alone holds the token
// and posts to native code. The two meet through DOM events that carry text.
// Page script (of any frame) cannot reach that world, its token or its
// built-in functions, so it can neither read the token nor post around the
// bridge, and a frame other than the top one has no way to post at all.
#include <string>
#include <string_view>

namespace perlune::host {

// The name of the WebKit script message handler the channel posts to.
inline constexpr std::string_view kBridgeHandlerName = "perlune";
// The script world the handler and the channel live in.
inline constexpr std::string_view kBridgeWorldName = "perlune-bridge";
// The DOM events between the page's bridge and the channel.
inline constexpr std::string_view kBridgeCallEvent = "perlune-bridge:call";
inline constexpr std::string_view kBridgeReplyEvent = "perlune-bridge:reply";
// The native-to-page event carrying deep links opened while running.
inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";

struct BridgeScriptOptions {
  std::string token;         // proves a message came from the channel
  std::string window_label;  // exposed as __PERLUNE__.windowLabel
  std::string app_scheme;    // "perlune:" form, as location.protocol gives it
  std::string app_host;      // as location.host gives it ("app", "localhost:5173")
};

// The page's bridge (no token in it).
std::string bridge_script(const BridgeScriptOptions& options);
// The channel, for the bridge world.
std::string bridge_channel_script(const BridgeScriptOptions& options);

// A script that hands one native event to the page's listeners.
std::string event_script(std::string_view event, const std::string& payload_json);

}  // namespace perlune::host
