/*
 * Turns the command line and the environment into one checked Config, or into the message for the
 * first problem found. parse_config starts from the struct's defaults, reads the variables that
 * have a matching argument, lets the arguments overwrite them, and then checks the merged values
 * along with the variables that have no argument. The environment comes in as a function, so a
 * caller can pass process_env() or a made-up set of values. The parsing helpers report failure
 * through Result, and parse_config hands their text on unchanged.
 */
#include "server/app/config.hpp"

#include <algorithm>
#include <cstdlib>

#include "server/http/cors.hpp"
#include "server/util/url.hpp"

namespace perlune::server::app {

namespace {

std::vector<std::string> split_list(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find_first_of(", ", start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Accepts digits only, so a sign, a space or an empty value is refused before the range is looked
// at; min and max themselves are allowed. The 18-digit limit keeps std::stoll from throwing, since
// the largest 64-bit value has 19 digits.
Result<std::int64_t> parse_int(const std::string& name, const std::string& text, std::int64_t min,
                               std::int64_t max) {
  if (text.empty() || text.size() > 18 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return fail(name + " must be a whole number");
  }
  std::int64_t n = std::stoll(text);
  if (n < min || n > max) {
    return fail(name + " must be between " + std::to_string(min) + " and " + std::to_string(max));
  }
  return n;
}

// Takes its text by value because it lowercases it in place. The unsigned char parameter matters:
// std::tolower is undefined for negative values other than EOF, which a plain char can hold.
Result<bool> parse_bool(const std::string& name, std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (text == "1" || text == "true" || text == "yes" || text == "on") return true;
  if (text == "0" || text == "false" || text == "no" || text == "off") return false;
  return fail(name + " must be true or false");
}

}  // namespace

// A variable that is set but empty comes back as an empty string, not as nullopt. parse_config
// depends on the difference: some settings treat empty as unset, while numbers and booleans reject
// it.
Env process_env() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

// Splits at the last colon, since an IPv6 host has colons of its own: "[::1]:8000" splits at index
// 5 into "[::1]" and "8000", and the brackets then come off to leave "::1". An empty host before
// the colon is refused, while port 0 is allowed.
Result<std::pair<std::string, std::uint16_t>> parse_listen(const std::string& text) {
  auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return fail("listen address must be HOST:PORT");
  std::string host = text.substr(0, colon);
  if (host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  auto port = parse_int("listen port", text.substr(colon + 1), 0, 65535);
  if (!port) return fail(port.error());
  return std::make_pair(host, static_cast<std::uint16_t>(*port));
}

// The defaults in this text are typed by hand, not read from Config, so a change to an initialiser
// there, such as port 8000 or the pool size of 8, has to be repeated here.
std::string usage() {
  return "Usage: perlune-server [--listen HOST:PORT] [--data DIR] [--cors-origin ORIGIN]...\n"
         "                      [--tls-cert FILE --tls-key FILE]\n"
         "\n"
         "  --listen HOST:PORT   address to serve (PERLUNE_LISTEN; default 127.0.0.1:8000)\n"
         "  --data DIR           database, mail outbox and generated secret (PERLUNE_DATA;\n"
         "                       default $XDG_DATA_HOME/perlune-server)\n"
         "  --cors-origin ORIGIN an extra origin allowed to call the API, repeatable\n"
         "                       (PERLUNE_CORS_ORIGINS, comma-separated)\n"
         "  --tls-cert FILE      serve HTTPS with this certificate chain (PERLUNE_TLS_CERT)\n"
         "  --tls-key FILE       and this private key (PERLUNE_TLS_KEY)\n"
         "  --database URL       keep everything in PostgreSQL, postgresql://USER@HOST/DB\n"
         "                       (PERLUNE_DATABASE_URL; default SQLite in the data folder)\n"
         "\n"
         "Environment only: PERLUNE_SECRET_KEY (token signing secret, at least 32 characters),\n"
         "PERLUNE_ACCESS_TOKEN_MINUTES (15), PERLUNE_REFRESH_TOKEN_DAYS (30),\n"
         "PERLUNE_CONSENT_VERSION (1), PERLUNE_ACCOUNT_DELETION (true), PERLUNE_MAX_BODY_BYTES,\n"
         "PERLUNE_WORK_THREADS (4), PERLUNE_HTTP_IDLE_SECONDS (60),\n"
         "PERLUNE_VOICE_IDLE_SECONDS (60), PERLUNE_VOICE_SESSIONS (64),\n"
         "PERLUNE_WEB_ORIGIN (the web UI's origin, for links in mails), PERLUNE_SMTP_URL,\n"
         "PERLUNE_SMTP_FROM, PERLUNE_SMTP_USERNAME, PERLUNE_SMTP_PASSWORD,\n"
         "PERLUNE_DATABASE_POOL (8), PERLUNE_HASH_THREADS (2), PERLUNE_TRUST_FORWARDED_FOR "
         "(false),\n"
         "PERLUNE_SIGNUPS_PER_HOUR (10), SPDLOG_LEVEL.\n";
}

Result<Config> parse_config(const std::vector<std::string>& args, const Env& env) {
  Config c;
  c.cors_origins = http::Cors::default_origins();
  // Both stay unparsed until the arguments are read, so a malformed PERLUNE_LISTEN does not matter
  // when --listen replaces it.
  std::optional<std::string> listen = env("PERLUNE_LISTEN");
  std::optional<std::string> data = env("PERLUNE_DATA");
  // Origins add up instead of replacing each other: the defaults come first, then these, then
  // those from --cors-origin.
  if (auto v = env("PERLUNE_CORS_ORIGINS")) {
    for (auto& o : split_list(*v)) c.cors_origins.push_back(o);
  }
  if (auto v = env("PERLUNE_TLS_CERT")) c.tls_cert_file = *v;
  if (auto v = env("PERLUNE_TLS_KEY")) c.tls_key_file = *v;
  if (auto v = env("PERLUNE_DATABASE_URL")) c.database_url = *v;

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Handles both "--data=/d" and "--data /d". The cut is at the first '=', so a database URL
    // with '=' further on stays whole. The second form advances i, which keeps the loop from
    // reading the value as an argument of its own.
    auto value = [&](const std::string& name) -> Result<std::string> {
      auto eq = a.find('=');
      if (eq != std::string::npos) return a.substr(eq + 1);
      if (i + 1 >= args.size()) return fail(name + " needs a value");
      return args[++i];
    };
    // The '=' is part of the prefix so that "--database=..." is not taken for "--data".
    auto is = [&](const char* name) {
      return a == name || a.rfind(std::string(name) + "=", 0) == 0;
    };
    if (a == "--help" || a == "-h") {
      c.show_help = true;
    } else if (a == "--version") {
      c.show_version = true;
    } else if (is("--listen")) {
      auto v = value("--listen");
      if (!v) return fail(v.error());
      listen = *v;
    } else if (is("--data")) {
      auto v = value("--data");
      if (!v) return fail(v.error());
      data = *v;
    } else if (is("--cors-origin")) {
      auto v = value("--cors-origin");
      if (!v) return fail(v.error());
      for (auto& o : split_list(*v)) c.cors_origins.push_back(o);
    } else if (is("--tls-cert")) {
      auto v = value("--tls-cert");
      if (!v) return fail(v.error());
      c.tls_cert_file = *v;
    } else if (is("--database")) {
      auto v = value("--database");
      if (!v) return fail(v.error());
      c.database_url = *v;
    } else if (is("--tls-key")) {
      auto v = value("--tls-key");
      if (!v) return fail(v.error());
      c.tls_key_file = *v;
    } else {
      return fail("unknown argument \"" + a + "\"");
    }
  }

  if (listen) {
    auto l = parse_listen(*listen);
    if (!l) return fail(l.error());
    c.host = l->first;
    c.port = l->second;
  }
  // An empty value counts as missing, so an empty --data falls through to XDG_DATA_HOME and then
  // HOME.
  if (data && !data->empty()) {
    c.data_dir = *data;
  } else if (auto xdg = env("XDG_DATA_HOME"); xdg && !xdg->empty()) {
    c.data_dir = *xdg + "/perlune-server";
  } else if (auto home = env("HOME"); home && !home->empty()) {
    c.data_dir = *home + "/.local/share/perlune-server";
  } else {
    return fail("no data folder: pass --data DIR");
  }
  // True when exactly one of the two is set. It runs after the merge, so the certificate may come
  // from the environment and the key from an argument.
  if (c.tls_cert_file.empty() != c.tls_key_file.empty()) {
    return fail("TLS needs both --tls-cert and --tls-key");
  }

  if (auto v = env("PERLUNE_SECRET_KEY"); v && !v->empty()) {
    if (v->size() < 32) return fail("PERLUNE_SECRET_KEY must be at least 32 characters");
    c.signing_secret = *v;
  }
  // The numeric and boolean variables from here on share one pattern: unset keeps the default, and
  // a bad value ends parsing with an error. Here the most allowed is 1440 minutes, and 15 becomes
  // 900 seconds.
  if (auto v = env("PERLUNE_ACCESS_TOKEN_MINUTES")) {
    auto n = parse_int("PERLUNE_ACCESS_TOKEN_MINUTES", *v, 1, 24 * 60);
    if (!n) return fail(n.error());
    c.handlers.access_token_lifetime = std::chrono::seconds(*n * 60);
  }
  if (auto v = env("PERLUNE_REFRESH_TOKEN_DAYS")) {
    auto n = parse_int("PERLUNE_REFRESH_TOKEN_DAYS", *v, 1, 3650);
    if (!n) return fail(n.error());
    c.handlers.refresh_token_lifetime = std::chrono::seconds(*n * 24 * 3600);
  }
  if (auto v = env("PERLUNE_CONSENT_VERSION")) {
    auto n = parse_int("PERLUNE_CONSENT_VERSION", *v, 1, 1000000);
    if (!n) return fail(n.error());
    c.handlers.consent_version = *n;
  }
  if (auto v = env("PERLUNE_ACCOUNT_DELETION")) {
    auto b = parse_bool("PERLUNE_ACCOUNT_DELETION", *v);
    if (!b) return fail(b.error());
    c.handlers.deletion_enabled = *b;
  }
  if (auto v = env("PERLUNE_MAX_BODY_BYTES")) {
    auto n = parse_int("PERLUNE_MAX_BODY_BYTES", *v, 1024, 512LL * 1024 * 1024);
    if (!n) return fail(n.error());
    c.max_body_bytes = static_cast<std::size_t>(*n);
  }
  if (auto v = env("PERLUNE_WORK_THREADS")) {
    auto n = parse_int("PERLUNE_WORK_THREADS", *v, 1, 256);
    if (!n) return fail(n.error());
    c.work_threads = static_cast<int>(*n);
  }
  if (auto v = env("PERLUNE_WEB_ORIGIN"); v && !v->empty()) {
    std::string origin = *v;
    if (origin.ends_with('/')) origin.pop_back();
    if (util::url_origin(origin) != origin) {
      return fail("PERLUNE_WEB_ORIGIN must be an origin such as https://app.example.com");
    }
    c.handlers.web_origin = origin;
    // The web UI there calls the API.
    if (std::find(c.cors_origins.begin(), c.cors_origins.end(), origin) == c.cors_origins.end()) {
      c.cors_origins.push_back(origin);
    }
  }
  if (auto v = env("PERLUNE_HTTP_IDLE_SECONDS")) {
    auto n = parse_int("PERLUNE_HTTP_IDLE_SECONDS", *v, 1, 3600);
    if (!n) return fail(n.error());
    c.http_idle_timeout = std::chrono::seconds(*n);
  }
  if (auto v = env("PERLUNE_VOICE_SESSIONS")) {
    auto n = parse_int("PERLUNE_VOICE_SESSIONS", *v, 1, 10000);
    if (!n) return fail(n.error());
    c.handlers.voice_sessions = static_cast<int>(*n);
  }
  if (auto v = env("PERLUNE_VOICE_IDLE_SECONDS")) {
    auto n = parse_int("PERLUNE_VOICE_IDLE_SECONDS", *v, 1, 3600);
    if (!n) return fail(n.error());
    c.handlers.voice_idle_timeout = std::chrono::seconds(*n);
  }
  // Checked after the arguments so that it covers a URL from either source. Empty passes, as it
  // selects SQLite.
  if (!c.database_url.empty() && c.database_url.rfind("postgresql://", 0) != 0 &&
      c.database_url.rfind("postgres://", 0) != 0) {
    return fail("the database URL must start with postgresql://");
  }
  if (auto v = env("PERLUNE_DATABASE_POOL")) {
    auto n = parse_int("PERLUNE_DATABASE_POOL", *v, 1, 512);
    if (!n) return fail(n.error());
    c.database_pool_size = static_cast<std::size_t>(*n);
  }
  if (auto v = env("PERLUNE_HASH_THREADS")) {
    auto n = parse_int("PERLUNE_HASH_THREADS", *v, 1, 64);
    if (!n) return fail(n.error());
    c.hash_threads = static_cast<int>(*n);
  }
  if (auto v = env("PERLUNE_SIGNUPS_PER_HOUR")) {
    auto n = parse_int("PERLUNE_SIGNUPS_PER_HOUR", *v, 1, 1000000);
    if (!n) return fail(n.error());
    c.signups_per_hour = static_cast<int>(*n);
  }
  if (auto v = env("PERLUNE_TRUST_FORWARDED_FOR")) {
    auto b = parse_bool("PERLUNE_TRUST_FORWARDED_FOR", *v);
    if (!b) return fail(b.error());
    c.handlers.trust_forwarded_for = *b;
  }
  // Taken without checks. value_or steps in only for an unset variable, so an empty
  // PERLUNE_SMTP_FROM stays empty.
  c.smtp.url = env("PERLUNE_SMTP_URL").value_or("");
  c.smtp.from = env("PERLUNE_SMTP_FROM").value_or("Perlune <no-reply@perlune.app>");
  c.smtp.username = env("PERLUNE_SMTP_USERNAME").value_or("");
  c.smtp.password = env("PERLUNE_SMTP_PASSWORD").value_or("");
  return c;
}

}  // namespace perlune::server::app
