#pragma once
// A stand-in for the server behind the Transport interface: it keeps tokens
// and accepted readings the way the real one does, and can be taken down,
// made to refuse consent, or made to answer a given status.
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sidecars/watcher/transport.hpp"

namespace perlune::watcher::testing {

class FakeServer final : public Transport {
 public:
  struct Request {
    std::string path;
    std::string bearer;
    nlohmann::json body;
  };

  std::set<std::string> refresh_tokens{"rt-good"};
  std::optional<std::string> rotate_to;  // hand out this refresh token next
  int expires_in = 900;
  bool down = false;
  bool consented = true;
  std::deque<int> activity_statuses;  // answers for the next /activity posts
  std::vector<Request> requests;
  std::vector<nlohmann::json> accepted;  // readings, in arrival order
  // The GET /privacy answer; privacy_down makes that request fail alone.
  nlohmann::json privacy = {{"rules", nlohmann::json::array()}, {"exclude_unknown", false}};
  bool privacy_down = false;
  std::optional<std::string> privacy_text;  // sent as it is instead of `privacy`
  std::vector<std::string> bodies;          // every POST body as sent, for leak checks
  std::vector<Request> fetches;             // GET requests, kept apart from the POSTs

  void expire_access_tokens() { access_tokens_.clear(); }
  std::size_t count(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : requests) n += r.path == path ? 1 : 0;
    return n;
  }

  Result<HttpResponse> post_json(const std::string& path, const std::string& bearer,
                                 const std::string& json_body) override {
    bodies.push_back(json_body);
    requests.push_back({path, bearer, nlohmann::json::parse(json_body)});
    if (down) return fail("connecting: Connection refused");
    const auto& body = requests.back().body;
    if (path == "/auth/refresh") {
      const std::string token = body.value("refresh_token", "");
      if (!refresh_tokens.contains(token)) return HttpResponse{401, R"({"detail":"invalid"})"};
      const std::string access = "at-" + std::to_string(++issued_);
      access_tokens_.insert(access);
      nlohmann::json answer = {
          {"access_token", access}, {"token_type", "bearer"}, {"expires_in", expires_in}};
      if (rotate_to) {
        refresh_tokens = {*rotate_to};
        answer["refresh_token"] = *rotate_to;
        rotate_to.reset();
      }
      return HttpResponse{200, answer.dump()};
    }
    if (path == "/activity") {
      if (!access_tokens_.contains(bearer)) return HttpResponse{401, R"({"detail":"expired"})"};
      if (!activity_statuses.empty()) {
        const int status = activity_statuses.front();
        activity_statuses.pop_front();
        if (status != 201) return HttpResponse{status, R"({"detail":"no"})"};
      }
      if (!consented) return HttpResponse{403, R"({"detail":"no consent"})"};
      for (const auto& r : body.at("readings")) accepted.push_back(r);
      return HttpResponse{201, nlohmann::json{{"accepted", body.at("readings").size()}}.dump()};
    }
    return HttpResponse{404, R"({"detail":"not found"})"};
  }

  Result<HttpResponse> get_json(const std::string& path, const std::string& bearer) override {
    fetches.push_back({path, bearer, nullptr});
    if (down || (path == "/privacy" && privacy_down)) return fail("connecting: Connection refused");
    if (!access_tokens_.contains(bearer)) return HttpResponse{401, R"({"detail":"expired"})"};
    if (path == "/privacy") return HttpResponse{200, privacy_text.value_or(privacy.dump())};
    return HttpResponse{404, R"({"detail":"not found"})"};
  }

 private:
  std::set<std::string> access_tokens_;
  int issued_ = 0;
};

}  // namespace perlune::watcher::testing
