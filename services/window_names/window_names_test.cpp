#include "services/window_names/window_names.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace perlune::window_names {
namespace {

TEST(TrustEdge, RestartsOnlyWhenTrustFollowsACheckWithoutIt) {
  struct Case {
    std::vector<bool> checks;
    std::vector<bool> restarts;
  };
  const Case cases[] = {
      {{true}, {false}},               // trusted from the start
      {{true, true}, {false, false}},  //
      {{false, false, true, true}, {false, false, true, false}},
      {{false, true, false, true}, {false, true, false, true}},  // revoked, granted again
      {{true, false, true}, {false, false, true}},
  };
  for (const auto& c : cases) {
    std::atomic<std::uint8_t> last{kUnchecked};
    std::vector<bool> restarts;
    for (bool trusted : c.checks) restarts.push_back(note_trust(last, trusted));
    EXPECT_EQ(restarts, c.restarts);
    EXPECT_EQ(last.load(), c.checks.back() ? kTrusted : kNotTrusted);
  }
}

TEST(HelperWindow, SitsBesideTheRightEdgeCentredVertically) {
  struct Case {
    host::Monitor monitor;
    host::Position expected;
  };
  const Case cases[] = {
      {{{0, 0}, 1920, 1080, 1.0}, {1566, 432}},    {{{0, 0}, 2880, 1800, 2.0}, {1086, 342}},
      {{{1920, 0}, 2560, 1440, 1.0}, {4126, 612}}, {{{-1920, 200}, 1920, 1080, 1.0}, {-354, 632}},
      {{{0, 0}, 3000, 2000, 1.5}, {1646, 558}},
  };
  for (const auto& c : cases) {
    const host::Position p = helper_position(c.monitor);
    EXPECT_EQ(p.x, c.expected.x);
    EXPECT_EQ(p.y, c.expected.y);
  }
}

TEST(HelperWindow, IsSmallOnTopAndDoesNotTakeFocus) {
  const host::WindowOptions o = helper_options();
  EXPECT_EQ(o.label, "window-names");
  EXPECT_EQ(o.title, "Perlune");
  EXPECT_EQ(o.width, 330);
  EXPECT_EQ(o.height, 216);
  EXPECT_FALSE(o.resizable);
  EXPECT_FALSE(o.minimisable);
  EXPECT_FALSE(o.maximisable);
  EXPECT_TRUE(o.always_on_top);
  EXPECT_FALSE(o.focus);
  EXPECT_FALSE(o.position.has_value());
}

}  // namespace
}  // namespace perlune::window_names
