/*
 * Checks the asset table that was really linked in, along with path lookup and decoding. The tests
 * walk all() and compare each entry with the UI build's output directory, so they need that output
 * present at PERLUNE_DIST_DIR. The last test builds its own broken entries from a real one to
 * reach the error paths of decode.
 */
#include "desktop/config/embedded_assets.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace perlune::assets {
namespace {

TEST(EmbeddedAssets, TableHoldsTheUiDocument) {
  const Asset* index = resolve("/index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->path, "index.html");
  EXPECT_EQ(index->mime_type, "text/html; charset=utf-8");
  auto bytes = decode(*index);
  ASSERT_TRUE(bytes) << bytes.error();
  const std::string html(bytes->begin(), bytes->end());
  EXPECT_NE(html.find("<div id=\"root\">"), std::string::npos);
}

TEST(EmbeddedAssets, UnknownPathsAnswerTheUiDocument) {
  // Covers the root, an empty path, client-side routes with and without a query, a missing file
  // and a bare folder name.
  for (const char* path : {"/", "", "/tasks", "/profile?x=1", "/no/such/file.js", "/assets/"}) {
    const Asset* hit = resolve(path);
    ASSERT_NE(hit, nullptr) << path;
    EXPECT_EQ(hit->path, "index.html") << path;
  }
}

TEST(EmbeddedAssets, KnownFilesResolveToThemselves) {
  bool saw_script = false;
  for (const Asset& asset : all()) {
    // The table stores paths without a leading slash, so one is added to form a request path.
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

// A file that cannot be opened gives an empty vector, so a missing dist file shows up as a
// mismatch for any asset that has content.
std::vector<unsigned char> dist_file(std::string_view path) {
  std::ifstream in(std::string(PERLUNE_DIST_DIR) + "/" + std::string(path), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// What WebKit is handed is the file the UI build wrote, byte for byte,
// however the executable stores it.
TEST(EmbeddedAssets, EveryAssetDecodesToTheFileTheUiBuildWrote) {
  for (const Asset& asset : all()) {
    auto decoded = decode(asset);
    ASSERT_TRUE(decoded) << asset.path << ": " << decoded.error();
    EXPECT_EQ(decoded->size(), asset.size) << asset.path;
    EXPECT_TRUE(*decoded == dist_file(asset.path)) << asset.path;
  }
}

TEST(EmbeddedAssets, ScriptsAndStylesAreStoredCompressedAndFontsAsTheyAre) {
  bool saw_compressed_script = false;
  for (const Asset& asset : all()) {
    if (asset.encoding == Encoding::Brotli) {
      // Compression has to pay off for each entry: a stored form as large as the file fails here.
      EXPECT_LT(asset.bytes.size(), asset.size) << asset.path;
      if (asset.mime_type.starts_with("text/javascript")) saw_compressed_script = true;
    }
    if (asset.mime_type.starts_with("font/")) {
      EXPECT_EQ(asset.encoding, Encoding::Identity) << asset.path;
    }
  }
  EXPECT_TRUE(saw_compressed_script);
}

// A damaged or mislabelled entry is reported, never served as something else.
TEST(EmbeddedAssets, DamagedEntriesDecodeToAnError) {
  const Asset* script = nullptr;
  for (const Asset& asset : all()) {
    // Any compressed entry will do and the last match wins. More than 16 bytes leaves at least 8
    // in the truncated case.
    if (asset.encoding == Encoding::Brotli && asset.bytes.size() > 16) script = &asset;
  }
  ASSERT_NE(script, nullptr);
  std::vector<unsigned char> flipped(script->bytes.begin(), script->bytes.end());
  // Changes bytes 0, 7, 14 and so on, damaging the stream from its first byte while keeping its
  // length.
  for (std::size_t i = 0; i < flipped.size(); i += 7) flipped[i] ^= 0x5a;
  const std::vector<unsigned char> plain = {'h', 'e', 'l', 'l', 'o'};
  struct Case {
    const char* what;
    Asset asset;
  };
  // The assets only borrow their bytes, so script, flipped and plain must outlive this array.
  // Where the size is not the fault, it is recorded correctly: plain is marked Brotli with its
  // true size 5, so only the decoder can reject it.
  const Case cases[] = {
      {"truncated",
       {"a.js", "text/javascript", script->bytes.first(script->bytes.size() / 2), Encoding::Brotli,
        script->size}},
      {"bytes changed", {"a.js", "text/javascript", flipped, Encoding::Brotli, script->size}},
      {"recorded size too small",
       {"a.js", "text/javascript", script->bytes, Encoding::Brotli, script->size - 1}},
      {"recorded size too large",
       {"a.js", "text/javascript", script->bytes, Encoding::Brotli, script->size + 1}},
      {"not compressed at all", {"a.js", "text/javascript", plain, Encoding::Brotli, 5}},
      {"plain with the wrong size", {"a.txt", "text/plain", plain, Encoding::Identity, 4}},
  };
  for (const Case& c : cases) {
    auto decoded = decode(c.asset);
    ASSERT_FALSE(decoded) << c.what;
    // The message must name the asset, not just say that decoding failed.
    EXPECT_NE(decoded.error().find(std::string(c.asset.path)), std::string::npos) << c.what;
  }
}

}  // namespace
}  // namespace perlune::assets
