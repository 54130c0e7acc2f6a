/*
 * Runs same_origin over two tables, one for an application URL with its own scheme and one for an
 * http server with an explicit port. Each row pairs a document URL with the expected answer, and
 * the URL is printed on failure so that the bad row can be found.
 */
#include "host/gtk/origin.hpp"

#include <gtest/gtest.h>

namespace perlune::host::gtk {
namespace {

TEST(SameOrigin, OnlyTheApplicationsOwnOriginPasses) {
  struct Case {
    const char* url;
    bool same;
  };
  // PERLUNE passes but APP does not: URL parsing lowercases the host only for special schemes such
  // as http.
  const Case app_cases[] = {
      {"perlune://app/", true},
      {"perlune://app/tasks?x=1#y", true},
      {"perlune://app", true},
      {"PERLUNE://app/", true},  // schemes are case-insensitive
      {"perlune://app.evil/", false},
      {"perlune://evil.app/", false},
      {"perlune://ap/", false},
      {"perlune://APP/", false},
      {"perlune://app:8080/", false},
      // Escapes in the host are refused, not decoded: the engine keeps them.
      {"perlune://ap%70/", false},
      {"perlune://%61pp/", false},
      {"perlune://app%2f/", false},
      {"perlune://app%00/", false},
      {"perlune://x@app/", false},
      {"perlune://app@evil/", false},
      {"perlune://app/%70ath", true},
      {"perlune://app/?q=%40#%25", true},
      {"perlunex://app/", false},
      {"http://app/", false},
      {"about:blank", false},
      {"about:srcdoc", false},
      {"data:text/html,<p>x</p>", false},
      {"blob:perlune://app/6f1c", false},
      {"file:///app/index.html", false},
      {"", false},
      {"not a url", false},
  };
  for (const auto& c : app_cases) EXPECT_EQ(same_origin(c.url, "perlune://app/"), c.same) << c.url;

  // Under http the host ignores case, so LOCALHOST passes. The port must still match: 5174 fails
  // against 5173, and so does a URL that leaves the port out.
  const Case dev_cases[] = {
      {"http://localhost:5173/", true},    {"http://LOCALHOST:5173/tasks", true},
      {"http://localhost:5174/", false},   {"http://localhost/", false},
      {"https://localhost:5173/", false},  {"http://localhost.evil:5173/", false},
      {"http://%6cocalhost:5173/", false}, {"http://user@localhost:5173/", false},
  };
  for (const auto& c : dev_cases)
    EXPECT_EQ(same_origin(c.url, "http://localhost:5173"), c.same) << c.url;
}

}  // namespace
}  // namespace perlune::host::gtk
