#pragma once
// The application's static configuration, compiled in and read once at start.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "desktop/config/version.hpp"

namespace perlune::config {

inline constexpr std::string_view kProductName = "Perlune";
inline constexpr std::string_view kBundleId = "com.orvantis.quellmark";
inline constexpr std::string_view kPackageName = "quellmark";
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kWindowNamesLabel = "window-names";
inline constexpr std::string_view kSidecarName = "watcher";
inline constexpr std::string_view kDeepLinkScheme = "quellmark";
// The longest URL handed to the system's default handler; links from the
// page may be far longer, and are refused unread.
inline constexpr std::size_t kMaxOpenUrlLength = 4096;
inline constexpr std::string_view kUpdaterInstallerModeWindows = "passive";
inline constexpr std::string_view kEntryDocument = "index.html";
inline constexpr int kDevServerPort = 5173;

struct Size {
  int width = 0;
  int height = 0;
};

struct WindowDefinition {
  std::string label;
  std::string title;
  std::string entry;  // embedded document the window loads
  Size inner_size;
  std::optional<Size> min_size;
  bool resizable = true;
  bool closable = true;
  bool minimisable = true;
  bool maximisable = true;
  bool decorated = true;
  bool visible = true;
  bool focused = true;
  bool fullscreen = false;
  bool always_on_top = false;
};

// The one window that exists from the start.
WindowDefinition main_window();

// The origin ("http://host:port", scheme and host in lower case) of a
// configured server address, or why it cannot stand in the content security
// policy: only http and https addresses with a plain host, optional port and
// no user name, and no character that could end a policy source.
Result<std::string> api_origin(std::string_view base_url);

// Content-Security-Policy header value, directives in their fixed order.
// connect-src also allows the origin of `api_base_url` (and its ws:/wss:
// form) when api_origin accepts it.
std::string content_security_policy(std::string_view api_base_url = {});

// Bundle icons shipped beside the executable.
const std::vector<std::string>& bundle_icons();

// Update manifest addresses, tried in this order, and the minisign public key
// (Base64 of its two-line key file).
std::array<std::string, 2> updater_endpoints();
std::string updater_public_key();

// Host facilities the page may use; granted to "main" only.
enum class Facility {
  AppInfo,
  Events,
  Windows,
  Resources,
  DeepLink,
  Notifications,
  OsInfo,
  ProcessExit,
  OpenUrl,
  SpawnSidecar,
};

bool window_has_grant(std::string_view window_label, Facility facility);

// Application commands a window may call: every one in "main"; in the
// window-name helper only the two its page needs (is the permission there
// yet, close me); none in any other window.
bool window_may_call(std::string_view window_label, std::string_view command);

// The open pattern: may the page hand this URL to the system's default
// handler? Only web links (https:, http:) with a real host and no user
// name, and plain mailto: links to one address whose only fields are
// subject, body, cc or bcc; this platform's own app store scheme on macOS and
// Windows. At most kMaxOpenUrlLength bytes of printable ASCII. The URL is
// parsed, never matched with a backtracking pattern, so any input is checked
// in time linear in its length and without recursion.
bool url_may_be_opened(std::string_view url);

}  // namespace perlune::config
