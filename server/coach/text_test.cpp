#include "server/coach/text.hpp"

#include <gtest/gtest.h>

namespace perlune::coach {
namespace {

// Every character that CommonMark or GitHub's extensions (tables,
// strikethrough, autolinks, raw HTML) could read as markup is escaped, so a
// title shows as typed wherever the coach, a nudge or an answer names it.
TEST(MarkdownEscape, EveryMarkupCharacterIsEscapedAndNothingElse) {
  const std::vector<std::pair<std::string, std::string>> table = {
      {"plain words 123", "plain words 123"},
      {"*bold*", "\\*bold\\*"},
      {"snake_case", "snake\\_case"},
      {"`code`", "\\`code\\`"},
      {"[link](x)", "\\[link\\](x)"},
      {"back\\slash", "back\\\\slash"},
      {"<b>html</b>", "\\<b>html\\</b>"},
      {"# heading", "\\# heading"},
      {"~~gone~~", "\\~\\~gone\\~\\~"},
      {"a | b", "a \\| b"},
      {"Caf\xC3\xA9 \xE2\x80\x94 r\xC3\xA9sum\xC3\xA9",
       "Caf\xC3\xA9 \xE2\x80\x94 r\xC3\xA9sum\xC3\xA9"},
      {"", ""},
  };
  for (const auto& [text, escaped] : table) {
    EXPECT_EQ(md_escape(text), escaped) << text;
    EXPECT_EQ(bold(text), "**" + escaped + "**") << text;
  }
}

}  // namespace
}  // namespace perlune::coach
