/*
 * Turns the text of a release manifest into a checked Manifest, then picks one platform's download
 * out of it. parse_manifest checks what concerns the release as a whole and keeps the parsed tree;
 * platform_entry later checks the entry for the requested target alone. A malformed entry for one
 * platform therefore does not stop another from updating. Both return at the first fault, with a
 * message that names it.
 */
#include "host/updater/manifest.hpp"

#include "common/json_strict.hpp"
#include "host/updater/url.hpp"

namespace perlune::updater {

Result<Manifest> parse_manifest(std::string_view body) {
  auto parsed_doc = parse_bounded(body);
  if (!parsed_doc)
    return fail("the manifest is not JSON nested at most " + std::to_string(kMaxJsonNesting) +
                " levels deep");
  nlohmann::json& doc = *parsed_doc;
  if (!doc.is_object()) return fail("the manifest is not a JSON object");
  const auto version = doc.find("version");
  if (version == doc.end() || !version->is_string())
    return fail("the manifest has no \"version\" string");
  Manifest m;
  m.version_text = version->get<std::string>();
  auto parsed = parse_manifest_version(m.version_text);
  if (!parsed)
    return fail("the manifest's version \"" + m.version_text +
                "\" is malformed: " + parsed.error());
  m.version = std::move(*parsed);
  const auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object())
    return fail("the manifest has no \"platforms\" object");
  // Comes last because `version` and `platforms` point into doc; neither is used after the move.
  m.raw = std::move(doc);
  return m;
}

Result<PlatformEntry> platform_entry(const Manifest& manifest, const std::string& target) {
  // Looked up again because a Manifest is a plain struct that can be filled without
  // parse_manifest.
  const auto platforms_it = manifest.raw.find("platforms");
  if (platforms_it == manifest.raw.end() || !platforms_it->is_object())
    return fail("the release " + manifest.version_text + " has no download for " + target);
  const auto& platforms = *platforms_it;
  const auto it = platforms.find(target);
  if (it == platforms.end())
    return fail("the release " + manifest.version_text + " has no download for " + target);
  const auto& e = *it;
  const std::string where = "the " + target + " entry of the manifest";
  if (!e.is_object()) return fail(where + " is not an object");
  PlatformEntry entry;
  const auto url = e.find("url");
  if (url == e.end() || !url->is_string()) return fail(where + " has no \"url\" string");
  entry.url = url->get<std::string>();
  // Only the verdict is used; the entry keeps the address as text.
  if (auto ok = parse_fetch_url(entry.url); !ok) return fail(where + ": " + ok.error());
  const auto sig = e.find("signature");
  // The type is tested before get<std::string>(), which throws on any other type.
  if (sig == e.end() || !sig->is_string() || sig->get<std::string>().empty())
    return fail(where + " has no \"signature\" string");
  entry.signature = sig->get<std::string>();
  // A missing or null size leaves entry.size unset. 1234 is accepted; -1, 1.5 and "12" are errors,
  // not treated as unset.
  if (const auto size = e.find("size"); size != e.end() && !size->is_null()) {
    if (!size->is_number_unsigned())
      return fail(where + " has a \"size\" that is not a byte count");
    entry.size = size->get<std::uint64_t>();
  }
  return entry;
}

}  // namespace perlune::updater
