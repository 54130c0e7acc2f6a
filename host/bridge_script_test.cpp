/*
 * Pins down how values are spliced into the injected scripts: text from outside stays inside its
 * JavaScript string, and the token appears in the channel script alone.
 */
#include "host/bridge_script.hpp"

#include <gtest/gtest.h>

namespace perlune::host {
namespace {

TEST(BridgeScript, SplicedValuesCannotBreakOutOfTheirStrings) {
  const std::string hostile = "a\";alert(1);//\nb\u2028c";
  for (const auto& script : {bridge_script({hostile, hostile, "perlune:", "app"}),
                             bridge_channel_script({hostile, hostile, "perlune:", "app"})}) {
    EXPECT_EQ(script.find("a\";alert(1)"), std::string::npos);
    EXPECT_EQ(script.find("//\nb"), std::string::npos);
    EXPECT_EQ(script.find("\u2028"), std::string::npos);  // raw U+2028 would end the line
    // The escaped form must be there too, so a script that simply dropped the value would not
    // pass.
    EXPECT_NE(script.find(R"("a\";alert(1);//\nb\u2028c")"), std::string::npos);
  }
}

TEST(BridgeScript, OnlyTheChannelHoldsTheToken) {
  const BridgeScriptOptions options{"0123456789abcdef", "main", "perlune:", "app"};
  EXPECT_EQ(bridge_script(options).find(options.token), std::string::npos);
  EXPECT_NE(bridge_channel_script(options).find(options.token), std::string::npos);
}

TEST(BridgeScript, EventScriptEscapesTheEventName) {
  auto s = event_script("x\");evil(\"", "{\"a\":1}");
  EXPECT_EQ(s.find("x\");evil"), std::string::npos);
  // The payload is JSON already and goes in unchanged, while the event name is escaped.
  EXPECT_NE(s.find("{\"a\":1}"), std::string::npos);
}

}  // namespace
}  // namespace perlune::host
