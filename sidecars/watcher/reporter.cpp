#include "sidecars/watcher/reporter.hpp"

#include <algorithm>

#include <spdlog/logger.h>
#include <nlohmann/json.hpp>

#include "common/json_strict.hpp"

namespace perlune::watcher {
namespace {

// Refresh this long before the server's stated expiry (at most half the
// lifetime), so a batch is not sent with a token that runs out on the way.
constexpr std::chrono::seconds kExpiryMargin{30};
// When the server does not say how long a token lasts.
constexpr std::chrono::seconds kDefaultLifetime{300};

// The token goes into a header line: visible ASCII only, so nothing the
// server hands out can split or add header lines.
bool header_safe(const std::string& token) {
  if (token.empty() || token.size() > 8192) return false;
  for (const char c : token)
    if (c <= ' ' || c > '~') return false;
  return true;
}

bool is_2xx(int status) { return status >= 200 && status < 300; }

// Answers that say the batch itself is unacceptable; sending it again can
// never succeed, and keeping it would block every later reading.
bool rejects_batch(int status) { return status == 400 || status == 413 || status == 422; }

}  // namespace

Reporter::Reporter(Transport& transport, std::string refresh_token, BackoffPolicy backoff,
                   std::shared_ptr<spdlog::logger> log, PrivacyFilter privacy)
    : transport_(transport),
      refresh_token_(std::move(refresh_token)),
      policy_(backoff),
      log_(std::move(log)),
      privacy_(std::move(privacy)) {}

void Reporter::flush(ReadingBuffer& buffer, Clock::time_point now) {
  if (refused_) {
    buffer.clear();
    return;
  }
  if (retry_at_ && now < *retry_at_) return;
  while (!buffer.empty()) {
    const Step step = send_batch(buffer, now);
    if (step == Step::retry_later || step == Step::stop) return;
  }
}

Reporter::Step Reporter::send_batch(ReadingBuffer& buffer, Clock::time_point now) {
  const std::vector<Reading> batch = buffer.peek(kBatchSize);

  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!ensure_access(now)) {
      if (refused_) {
        buffer.clear();
        return Step::stop;
      }
      return Step::retry_later;
    }
    // After ensure_access, so the rules fetched with a new token apply.
    std::vector<Reading> filtered = batch;
    privacy_.apply(filtered);
    const std::string body = activity_body(filtered);
    auto resp = transport_.post_json("/activity", access_token_, body);
    if (!resp) {
      fail_transiently(now, resp.error());
      return Step::retry_later;
    }
    const int status = resp->status;
    if (is_2xx(status)) {
      buffer.pop(batch.size());
      if (backoff_.count() != 0) log_->info("server reachable again; sending resumed");
      backoff_ = std::chrono::seconds(0);
      retry_at_.reset();
      return Step::sent;
    }
    if (status == 401) {
      // The access token ran out early (or the server restarted): one fresh
      // token, one more try.
      access_token_.clear();
      continue;
    }
    if (status == 403) {
      log_->warn("server refused readings: monitoring is not consented to; dropped {} readings",
                 buffer.size());
      buffer.clear();
      backoff_ = std::chrono::seconds(0);
      retry_at_.reset();
      return Step::dropped;
    }
    if (rejects_batch(status)) {
      log_->error("server rejected a batch of readings (HTTP {}); dropped {} readings", status,
                  batch.size());
      buffer.pop(batch.size());
      return Step::dropped;
    }
    fail_transiently(now, "HTTP " + std::to_string(status));
    return Step::retry_later;
  }
  fail_transiently(now, "access token refused twice in a row");
  return Step::retry_later;
}

bool Reporter::ensure_access(Clock::time_point now) {
  if (!access_token_.empty() && now < refresh_due_) return true;
  access_token_.clear();

  const std::string body = nlohmann::json{{"refresh_token", refresh_token_}}.dump();
  auto resp = transport_.post_json("/auth/refresh", "", body);
  if (!resp) {
    fail_transiently(now, resp.error());
    return false;
  }
  if (resp->status == 401) {
    refused_ = true;
    retry_at_.reset();
    log_->error(
        "server refused the refresh token; readings will not be sent until the watcher is "
        "restarted with a new one");
    return false;
  }
  if (!is_2xx(resp->status)) {
    fail_transiently(now, "token refresh answered HTTP " + std::to_string(resp->status));
    return false;
  }
  const auto json = parse_bounded(resp->body).value_or(nlohmann::json());
  if (!json.is_object() || !json.contains("access_token") || !json["access_token"].is_string() ||
      !header_safe(json["access_token"].get_ref<const std::string&>())) {
    fail_transiently(now, "token refresh answer has no access token");
    return false;
  }
  access_token_ = json["access_token"].get<std::string>();
  std::chrono::seconds lifetime = kDefaultLifetime;
  if (json.contains("expires_in") && json["expires_in"].is_number()) {
    const double secs = json["expires_in"].get<double>();
    if (secs > 0 && secs < 1e9) lifetime = std::chrono::seconds(static_cast<long long>(secs));
  }
  refresh_due_ = now + lifetime - std::min(kExpiryMargin, lifetime / 2);
  // A server that rotates refresh tokens hands out the next one here.
  if (json.contains("refresh_token") && json["refresh_token"].is_string() &&
      !json["refresh_token"].get_ref<const std::string&>().empty())
    refresh_token_ = json["refresh_token"].get<std::string>();
  fetch_privacy_rules();
  return true;
}

void Reporter::fetch_privacy_rules() {
  auto resp = transport_.get_json("/privacy", access_token_);
  std::string why = resp ? "HTTP " + std::to_string(resp->status) : resp.error();
  if (resp && is_2xx(resp->status)) {
    auto taken = privacy_.update(resp->body);
    if (taken) return;
    why = taken.error();
  }
  if (privacy_.unreadable()) {
    log_->warn("the privacy rules cannot be read ({}); readings leave with their time only", why);
    return;
  }
  log_->warn("fetching the privacy rules failed ({}); {}", why,
             privacy_.known() ? "the last ones stay" : "the server applies them");
}

void Reporter::fail_transiently(Clock::time_point now, const std::string& why) {
  backoff_ = backoff_.count() == 0 ? policy_.first : std::min(backoff_ * 2, policy_.max);
  retry_at_ = now + backoff_;
  log_->warn("sending readings failed ({}); retrying in {}s", why, backoff_.count());
}

}  // namespace perlune::watcher
