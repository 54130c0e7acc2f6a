#pragma once
// The updater: finds the newest signed release, downloads and verifies its
// archive, swaps it in for the installed bundle and starts the new version.
// Every call blocks; callers run them off the UI thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "host/updater/archive_file.hpp"

namespace perlune::updater {

struct Config {
  std::vector<std::string> endpoints;  // release manifest addresses, tried in order
  std::string public_key;              // Base64 of the minisign public key file (152 characters)
  std::string current_version;         // the running version
  std::string target;                  // platform key in the manifest, e.g. "linux-x86_64"
  std::filesystem::path bundle;        // the installed application folder that install replaces
  // Where downloads are kept while they arrive; the system's temporary
  // folder when empty.
  std::filesystem::path scratch_dir;
};

// The newest release, when it is newer than the running version.
struct Update {
  std::string version;                // as the manifest spells it
  std::string url;                    // archive for this platform
  std::string signature;              // Base64 of the archive's minisign signature file
  std::optional<std::uint64_t> size;  // archive size the manifest allows, when it says
  // The raw manifest (the application reads minimum_version); shared, so
  // copying an update never copies the tree. Never null from check().
  std::shared_ptr<const nlohmann::json> manifest;
};

// Called once per received chunk with its length and the response's
// Content-Length (none when the server gave no length).
using ProgressFn = std::function<void(std::uint64_t chunk, std::optional<std::uint64_t> total)>;

class Updater {
 public:
  // Refuses endpoints that are not https:// (plain http:// only for loopback
  // hosts) and a public key that does not decode.
  static Result<Updater> build(Config config);

  // Fetches the manifest from the first endpoint that answers with a valid
  // one; an update only when its version is newer by semver precedence. A
  // stop request ends it at once, wherever it waits, and tries no further
  // endpoint.
  Result<std::optional<Update>> check(std::stop_token stop = {}) const;

  // Downloads the archive into a temporary file, hashing it as it arrives,
  // and verifies its signature, and that the signed trusted comment names
  // update.version. Fails with "Download request failed with status:
  // <status>" on an unsuccessful response, and at once when `stop` is
  // requested.
  Result<ArchiveFile> download(const Update& update, const ProgressFn& on_chunk,
                               std::stop_token stop = {}) const;

  // Unpacks the verified archive beside the bundle and swaps it in atomically;
  // the old bundle stays runnable until the swap.
  Result<void> install(const Update& update, std::span<const std::uint8_t> bytes) const;

  const Config& config() const { return config_; }

 private:
  explicit Updater(Config config) : config_(std::move(config)) {}
  Config config_;
};

// The manifest key of the platform this program was built for.
std::string current_target();

// The installed bundle of a running executable: its own folder on Linux,
// the ".app" folder three levels up on macOS.
std::filesystem::path bundle_of_executable(const std::filesystem::path& executable);

}  // namespace perlune::updater
