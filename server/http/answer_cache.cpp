/*
 * Keeps responses in a map under a byte budget and hands back copies while the change count and
 * expiry still allow it. keep stores under an exclusive lock and makes room when needed; find
 * takes a shared lock, so readers do not block each other, and leaves stale entries for keep to
 * remove.
 */
#include "server/http/answer_cache.hpp"

#include <mutex>

namespace perlune::server::http {

namespace {

// Adding and removing an entry must use this same sum, or bytes_ drifts from what the map holds.
std::size_t weight(const std::string& key, const Response& r) {
  std::size_t n = key.size() + r.body.size() + r.content_type.size() + 64;
  for (const auto& [name, value] : r.headers) n += name.size() + value.size();
  return n;
}

}  // namespace

AnswerCache::AnswerCache(Version version, std::size_t max_bytes)
    : version_(std::move(version)), max_bytes_(max_bytes) {}

std::string AnswerCache::key(const Request& request, const std::string& token) {
  std::string k;
  k.reserve(request.method.size() + request.path.size() + token.size() + 8);
  k += request.method;
  k += ' ';
  k += request.path;
  for (const auto& [name, value] : request.query) {
    // Lengths first, so no two different queries write the same key.
    k += '?';
    // A query of a=bc is written as "?1:a2:bc".
    k += std::to_string(name.size());
    k += ':';
    k += name;
    k += std::to_string(value.size());
    k += ':';
    k += value;
  }
  k += '\n';
  k += token;
  return k;
}

void AnswerCache::keep(std::string key, std::uint64_t version, std::int64_t expires_at,
                       const Response& response) {
  const std::size_t size = weight(key, response);
  // With the default 8 MiB budget, an answer over 2 MiB is not kept. This also means one answer
  // fits once the map is cleared.
  if (size > max_bytes_ / 4) return;
  std::unique_lock lock(mutex_);
  const auto current = version_();
  if (!current || *current != version) return;  // already out of date
  // The old entry must go first: emplace would leave it in place while bytes_ grew.
  if (auto it = entries_.find(key); it != entries_.end()) {
    bytes_ -= weight(it->first, it->second.response);
    entries_.erase(it);
  }
  if (bytes_ + size > max_bytes_) {
    // Out-of-date answers go first; when that is not enough, all of them.
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->second.version != *current) {
        bytes_ -= weight(it->first, it->second.response);
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
    if (bytes_ + size > max_bytes_) {
      entries_.clear();
      bytes_ = 0;
    }
  }
  bytes_ += size;
  entries_.emplace(std::move(key), Entry{version, expires_at, response});
}

std::optional<Response> AnswerCache::find(const std::string& key, std::int64_t now) const {
  const auto current = version_();
  if (!current) return std::nullopt;
  std::shared_lock lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  const Entry& e = it->second;
  if (e.version != *current || now >= e.expires_at) return std::nullopt;
  return e.response;
}

}  // namespace perlune::server::http
