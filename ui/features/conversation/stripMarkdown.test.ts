import { stripMarkdown } from "./stripMarkdown";

test.each([
  ["Finish **the deck** — see [the doc](https://x.test/a)", "Finish the deck — see the doc"],
  ["![chart](img.png) done", "chart done"],
  ["# Heading", "Heading"],
  ["###### Six", "Six"],
  ["####### Seven is not a heading", "####### Seven is not a heading"],
  ["  - item one\n\t* item two\n+ three", "item one\nitem two\nthree"],
  ["1. first\n12) twelfth", "first\ntwelfth"],
  ["> quoted", "quoted"],
  ["-no space after dash", "-no space after dash"],
  ["~~gone~~ and `code`", "gone and code"],
  ["**a** and **b**", "a and b"],
  ["*lean* text", "lean text"],
  ["* not emphasis *", "not emphasis *"],
  ["a * b * c", "a * b * c"],
  ["_under_ and __double__", "under and double"],
  ["snake_case_name stays", "snake_case_name stays"],
  ["x_y_ stays", "x_y_ stays"],
  ["**across\nlines**", "**across\nlines**"],
  ["plain text", "plain text"],
])("%j becomes %j", (input, expected) => {
  expect(stripMarkdown(input)).toBe(expected);
});
