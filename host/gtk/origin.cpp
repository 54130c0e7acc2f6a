#include "host/gtk/origin.hpp"

#include <glib.h>

#include <string>

namespace perlune::host::gtk {

namespace {

struct Parts {
  std::string scheme;
  std::string host;
  int port = -1;
};

// The authority as written: between "//" and the path, query or fragment.
std::string_view raw_authority(std::string_view url) {
  const auto start = url.find("://");
  if (start == std::string_view::npos) return {};
  const auto rest = url.substr(start + 3);
  return rest.substr(0, rest.find_first_of("/?#"));
}

bool parse(std::string_view url, Parts& out) {
  // The URI parser decodes escapes in the host ("ap%70" reads as "app"),
  // while the web engine keeps a custom scheme's host as written and so
  // gives such a page an origin of its own. A host is compared as written:
  // escapes and user names in it are refused outright.
  const auto authority = raw_authority(url);
  if (authority.find_first_of("%@") != std::string_view::npos) return false;
  const std::string text(url);
  GError* error = nullptr;
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, &error);
  if (uri == nullptr) {
    g_clear_error(&error);
    return false;
  }
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  if (scheme == nullptr || host == nullptr || *host == '\0') {
    g_uri_unref(uri);
    return false;
  }
  gchar* lower = g_ascii_strdown(scheme, -1);
  out.scheme = lower;
  g_free(lower);
  out.host = host;
  out.port = g_uri_get_port(uri);
  // The parsed host must be the one written (IPv6 literals lose brackets).
  const std::string written(authority.substr(0, authority.rfind(']') == std::string_view::npos
                                                    ? authority.find(':')
                                                    : authority.rfind(']') + 1));
  const bool bracketed = written.size() >= 2 && written.front() == '[' && written.back() == ']';
  if ((bracketed ? written.substr(1, written.size() - 2) : written) != out.host) {
    g_uri_unref(uri);
    return false;
  }
  if (out.port == -1 && out.scheme == "http") out.port = 80;
  if (out.port == -1 && out.scheme == "https") out.port = 443;
  // Hosts of http(s) are case-insensitive; a custom scheme's host is opaque
  // and compared as written, as the web engine does.
  if (out.scheme == "http" || out.scheme == "https") {
    gchar* h = g_ascii_strdown(out.host.c_str(), -1);
    out.host = h;
    g_free(h);
  }
  g_uri_unref(uri);
  return true;
}

}  // namespace

bool same_origin(std::string_view url, std::string_view app_url) {
  Parts a, b;
  if (!parse(url, a) || !parse(app_url, b)) return false;
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

}  // namespace perlune::host::gtk
