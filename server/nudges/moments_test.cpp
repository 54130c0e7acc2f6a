#include "server/nudges/moments.hpp"

#include <gtest/gtest.h>

namespace perlune::nudges {
namespace {

using namespace std::chrono_literals;

TEST(BusyWindows, CallsAndSlideShowsButNotOrdinaryWork) {
  struct Case {
    const char* process;
    const char* title;
    const char* what;  // nullptr: free to nudge
  };
  const Case cases[] = {
      {"zoom.us", "Zoom Meeting", "call"},
      {"Teams.exe", "Chat | Microsoft Teams", "call"},
      {"firefox", "Meet \xE2\x80\x93 abc-defg-hij \xE2\x80\x94 Mozilla Firefox", "call"},
      {"chromium", "Weekly sync | Microsoft Teams meeting", "call"},
      {"slack", "Huddle: design \xE2\x80\x94 Slack", "call"},
      {"slack", "general \xE2\x80\x94 Slack", nullptr},
      {"POWERPNT.EXE", "PowerPoint Slide Show - [Q3 review.pptx]", "presentation"},
      {"POWERPNT.EXE", "Q3 review.pptx - PowerPoint", nullptr},
      {"soffice", "Presenter Console", "presentation"},
      {"firefox", "Meeting notes - Google Docs", nullptr},
      {"code", "zoom.cpp - Code", nullptr},
  };
  for (const auto& c : cases) {
    activity::Reading r{activity::Seconds{}, c.process, c.title, 0, false};
    const char* got = busy_with(r);
    EXPECT_EQ(got == nullptr ? std::string("-") : std::string(got),
              c.what == nullptr ? std::string("-") : std::string(c.what))
        << c.process << " / " << c.title;
  }
}

TEST(QuietHours, DaytimeAndOvernightRanges) {
  struct Case {
    int start, end, at;
    bool quiet;
  };
  const Case cases[] = {
      {12 * 60, 13 * 60, 12 * 60, true},    {12 * 60, 13 * 60, 13 * 60, false},
      {12 * 60, 13 * 60, 11 * 60, false},   {22 * 60, 7 * 60, 23 * 60, true},
      {22 * 60, 7 * 60, 6 * 60 + 59, true}, {22 * 60, 7 * 60, 7 * 60, false},
      {22 * 60, 7 * 60, 12 * 60, false},    {9 * 60, 9 * 60, 9 * 60, false},
  };
  for (const auto& c : cases) {
    QuietHours q{std::chrono::minutes{c.start}, std::chrono::minutes{c.end}};
    EXPECT_EQ(in_quiet_hours(q, std::chrono::minutes{c.at}), c.quiet)
        << c.start << "-" << c.end << " at " << c.at;
  }
}

}  // namespace
}  // namespace perlune::nudges
