// Turns markdown into one plain line of text for places that cannot render it
// (the folded nudge line, its hover title, system notifications). The steps
// run in a fixed order: links first, so their labels are then cleaned like
// any other text.
const LINK = /!?\[([^\]]*)\]\(([^)]*)\)/g;
const BLOCK_MARKER = /^[ \t]*(?:#{1,6}|>|[-*+]|\d+[.)])[ \t]+/gm;
const PAIRED = /(\*\*|~~|`)([^\n]+?)\1/g;
const SINGLE_STAR = /\*(\S(?:[^\n]*?\S)?)\*/g;
const UNDERSCORE = /(^|[^A-Za-z0-9_])(__|_)(\S(?:[^\n]*?\S)?)\2(?![A-Za-z0-9_])/g;

export function stripMarkdown(text: string): string {
  return text
    .replace(LINK, "$1")
    .replace(BLOCK_MARKER, "")
    .replace(PAIRED, "$2")
    .replace(SINGLE_STAR, "$1")
    .replace(UNDERSCORE, "$1$3");
}
