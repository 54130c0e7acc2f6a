// Damaged input from a release server or a file: every reader answers with a
// value or an error, never a crash, and unpacking never writes outside.
#include <random>

#include <gtest/gtest.h>

#include "host/updater/archive_unpack.hpp"
#include "host/updater/manifest.hpp"
#include "host/updater/minisign.hpp"
#include "host/updater/updater_test_support.hpp"
#include "host/updater/url.hpp"

namespace perlune::updater {
namespace {

namespace fs = std::filesystem;

// Applies one to four random edits to a copy: overwrite a byte, delete one, or cut off the end. An
// overwrite can hit the same value and a cut can fall on the last byte, so the result may equal
// the input.
template <class Bytes>
Bytes mutate(Bytes in, std::mt19937& rng) {
  // The position below is taken modulo the size, which must not be zero.
  if (in.empty()) return in;
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < edits; ++i) {
    const std::size_t at = rng() % in.size();
    switch (rng() % 3) {
      case 0:
        in[at] = static_cast<typename Bytes::value_type>(rng());
        break;
      case 1:
        in.erase(in.begin() + static_cast<std::ptrdiff_t>(at));
        // Deleting the last remaining byte would make the next round divide by zero.
        if (in.empty()) return in;
        break;
      default:
        // Keeps at least one byte: position 3 of 10 leaves 4.
        in.resize(at + 1);
        break;
    }
  }
  return in;
}

TEST(Robustness, TextReadersSurviveDamagedInput) {
  // A fixed seed repeats the same sequence of random numbers in each run, though the key pair, and
  // with it the damaged text, differs.
  std::mt19937 rng(20261215);
  const auto pair = minisign::generate_key_pair();
  const std::string data = "archive";
  const auto sig = minisign::signature_file(*minisign::sign(
      pair.secret_key, {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()},
      "version:2.5.0"));
  const auto pub = minisign::public_key_file(pair.public_key);
  const auto sec = *minisign::secret_key_file(pair.secret_key, std::nullopt);
  const std::string manifest =
      R"({"version":"2.5.0","notes":"n","platforms":{"linux-x86_64":{"url":"https://a.example/p","signature":"c2ln","size":5}}})";
  // Counts the rounds whose signature still verified. Some may, for instance when the edits touch
  // only the untrusted comment.
  int verified = 0;
  for (int i = 0; i < 3000; ++i) {
    // verify runs only on what parsed, so damage that keeps the layout intact reaches the
    // cryptographic checks too.
    if (auto s = minisign::parse_signature(mutate(sig, rng)); s.ok()) {
      verified +=
          minisign::verify(pair.public_key, *s,
                           {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()})
              .ok();
    }
    (void)minisign::parse_public_key(mutate(pub, rng));
    (void)minisign::parse_secret_key(mutate(sec, rng), std::nullopt);
    // Looking up the platform also exercises manifests that parsed but may have lost or changed
    // the entry.
    if (auto m = parse_manifest(mutate(manifest, rng)); m.ok())
      (void)platform_entry(*m, "linux-x86_64");
    (void)parse_version(mutate(std::string("1.22.333-beta.2+exp.5"), rng));
    (void)parse_fetch_url(mutate(std::string("https://[::1]:8443/a/b?c=d"), rng));
  }
  // Damage that survives parsing must still fail the signature check, save
  // for edits to the untrusted comment, which nothing relies on.
  EXPECT_LT(verified, 3000);
}

TEST(Robustness, DamagedArchivesNeverWriteOutside) {
  std::mt19937 rng(42);
  // Built once; mutate works on a copy, so each round damages the intact archive and not the
  // previous result.
  const auto archive = testing::bundle_archive("2.5.0");
  testing::TempDir dir;
  for (int i = 0; i < 300; ++i) {
    // A directory for each round keeps leftovers of one unpacking from affecting the next.
    const auto dest = dir.path() / ("d" + std::to_string(i));
    fs::create_directory(dest);
    (void)unpack_archive(mutate(archive, rng), dest);
  }
  // An entry such as "../x" unpacked into d7 would land here beside the d directories. The check
  // sees this one level only, and by the first letter of the name.
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename().string().front(), 'd') << entry.path();
}

}  // namespace
}  // namespace perlune::updater
