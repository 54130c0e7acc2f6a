#include "services/updates/updates.hpp"

#include "host/app.hpp"

namespace perlune::updates {

std::string_view channel_name(Channel channel) {
  switch (channel) {
    case Channel::MacAppStore:
      return "mac-app-store";
    case Channel::MicrosoftStore:
      return "microsoft-store";
    case Channel::Self:
      break;
  }
  return "self";
}

// The page reads these members in this order; nlohmann::json keeps object
// members sorted by name, which is the same order for both records.
nlohmann::json to_json(const Status& status) {
  nlohmann::json out = nlohmann::json::object();
  out["channel"] = channel_name(status.channel);
  out["ready"] = status.ready ? nlohmann::json(*status.ready) : nlohmann::json(nullptr);
  out["required"] = status.required;
  return out;
}

nlohmann::json to_json(const Progress& progress) {
  nlohmann::json out = nlohmann::json::object();
  out["received"] = progress.received;
  out["total"] = progress.total ? nlohmann::json(*progress.total) : nlohmann::json(nullptr);
  return out;
}

void stop_for_exit(const host::App& app) {
  if (auto state = app.try_state<UpdateState>()) state->quit.request_stop();
}

}  // namespace perlune::updates
