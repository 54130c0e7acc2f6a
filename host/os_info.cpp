/*
 * Builds a JSON object of platform facts from uname, the os-release files and the locale
 * variables. The two parsers work on text alone, and os_info feeds them what it reads. A fact that
 * cannot be found becomes null, so the set of keys stays the same.
 */
#include "host/os_info.hpp"

#include <sys/utsname.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace perlune::host {

std::optional<std::string> bcp47_locale(std::string_view v) {
  // The cut comes before the test for "C", so "C.UTF-8" shrinks to "C" and gives nullopt.
  if (auto cut = v.find_first_of(".@"); cut != std::string_view::npos) v = v.substr(0, cut);
  if (v.empty() || v == "C" || v == "POSIX") return std::nullopt;
  std::string out(v);
  for (char& c : out) {
    if (c == '_') c = '-';
  }
  return out;
}

std::optional<std::string> os_release_version(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VERSION_ID=", 0) != 0) continue;
    std::string v = line.substr(11);
    // Only a matching pair of quotes is removed; the size test keeps a single quote character from
    // counting as both ends.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
      v = v.substr(1, v.size() - 2);
    if (!v.empty()) return v;
  }
  return std::nullopt;
}

nlohmann::json os_info() {
  utsname uts{};
  const bool have_uts = ::uname(&uts) == 0;
  std::optional<std::string> version;
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(file);
    if (!in) continue;
    std::stringstream text;
    text << in.rdbuf();
    version = os_release_version(text.str());
    if (version) break;
  }
  // Without a VERSION_ID the kernel release stands in.
  if (!version && have_uts) version = uts.release;
  std::optional<std::string> locale;
  // The first non-empty variable decides, even if it yields no locale: with LC_ALL=C the result is
  // null and LANG is not consulted.
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(var);
    if (value && *value) {
      locale = bcp47_locale(value);
      break;
    }
  }
  nlohmann::json j;
  j["platform"] = "linux";
  j["type"] = "linux";
  j["version"] = version ? nlohmann::json(*version) : nlohmann::json(nullptr);
  j["arch"] = have_uts ? nlohmann::json(uts.machine) : nlohmann::json(nullptr);
  j["family"] = "unix";
  j["locale"] = locale ? nlohmann::json(*locale) : nlohmann::json(nullptr);
  j["exeExtension"] = "";
  return j;
}

}  // namespace perlune::host
