/*
 * Tests the privacy rules from both ends: which rules may be kept, and what verdict a set of rules
 * gives for a program and title. The built-in defaults go through both checks, so a default that
 * rule_problem would refuse fails here.
 */
#include "common/privacy_rules.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace perlune::privacy {
namespace {

TEST(PrivacyRules, ProblemsAreNamedAndGoodRulesPass) {
  struct Case {
    Rule rule;
    const char* problem_contains;  // nullptr: the rule is fine
  };
  // One character over the limit, next to one of exactly the allowed length.
  const std::string long_text(kMaxPatternChars + 1, 'a');
  const std::string longest(kMaxPatternChars, 'a');
  // 200 characters in 400 bytes. It must pass, and one more "e" must fail, which shows that the
  // limit counts characters and not bytes.
  std::string longest_wide;  // two bytes a character
  for (std::size_t i = 0; i < kMaxPatternChars; ++i) longest_wide += "\xC3\xA9";
  // The NUL cases give std::string an explicit length, since a plain literal would be cut at the
  // NUL and look like a good rule.
  const Case cases[] = {
      {{"", "", Action::exclude}, "needs a program name"},
      {{"*", "", Action::exclude}, "only *"},
      {{"", "***", Action::hide_title}, "only *"},
      {{"mail", "*", Action::hide_title}, "only *"},
      {{long_text, "", Action::exclude}, "at most 200 characters"},
      {{"", long_text, Action::exclude}, "at most 200 characters"},
      {{longest, "", Action::exclude}, nullptr},
      {{"", longest_wide, Action::exclude}, nullptr},
      {{"", longest_wide + "e", Action::exclude}, "at most 200 characters"},
      {{"thunderbird", "", Action::hide_title}, nullptr},
      {{"", "*bank*", Action::exclude}, nullptr},
      {{"firefox", "*bank*", Action::exclude}, nullptr},
      {{std::string("fire\0fox", 8), "", Action::exclude}, "NUL"},
      {{"", std::string("*bank\0*", 7), Action::exclude}, "NUL"},
  };
  for (const auto& c : cases) {
    auto problem = rule_problem(c.rule);
    if (c.problem_contains == nullptr) {
      // The message is only evaluated when the check fails, and then `problem` holds a value.
      EXPECT_FALSE(problem) << c.rule.program.substr(0, 20) << " / " << *problem;
    } else {
      // ASSERT rather than EXPECT, because the next line dereferences `problem`.
      ASSERT_TRUE(problem) << c.rule.program.substr(0, 20) << " / " << c.rule.title.substr(0, 20);
      EXPECT_NE(problem->find(c.problem_contains), std::string::npos) << *problem;
    }
  }
}

TEST(PrivacyRules, VerdictByProgramTitleOrBoth) {
  // The exclude rules come after the hide_title ones, so a verdict that stopped at the first match
  // would fail the "Online banking: salary" case.
  const std::vector<Rule> rules = {
      {"thunderbird", "", Action::hide_title},
      {"", "*salary*", Action::hide_title},
      {"firefox", "*online banking*", Action::exclude},
      {"keepassxc", "", Action::exclude},
  };
  struct Case {
    const char* program;
    const char* title;
    Verdict verdict;
  };
  // A program pattern without * has to cover the whole name, so "thunderbird-bin" is kept. A rule
  // with both parts needs both to match: the banking title in chromium is kept, as is "News" in
  // firefox.
  const Case cases[] = {
      {"thunderbird", "Re: your offer", Verdict::hide_title},
      {"Thunderbird.EXE", "Inbox", Verdict::hide_title},
      {"thunderbird-bin", "Inbox", Verdict::keep},
      {"firefox", "My Online Banking — Firefox", Verdict::exclude},
      {"chromium", "My Online Banking — Chromium", Verdict::keep},
      {"firefox", "News", Verdict::keep},
      {"code", "salary.xlsx", Verdict::hide_title},
      // Exclude wins over hide title, whatever the order.
      {"firefox", "Online banking: salary", Verdict::exclude},
      {"KeePassXC", "Passwords.kdbx", Verdict::exclude},
      {"keepassxc.exe", "", Verdict::exclude},
      {"", "", Verdict::keep},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verdict(rules, c.program, c.title), c.verdict) << c.program << " / " << c.title;
  }
}

// Sample windows for the built-in list, with two ordinary ones at the end that must be left alone.
TEST(PrivacyRules, DefaultsAreValidAndCoverPasswordManagersAndPrivateWindows) {
  for (const auto& rule : default_rules()) EXPECT_FALSE(rule_problem(rule)) << rule.program;
  const auto& d = default_rules();
  EXPECT_EQ(verdict(d, "keepassxc", "Vault"), Verdict::exclude);
  // Matches through the name without ".exe", and with letter case ignored.
  EXPECT_EQ(verdict(d, "1Password.exe", "Vault"), Verdict::exclude);
  EXPECT_EQ(verdict(d, "bitwarden", "Vault"), Verdict::exclude);
  EXPECT_EQ(verdict(d, "firefox", "Bank — Mozilla Firefox Private Browsing"), Verdict::hide_title);
  EXPECT_EQ(verdict(d, "chrome", "New Tab - Google Chrome (Incognito)"), Verdict::hide_title);
  // The default pattern has no brackets around InPrivate, so it matches this title's square ones.
  EXPECT_EQ(verdict(d, "msedge", "Bank - [InPrivate] - Microsoft Edge"), Verdict::hide_title);
  EXPECT_EQ(verdict(d, "firefox", "Mozilla Firefox"), Verdict::keep);
  EXPECT_EQ(verdict(d, "code", "main.cpp - perlune"), Verdict::keep);
}

// The names must read back as the same action; a shortened name like "hide" is not accepted.
TEST(PrivacyRules, ActionNamesRoundTrip) {
  for (auto a : {Action::exclude, Action::hide_title}) EXPECT_EQ(parse_action(action_name(a)), a);
  EXPECT_FALSE(parse_action("hide"));
  EXPECT_FALSE(parse_action(""));
}

}  // namespace
}  // namespace perlune::privacy
