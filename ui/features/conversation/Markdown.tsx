import type { ComponentPropsWithoutRef } from "react";
import ReactMarkdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import { safeUrl } from "./safeUrl";

const PLUGINS = [remarkGfm];

const COMPONENTS: Components = {
  // Links leave the app in a new browsing context and tell the target nothing.
  a: ({ node: _node, ...props }: ComponentPropsWithoutRef<"a"> & { node?: unknown }) => (
    <a {...props} target="_blank" rel="noreferrer noopener" />
  ),
};

/** Coach text: CommonMark with GitHub's extensions; raw HTML shows as text. */
export function Markdown({ text }: { text: string }) {
  return (
    <div className="pl-md">
      <ReactMarkdown
        remarkPlugins={PLUGINS}
        components={COMPONENTS}
        urlTransform={(url) => safeUrl(url)}
        skipHtml={false}
      >
        {text}
      </ReactMarkdown>
    </div>
  );
}
