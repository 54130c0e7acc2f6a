import { safeUrl } from "./safeUrl";

test.each([
  ["https://example.com/a?b#c", "https://example.com/a?b#c"],
  ["HTTP://EXAMPLE.COM", "HTTP://EXAMPLE.COM"],
  ["mailto:me@example.com", "mailto:me@example.com"],
  ["ircs://irc.example.com/chan", "ircs://irc.example.com/chan"],
  ["xmpp:me@example.com", "xmpp:me@example.com"],
  ["/relative/path", "/relative/path"],
  ["docs/page.md", "docs/page.md"],
  ["#section", "#section"],
  ["?q=a:b", "?q=a:b"],
  ["page/with:colon", "page/with:colon"],
  ["javascript:alert(1)", ""],
  ["JavaScript:alert(1)", ""],
  ["data:text/html;base64,AAAA", ""],
  ["vbscript:msgbox", ""],
  ["file:///etc/passwd", ""],
  ["httpx://example.com", ""],
])("%j gives %j", (input, expected) => {
  expect(safeUrl(input)).toBe(expected);
});
