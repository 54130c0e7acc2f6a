/*
 * Carries an update from the manifest to the installed bundle. build validates the configuration,
 * check walks the endpoints and returns an Update when a newer version is offered, download
 * fetches that archive into a scratch file and verifies it, and install hands the bytes to the
 * bundle swap. The methods share only the stored configuration; what one step learns reaches the
 * next through the caller, as the Update and the ArchiveFile. Errors travel back as Result values,
 * and a stop token can end both network steps.
 */
#include "host/updater/updater.hpp"

#include <chrono>

#include "common/logging.hpp"
#include "host/updater/bundle_swap.hpp"
#include "host/updater/http_get.hpp"
#include "host/updater/manifest.hpp"
#include "host/updater/minisign.hpp"
#include "host/updater/semver.hpp"
#include "host/updater/url.hpp"

namespace perlune::updater {
namespace {

// 1 MiB, since the manifest is collected in memory.
constexpr std::uint64_t kManifestCap = 1024 * 1024;
// Without a size in the manifest, no archive may be bigger than this.
constexpr std::uint64_t kArchiveCap = 512ull * 1024 * 1024;

std::shared_ptr<spdlog::logger> log() { return logging::get("perlune::host::updater"); }

std::string strip_v(std::string_view version) {
  if (!version.empty() && version.front() == 'v') version.remove_prefix(1);
  return std::string(version);
}

// A signature over an older archive must not pass for the new release: the
// signed comment names the version it was made for.
bool names_version(std::string_view trusted_comment, const std::string& version) {
  // Both sides lose a leading "v", so "version:v2.5.0" matches an update spelled "2.5.0". The
  // whole field must be equal: "version:2.5.0-rc.1" does not match "2.5.0".
  const std::string wanted = strip_v(version);
  std::size_t at = 0;
  // at may equal the size after a trailing separator. substr then gives an empty last field, and
  // the search finds no further separator, which ends the loop.
  while (at <= trusted_comment.size()) {
    const auto end = trusted_comment.find_first_of(" \t", at);
    const auto field = trusted_comment.substr(at, end == std::string_view::npos ? end : end - at);
    if (field.starts_with("version:") && strip_v(field.substr(8)) == wanted) return true;
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return false;
}

std::string user_agent(const Config& config) { return "Perlune-Updater/" + config.current_version; }

}  // namespace

// Refuses bad settings up front, so a wrong address, key or running version shows when the updater
// is built and not at the first check. The parsed forms are thrown away, and check and download
// parse the stored text again.
Result<Updater> Updater::build(Config config) {
  if (config.endpoints.empty()) return fail("no update endpoints are configured");
  for (const auto& endpoint : config.endpoints) {
    if (auto ok = parse_fetch_url(endpoint); !ok)
      return fail("update endpoint " + endpoint + ": " + ok.error());
  }
  if (config.public_key.empty()) return fail("no update public key is configured");
  if (auto key = minisign::parse_public_key(config.public_key); !key)
    return fail("the update public key is unusable: " + key.error());
  if (auto v = parse_manifest_version(config.current_version); !v)
    return fail("the running version \"" + config.current_version +
                "\" is malformed: " + v.error());
  if (config.target.empty()) config.target = current_target();
  return Updater(std::move(config));
}

Result<std::optional<Update>> Updater::check(std::stop_token stop) const {
  const auto current = parse_manifest_version(config_.current_version);
  if (!current) return fail(current.error());
  std::string last_failure;
  for (const auto& endpoint : config_.endpoints) {
    if (stop.stop_requested()) return fail(kStoppedError);
    // A return inside the lambda ends the attempt on this endpoint only. The loop below decides
    // whether to go on to the next one.
    auto outcome = [&]() -> Result<std::optional<Update>> {
      auto url = parse_fetch_url(endpoint);
      if (!url) return fail(url.error());
      std::string body;
      GetOptions options;
      options.step_timeout = std::chrono::seconds(15);
      options.total_timeout = std::chrono::seconds(30);
      options.max_body = kManifestCap;
      options.user_agent = user_agent(config_);
      options.stop = stop;
      options.on_body = [&](std::span<const std::uint8_t> piece, std::optional<std::uint64_t>) {
        body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
      };
      auto response = http_get(*url, options);
      if (!response) return fail(response.error());
      if (response->status != 200)
        return fail("the manifest request answered status " + std::to_string(response->status));
      auto manifest = parse_manifest(body);
      if (!manifest) return fail(manifest.error());
      // No update is a success, so it also ends the search. The test comes before the platform
      // lookup, so a manifest that is not newer need not list this platform.
      if (!(manifest->version > *current)) return std::optional<Update>();
      auto entry = platform_entry(*manifest, config_.target);
      if (!entry) return fail(entry.error());
      Update update;
      update.version = manifest->version_text;
      update.url = std::move(entry->url);
      update.signature = std::move(entry->signature);
      update.size = entry->size;
      update.manifest = std::make_shared<const nlohmann::json>(std::move(manifest->raw));
      return std::optional<Update>(std::move(update));
    }();
    if (outcome) return outcome;
    // A stop also makes the request fail. Checking again keeps that from being logged as a fault
    // of the endpoint.
    if (stop.stop_requested()) return fail(kStoppedError);
    last_failure = endpoint + ": " + outcome.error();
    log()->info("update manifest unavailable from {}", last_failure);
  }
  return fail("no release manifest could be read; last failure: " + last_failure);
}

Result<ArchiveFile> Updater::download(const Update& update, const ProgressFn& on_chunk,
                                      std::stop_token stop) const {
  // Address, key and signature are parsed before any file or connection is opened, so unusable
  // input costs no download.
  auto url = parse_fetch_url(update.url);
  if (!url) return fail(url.error());
  auto key = minisign::parse_public_key(config_.public_key);
  if (!key) return fail(key.error());
  auto signature = minisign::parse_signature(update.signature);
  if (!signature) return fail("the release's signature is unusable: " + signature.error());

  std::error_code ec;
  const auto scratch =
      config_.scratch_dir.empty() ? std::filesystem::temp_directory_path(ec) : config_.scratch_dir;
  // ec can be set only by the lookup of the temporary folder; a configured folder leaves it clear.
  if (ec) return fail("no folder for the download: " + ec.message());
  auto file = ArchiveFile::create(scratch);
  if (!file) return fail(file.error());

  // A disk that fills up ends the request as a stop would, with its own reason.
  std::stop_source ended;
  // If stop was already requested, the callback runs right here and the request starts out
  // stopped. follow is declared after ended so that it is destroyed first and cannot reach a dead
  // stop source.
  std::stop_callback follow(stop, [&ended] { ended.request_stop(); });
  Result<void> written;
  minisign::Prehasher hasher;
  GetOptions options;
  options.step_timeout = std::chrono::seconds(30);
  // The size in the manifest doubles as the limit, so a longer body is cut off while it arrives; a
  // shorter one is caught by the size comparison after the request.
  options.max_body = update.size.value_or(kArchiveCap);
  options.user_agent = user_agent(config_);
  options.stop = ended.get_token();
  options.on_body = [&](std::span<const std::uint8_t> piece, std::optional<std::uint64_t> total) {
    // Pieces that still arrive after a failed write are dropped, so the first write error is kept.
    if (!written) return;
    written = file->append(piece);
    if (!written) {
      ended.request_stop();
      return;
    }
    // Hashing follows the write, so the hash covers just the bytes that reached the file. A legacy
    // signature needs no running hash.
    if (signature->prehashed) hasher.update(piece);
    if (on_chunk) on_chunk(piece.size(), total);
  };
  auto response = http_get(*url, options);
  // Must come before the response check: a failed write stops the request, and the message about
  // the stop would hide the real reason.
  if (!written) return fail(written.error());
  if (!response) return fail("downloading the update failed: " + response.error());
  if (response->status < 200 || response->status > 299)
    return fail("Download request failed with status: " + std::to_string(response->status));
  if (update.size && file->size() != *update.size)
    return fail("the download is " + std::to_string(file->size()) + " bytes; the release says " +
                std::to_string(*update.size));

  // A legacy signature signs the archive itself, so it is read back from disk.
  Result<std::string> trusted = fail("the download could not be checked");
  if (signature->prehashed) {
    trusted = minisign::verify_prehashed(*key, *signature, hasher.finish());
  } else if (auto bytes = file->view()) {
    trusted = minisign::verify(*key, *signature, *bytes);
  } else {
    trusted = fail(bytes.error());
  }
  if (!trusted) return fail(trusted.error());
  // Read only after verification succeeded, because the version counts only when it stands in the
  // signed comment.
  if (!names_version(*trusted, update.version))
    return fail("signature verification failed: the signature is not for version " +
                update.version);
  return std::move(file.value());
}

// update serves only the log line; what gets installed is decided by bytes alone.
Result<void> Updater::install(const Update& update, std::span<const std::uint8_t> bytes) const {
  auto done = install_bundle(bytes, config_.bundle);
  if (done) log()->info("installed version {} into {}", update.version, config_.bundle.string());
  return done;
}

// Chosen by the compiler's target macros, so an x86_64 build run under emulation still asks for
// x86_64 archives.
std::string current_target() {
#if defined(__APPLE__)
  const std::string os = "darwin";
#elif defined(_WIN32)
  const std::string os = "windows";
#else
  const std::string os = "linux";
#endif
#if defined(__aarch64__) || defined(_M_ARM64)
  return os + "-aarch64";
#elif defined(__x86_64__) || defined(_M_X64)
  return os + "-x86_64";
#elif defined(__i386__)
  return os + "-i686";
#elif defined(__arm__)
  return os + "-armv7";
#else
  return os + "-unknown";
#endif
}

// Works on the path text alone: symbolic links are not resolved and the file need not exist.
std::filesystem::path bundle_of_executable(const std::filesystem::path& executable) {
#if defined(__APPLE__)
  // perlune.app/Contents/MacOS/perlune
  return executable.parent_path().parent_path().parent_path();
#else
  return executable.parent_path();
#endif
}

}  // namespace perlune::updater
