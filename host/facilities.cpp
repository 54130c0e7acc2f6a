/*
 * Builds the host facilities as ordinary commands, each paired with the grant a window needs to
 * call it. Bodies that need the hooks share one heap copy, which lives as long as the last of
 * them. Arguments are declared here and read by the bodies without another type check, because the
 * bridge checks them before a body runs.
 */
#include "host/facilities.hpp"

#include <cmath>
#include <limits>

#include "host/os_info.hpp"

namespace perlune::host {

using config::Facility;
using nlohmann::json;

std::vector<bridge::Facility> host_facilities(FacilityHooks hooks) {
  // The `deep_links` pointer inside is not owned, so its target must outlive the returned
  // facilities.
  auto h = std::make_shared<FacilityHooks>(std::move(hooks));
  std::vector<bridge::Facility> out;
  auto add = [&](std::string name, std::vector<CommandArgument> args, std::optional<Facility> grant,
                 std::function<Result<json>(const CommandCall&)> run) {
    Command c;
    c.name = std::move(name);
    c.args = std::move(args);
    c.run = std::move(run);
    out.push_back({std::move(c), grant});
  };
  add("os.info", {}, Facility::OsInfo,
      [](const CommandCall&) -> Result<json> { return os_info(); });
  add("os.platform", {}, Facility::OsInfo,
      [](const CommandCall&) -> Result<json> { return os_info()["platform"]; });
  add("app.version", {}, Facility::AppInfo,
      [h](const CommandCall&) -> Result<json> { return json(h->version); });
  add("app.name", {}, Facility::AppInfo,
      [h](const CommandCall&) -> Result<json> { return json(h->product_name); });
  add("deep_link.get_current", {}, Facility::DeepLink, [h](const CommandCall&) -> Result<json> {
    auto urls = h->deep_links ? h->deep_links->current() : std::vector<std::string>{};
    if (urls.empty()) return json(nullptr);
    return json(urls);
  });
  add("opener.open_url", {{"url", ArgType::String}}, Facility::OpenUrl,
      [h](const CommandCall& call) -> Result<json> {
        const std::string url = call.args["url"].get<std::string>();
        // Without a `may_open_url` hook every URL is refused.
        if (!h->may_open_url || !h->may_open_url(url))
          return fail("the URL is not allowed to be opened: " + url);
        if (!h->open_url) return fail("opening URLs is not available");
        auto opened = h->open_url(url);
        if (!opened) return fail(opened.error());
        return json(nullptr);
      });
  add("process.exit", {{"code", ArgType::Number}}, Facility::ProcessExit,
      [](const CommandCall& call) -> Result<json> {
        // Read as a double so that 1.5 is seen and refused, not cut to 1. The range test comes
        // before the cast, which is undefined for values an int cannot hold.
        const double code = call.args["code"].get<double>();
        if (!std::isfinite(code) || code != std::floor(code) || code < 0 || code > 255)
          return fail("exit code must be a whole number from 0 to 255");
        call.app.exit(static_cast<int>(code));
        return json(nullptr);
      });
  add("window.label", {}, Facility::Windows,
      [](const CommandCall& call) -> Result<json> { return json(call.window_label); });
  return out;
}

}  // namespace perlune::host
