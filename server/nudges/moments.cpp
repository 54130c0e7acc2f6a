#include "server/nudges/moments.hpp"

#include <cctype>
#include <string>

#include "common/text.hpp"
#include "common/wildcard.hpp"

namespace perlune::nudges {

const std::vector<BusyWindow>& busy_windows() {
  static const std::vector<BusyWindow> rows = {
      // Call programs: any of their windows may be the call.
      {"zoom", "*", "call"},
      {"zoom.us", "*", "call"},
      {"teams", "*", "call"},
      {"ms-teams", "*", "call"},
      {"msteams", "*", "call"},
      {"webex", "*", "call"},
      {"ciscowebexstart", "*", "call"},
      {"facetime", "*", "call"},
      {"skype", "*", "call"},
      {"gotomeeting", "*", "call"},
      // Calls inside a browser or a chat program.
      {"*", "Meet - *", "call"},
      {"*", "Meet \xE2\x80\x93 *", "call"},
      {"*", "*Zoom Meeting*", "call"},
      {"*", "*Microsoft Teams meeting*", "call"},
      {"*", "*Jitsi Meet*", "call"},
      {"slack", "*huddle*", "call"},
      {"discord", "*voice connected*", "call"},
      // Slide shows; editing a deck is ordinary work.
      {"powerpnt", "PowerPoint Slide Show*", "presentation"},
      {"*", "*Presenter view*", "presentation"},
      {"soffice", "*Presenter Console*", "presentation"},
      {"libreoffice", "*Presenter Console*", "presentation"},
  };
  return rows;
}

const char* busy_with(const activity::Reading& r) {
  std::string program = r.process;
  if (program.size() > 4) {
    if (ascii_lower(program.substr(program.size() - 4)) == ".exe")
      program.resize(program.size() - 4);
  }
  for (const auto& row : busy_windows()) {
    if (wildcard_match(row.program, program) && wildcard_match(row.title, r.title)) return row.what;
  }
  return nullptr;
}

bool in_quiet_hours(const QuietHours& q, std::chrono::minutes t) {
  if (q.start == q.end) return false;
  if (q.start < q.end) return t >= q.start && t < q.end;
  return t >= q.start || t < q.end;
}

}  // namespace perlune::nudges
