/*
 * Tests the locale and os-release parsers on literal text, the keys of os_info on the running
 * machine, and the picking of deep links from program arguments.
 */
#include "host/os_info.hpp"

#include <gtest/gtest.h>

#include "host/deep_links.hpp"

namespace perlune::host {
namespace {

TEST(OsInfo, LocaleAndVersionParsing) {
  EXPECT_EQ(bcp47_locale("en_US.UTF-8"), "en-US");
  EXPECT_EQ(bcp47_locale("de_DE@euro"), "de-DE");
  EXPECT_EQ(bcp47_locale("fr"), "fr");
  EXPECT_EQ(bcp47_locale("C.UTF-8"), std::nullopt);
  EXPECT_EQ(bcp47_locale("POSIX"), std::nullopt);
  EXPECT_EQ(os_release_version("NAME=\"Debian\"\nVERSION_ID=\"12\"\n"), "12");
  EXPECT_EQ(os_release_version("VERSION_ID=22.04\n"), "22.04");
  EXPECT_EQ(os_release_version("NAME=Arch\n"), std::nullopt);
}

TEST(OsInfo, NeverCarriesTheHostName) {
  auto info = os_info();
  for (const char* key :
       {"platform", "type", "version", "arch", "family", "locale", "exeExtension"}) {
    EXPECT_TRUE(info.contains(key)) << key;
  }
  // The exact count is what catches an added key, such as one for the host name.
  EXPECT_EQ(info.size(), 7u);
}

TEST(DeepLinkArgs, PicksOnlyUrlsOfTheScheme) {
  EXPECT_EQ(deep_link_urls({"--automation", "quellmark://verify?t=1", "QuellMark://x",
                            "quellmarkx://y", "quellmark:", "https://a", "/quellmark://z"},
                           "quellmark"),
            (std::vector<std::string>{"quellmark://verify?t=1", "QuellMark://x"}));
}

}  // namespace
}  // namespace perlune::host
