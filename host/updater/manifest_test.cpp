/*
 * Feeds literal JSON to parse_manifest and platform_entry, and checks which faults are caught
 * while reading the document and which only when a platform's entry is asked for.
 */
#include "host/updater/manifest.hpp"

#include <gtest/gtest.h>

namespace perlune::updater {
namespace {

TEST(Manifest, ReadsVersionAndPlatformEntry) {
  auto m = parse_manifest(R"({
    "version": "v2.5.0", "notes": "Faster board", "pub_date": "2026-12-01T10:00:00Z",
    "minimum_version": "2.0.0",
    "platforms": {"linux-x86_64": {"url": "https://dl.example.com/p.tar.gz",
                                   "signature": "c2ln", "size": 1234}}})");
  ASSERT_TRUE(m.ok()) << m.error();
  // The text keeps its "v" while the parsed version equals plain 2.5.0; the error for a missing
  // platform quotes the text form.
  EXPECT_EQ(m->version_text, "v2.5.0");
  EXPECT_EQ(m->version, *parse_version("2.5.0"));
  EXPECT_EQ(m->raw["minimum_version"], "2.0.0");
  auto e = platform_entry(*m, "linux-x86_64");
  ASSERT_TRUE(e.ok()) << e.error();
  EXPECT_EQ(e->url, "https://dl.example.com/p.tar.gz");
  EXPECT_EQ(e->signature, "c2ln");
  EXPECT_EQ(e->size, 1234u);
  auto missing = platform_entry(*m, "linux-aarch64");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "the release v2.5.0 has no download for linux-aarch64");
}

TEST(Manifest, RefusesInvalidDocuments) {
  // Among the versions, "V2.5.0" fails because only a lowercase "v" may lead, and "2.5" because it
  // lacks its third number.
  for (const char* body :
       {"", "[]", "not json", R"({"platforms": {}})", R"({"version": 2, "platforms": {}})",
        R"({"version": "V2.5.0", "platforms": {}})", R"({"version": "2.5", "platforms": {}})",
        R"({"version": "2.5.0"})", R"({"version": "2.5.0", "platforms": []})"}) {
    EXPECT_FALSE(parse_manifest(body).ok()) << body;
  }
}

TEST(Manifest, RefusesDeepNestingWithoutBuildingIt) {
  // The brackets balance, so the 400000 levels are the only fault, far past the limit of 64. They
  // sit in "notes", which the updater does not read, so the limit must hold for the whole
  // document.
  const std::string deep = std::string(400000, '[') + std::string(400000, ']');
  auto m = parse_manifest(R"({"version": "2.5.0", "platforms": {}, "notes": )" + deep + "}");
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error(), "the manifest is not JSON nested at most 64 levels deep");
}

TEST(Manifest, RefusesUnusableEntries) {
  const char* entries[] = {
      R"("x")",
      R"({"signature": "c2ln"})",
      R"({"url": "https://a.example/p", "signature": ""})",
      R"({"url": "http://a.example/p", "signature": "c2ln"})",
      R"({"url": "https://a.example/p", "signature": "c2ln", "size": -1})",
      R"({"url": "https://a.example/p", "signature": "c2ln", "size": "12"})",
      R"({"url": "https://a.example/p", "signature": "c2ln", "size": 1.5})",
  };
  for (const char* entry : entries) {
    auto m =
        parse_manifest(std::string(R"({"version": "2.5.0", "platforms": {"t": )") + entry + "}}");
    // The document is accepted although its entry is bad; the fault appears only when "t" is
    // looked up. The http address is one such fault: it is well formed, but not one the updater
    // may fetch.
    ASSERT_TRUE(m.ok());
    EXPECT_FALSE(platform_entry(*m, "t").ok()) << entry;
  }
}

}  // namespace
}  // namespace perlune::updater
