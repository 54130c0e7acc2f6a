#include "server/outbound/post.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdint>

namespace perlune::server::outbound {
namespace {

using Clock = std::chrono::steady_clock;

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// A part of the URL, or empty when it has none.
std::string url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return "";
  std::string out(text);
  curl_free(text);
  return out;
}

// The state of one transfer, shared with libcurl's callbacks.
struct Transfer {
  CURL* curl = nullptr;
  const OnBody* on_body = nullptr;
  std::chrono::milliseconds stall_limit{};  // zero: no stall check
  bool headers_read = false;
  bool success = false;
  std::string content_type;
  bool stopped = false;
  bool stalled = false;
  Clock::time_point last_progress = Clock::now();
  curl_off_t down = 0, up = 0;
};

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (!t->headers_read) {
    t->headers_read = true;
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    t->success = status >= 200 && status <= 299;
    char* type = nullptr;
    curl_easy_getinfo(t->curl, CURLINFO_CONTENT_TYPE, &type);
    if (type != nullptr) t->content_type = type;
  }
  if (!t->success) return n;
  if (!(*t->on_body)(std::string_view(data, n), t->content_type)) {
    t->stopped = true;
    return 0;  // libcurl ends the transfer with a write error
  }
  return n;
}

// Called at least once a second: ends a transfer that has not moved for the
// limit (not connected, no answer yet, or a pause in the answer).
int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* t = static_cast<Transfer*>(user);
  auto now = Clock::now();
  if (down != t->down || up != t->up) {
    t->down = down;
    t->up = up;
    t->last_progress = now;
    return 0;
  }
  if (now - t->last_progress > t->stall_limit) {
    t->stalled = true;
    return 1;
  }
  return 0;
}

}  // namespace

std::string versioned_root(std::string base) {
  while (base.ends_with('/')) base.pop_back();
  if (!base.ends_with("/v1")) base += "/v1";
  return base;
}

Result<void> check_base_url(const std::string& base_url) {
  init_curl_once();
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return fail("cannot start libcurl");
  if (curl_url_set(url.get(), CURLUPART_URL, base_url.c_str(), 0) != CURLUE_OK) {
    return fail("the base URL is not a valid http:// or https:// URL");
  }
  std::string scheme = url_part(url.get(), CURLUPART_SCHEME);
  if (scheme != "http" && scheme != "https") {
    return fail("the base URL must start with http:// or https://");
  }
  if (url_part(url.get(), CURLUPART_HOST).empty()) return fail("the base URL has no host");
  if (!url_part(url.get(), CURLUPART_USER).empty() ||
      !url_part(url.get(), CURLUPART_PASSWORD).empty()) {
    return fail("the base URL must not hold a user name or password (set the API key instead)");
  }
  if (!url_part(url.get(), CURLUPART_QUERY).empty() ||
      !url_part(url.get(), CURLUPART_FRAGMENT).empty()) {
    return fail("the base URL must not have a query or fragment");
  }
  return {};
}

Poster::Poster() { init_curl_once(); }

Poster::~Poster() {
  for (void* c : idle_) curl_easy_cleanup(static_cast<CURL*>(c));
}

void* Poster::take() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      void* c = idle_.back();
      idle_.pop_back();
      return c;
    }
  }
  return curl_easy_init();
}

void Poster::give(void* handle) {
  curl_easy_reset(static_cast<CURL*>(handle));  // keeps the connection, drops every option
  std::lock_guard lock(mutex_);
  idle_.push_back(handle);
}

Result<Outcome> Poster::post(const Request& request, const OnBody& on_body) {
  auto* c = static_cast<CURL*>(take());
  if (c == nullptr) return fail("cannot start libcurl");

  curl_slist* list = nullptr;
  std::unique_ptr<curl_mime, MimeDeleter> mime;
  if (request.form.empty()) {
    list = curl_slist_append(list, "Content-Type: application/json");
    // POSTFIELDS makes it a POST; CURLOPT_POST would undo a MIMEPOST.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.json.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.json.size()));
  } else {
    mime.reset(curl_mime_init(c));
    for (const FormPart& p : request.form) {
      curl_mimepart* part = curl_mime_addpart(mime.get());
      curl_mime_name(part, p.name.c_str());
      if (!p.filename.empty()) curl_mime_filename(part, p.filename.c_str());
      if (!p.type.empty()) curl_mime_type(part, p.type.c_str());
      curl_mime_data(part, p.data.data(), p.data.size());
    }
    curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
  }
  for (const std::string& h : request.headers) list = curl_slist_append(list, h.c_str());
  list = curl_slist_append(list, "Expect:");  // no 100-continue round trip before the upload
  if (!request.api_key.empty()) {
    list = curl_slist_append(list, ("Authorization: Bearer " + request.api_key).c_str());
  }
  std::unique_ptr<curl_slist, ListDeleter> headers(list);

  const long timeout_ms = static_cast<long>(std::max<std::int64_t>(1, request.timeout.count()));
  Transfer t;
  t.curl = c;
  t.on_body = &on_body;
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
#endif
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  if (request.whole_answer_within_timeout) {
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout_ms);
  } else {
    t.stall_limit = std::chrono::milliseconds(timeout_ms);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  }
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // requests run on many threads
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_TCP_NODELAY, 1L);

  const CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  mime.reset();  // before the handle is reset and lent out again
  give(c);

  Outcome out;
  if (t.stopped) {
    out.stopped = true;
  } else if (t.stalled || rc == CURLE_OPERATION_TIMEDOUT) {
    out.failure = Failure{Failure::Kind::kTimeout, "", 0};
  } else if (rc != CURLE_OK) {
    out.failure = Failure{Failure::Kind::kTransport, curl_easy_strerror(rc), 0};
  } else if (status < 200 || status > 299) {
    out.failure = Failure{Failure::Kind::kStatus, "", status};
  }
  return out;
}

}  // namespace perlune::server::outbound
