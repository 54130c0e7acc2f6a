/*
 * Pins down which version texts are accepted, how they split into parts and how the results sort.
 * The parsing tests feed literal texts to parse_version and parse_manifest_version, and the
 * ordering test runs compare over one ascending list.
 */
#include "host/updater/semver.hpp"

#include <gtest/gtest.h>

namespace perlune::updater {
namespace {

TEST(Semver, ParsesEveryPart) {
  auto v = parse_version("1.22.333-beta.2+exp.sha.5114f85");
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 22u);
  EXPECT_EQ(v->patch, 333u);
  // Identifiers are kept as text, so the "2" here is a string; compare decides later that it is
  // numeric.
  EXPECT_EQ(v->pre, (std::vector<std::string>{"beta", "2"}));
  EXPECT_EQ(v->build, "exp.sha.5114f85");
  EXPECT_EQ(to_string(*v), "1.22.333-beta.2+exp.sha.5114f85");
  // A hyphen inside build metadata is not a pre-release.
  auto b = parse_version("1.0.0+build-7");
  ASSERT_TRUE(b.ok());
  EXPECT_TRUE(b->pre.empty());
  EXPECT_EQ(b->build, "build-7");
}

TEST(Semver, RefusesMalformedVersions) {
  // Some of these fail in a less obvious place: "-1.2.3" is cut at its hyphen, which leaves an
  // empty core instead of three numbers, and "1.2.3-beta+" fails on its empty build identifier.
  for (const char* text : {"",
                           "1",
                           "1.2",
                           "1.2.3.4",
                           "01.2.3",
                           "1.02.3",
                           "1.2.03",
                           "1.2.3-",
                           "1.2.3-01",
                           "1.2.3-beta..1",
                           "1.2.3+",
                           "1.2.3+a..b",
                           "1.2.3-be_ta",
                           " 1.2.3",
                           "1.2.3 ",
                           "v1.2.3",
                           "V1.2.3",
                           "1.2.x",
                           "-1.2.3",
                           "1.2.3-beta+",
                           "99999999999999999999.0.0"}) {
    EXPECT_FALSE(parse_version(text).ok()) << text;
  }
  // Leading zeros are fine in alphanumeric identifiers and build metadata.
  for (const char* text : {"0.0.0", "1.2.3-0a", "1.2.3-alpha.0", "1.2.3+001", "1.2.3-x-y"})
    EXPECT_TRUE(parse_version(text).ok()) << text;
}

TEST(Semver, ManifestVersionsMayCarryOneLowerCaseV) {
  // This equality compares the fields one by one, so it shows that the "v" leaves no trace in the
  // result.
  EXPECT_EQ(*parse_manifest_version("v2.5.0"), *parse_version("2.5.0"));
  EXPECT_TRUE(parse_manifest_version("2.5.0").ok());
  EXPECT_FALSE(parse_manifest_version("V2.5.0").ok());
  EXPECT_FALSE(parse_manifest_version("vv2.5.0").ok());
  // Removing the "v" leaves nothing, which is refused as an empty version.
  EXPECT_FALSE(parse_manifest_version("v").ok());
}

TEST(Semver, OrdersByPrecedence) {
  // Each version is lower than the next.
  const char* ascending[] = {
      "1.0.0-alpha",   "1.0.0-alpha.1", "1.0.0-alpha.beta",
      "1.0.0-beta",    "1.0.0-beta.2",  "1.0.0-beta.11",
      "1.0.0-rc.1",    "1.0.0",         "1.0.0+build.1",
      "1.0.0+build.2", "1.0.1",         "1.1.0",
      "1.10.0",        "2.0.0-0",       "2.0.0",
      "10.0.0",
  };
  // Stops one short of the end, as each step reads entry i + 1. Both directions are checked so
  // that compare cannot answer the same sign whichever way it is called.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    const auto a = *parse_version(ascending[i]);
    const auto b = *parse_version(ascending[i + 1]);
    EXPECT_LT(compare(a, b), 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(compare(b, a), 0) << ascending[i + 1] << " > " << ascending[i];
  }
  // Zero is reserved for versions equal in every part, build metadata included.
  EXPECT_EQ(compare(*parse_version("1.4.0-beta.2"), *parse_version("1.4.0-beta.2")), 0);
  EXPECT_TRUE(*parse_version("1.4.0-beta.2") < *parse_version("1.4.0"));
  EXPECT_TRUE(*parse_manifest_version("v2.5.0") > *parse_version("2.4.1"));
}

}  // namespace
}  // namespace perlune::updater
