#include "shell/config/embedded_assets.hpp"

#include <gtest/gtest.h>

#include <string>

namespace perlune::assets {
namespace {

TEST(EmbeddedAssets, TableHoldsTheUiDocument) {
  const Asset* index = resolve("/index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->path, "index.html");
  EXPECT_EQ(index->mime_type, "text/html; charset=utf-8");
  const std::string html(index->bytes.begin(), index->bytes.end());
  EXPECT_NE(html.find("<div id=\"root\">"), std::string::npos);
}

TEST(EmbeddedAssets, UnknownPathsAnswerTheUiDocument) {
  for (const char* path : {"/", "", "/tasks", "/profile?x=1", "/no/such/file.js", "/assets/"}) {
    const Asset* hit = resolve(path);
    ASSERT_NE(hit, nullptr) << path;
    EXPECT_EQ(hit->path, "index.html") << path;
  }
}

TEST(EmbeddedAssets, KnownFilesResolveToThemselves) {
  bool saw_script = false;
  for (const Asset& asset : all()) {
    const Asset* hit = resolve("/" + std::string(asset.path));
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->path, asset.path);
    if (asset.mime_type.starts_with("text/javascript")) saw_script = true;
  }
  EXPECT_TRUE(saw_script);
  const Asset* icon = resolve("/favicon.svg");
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->mime_type, "image/svg+xml");
}

}  // namespace
}  // namespace perlune::assets
