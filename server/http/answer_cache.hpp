#pragma once
// Answers to reads that depend only on what is stored, kept in memory until
// the store's change count moves or the token that earned them expires. A
// kept answer is found by its exact request and bearer token, so it is only
// ever given again to the holder of the token it was made for.
#include <cstdint>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "server/http/message.hpp"

namespace perlune::server::http {

class AnswerCache {
 public:
  // The store's change count; nullopt keeps nothing.
  using Version = std::function<std::optional<std::uint64_t>()>;

  explicit AnswerCache(Version version, std::size_t max_bytes = 8 * 1024 * 1024);

  // Read before the work whose answer is kept: a write that lands meanwhile
  // moves the count past it, so that answer is never given.
  std::optional<std::uint64_t> version() const { return version_(); }

  void keep(std::string key, std::uint64_t version, std::int64_t expires_at,
            const Response& response);
  // The answer kept for key, if the count has not moved since and its token
  // is still good at now (seconds since the epoch).
  std::optional<Response> find(const std::string& key, std::int64_t now) const;

  // The key of a request made with token: method, path, query and token.
  static std::string key(const Request& request, const std::string& token);

 private:
  struct Entry {
    std::uint64_t version;
    std::int64_t expires_at;
    Response response;
  };
  Version version_;
  std::size_t max_bytes_;
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  std::size_t bytes_ = 0;
};

}  // namespace perlune::server::http
