#include "common/wildcard.hpp"

#include <gtest/gtest.h>

#include <string>

namespace perlune {
namespace {

TEST(Wildcard, MatchesWholeTextsWithStarsAndIgnoresCase) {
  const std::string long_a(5000, 'a');
  const std::string long_title = "Inbox " + std::string(100000, 'x') + " Mail";
  struct Case {
    std::string pattern;
    std::string text;
    bool match;
  };
  const Case cases[] = {
      {"zoom", "Zoom", true},
      {"zoom", "zoomer", false},
      {"*", "", true},
      {"", "", true},
      {"", "a", false},
      {"Meet - *", "Meet - abc-defg-hij", true},
      {"Meet - *", "Agenda: Meet - later", false},
      {"*huddle*", "Huddle with Ana", true},
      {"a*b*c", "a-c-b-c", true},
      {"a*b*c", "a-c-b", false},
      {"ab*ba", "aba", false},
      {"*.pptx", "deck.pptx.bak", false},
      {"**", "anything", true},
      {"*private browsing*", "Bank — Mozilla Firefox Private Browsing", true},
      {"*INCOGNITO*", "New Tab - Google Chrome (Incognito)", true},
      // UTF-8 titles: multi-byte letters match byte for byte.
      {"*Überweisung*", "Online-Banking: Überweisung – Firefox", true},
      {"*überweisung*", "Online-Banking: Überweisung – Firefox", false},
      {"*日本語*", "メモ 日本語の文書", true},
      {"*–*", "a - b", false},
      // Many stars against a long text: each piece is looked for once, left
      // to right, so there is no backtracking blow-up to wait for.
      {"*a*a*a*a*a*a*a*a*a*a*a*a*b", long_a, false},
      {"*a*a*a*a*a*a*a*a*a*a*a*a*a", long_a, true},
      {"Inbox*Mail", long_title, true},
      {"Inbox*Mailx", long_title, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wildcard_match(c.pattern, c.text), c.match)
        << c.pattern.substr(0, 40) << " / " << c.text.substr(0, 40);
  }
}

}  // namespace
}  // namespace perlune
