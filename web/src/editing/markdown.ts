// Markdown to the preview's HTML: the converter with tables, task lists and strikethrough and with
// single line breaks kept, table wrappers for horizontal scrolling, then the sanitiser.

import DOMPurify from "dompurify";
import { Lexer, Marked, Parser, type MarkedOptions, type TokensList } from "marked";

/** The page's one Markdown converter; zen mode renders with it too. */
export const markdown = new Marked({ gfm: true, breaks: true });

/** Reference-link definitions by label, as the converter's lexer collects them. */
export type LinkDefinitions = TokensList["links"];

/**
 * Markdown to HTML, with reference definitions made elsewhere in the document already known. With
 * no definitions given this is exactly what the converter's parse gives.
 */
export function markdownToHtml(text: string, definitions?: LinkDefinitions): string {
  // The lexer and parser write their helpers into the options: each call gets its own copy.
  const options: MarkedOptions = { ...markdown.defaults };
  const lexer = new Lexer(options);
  if (definitions) Object.assign(lexer.tokens.links, definitions);
  return Parser.parse(lexer.lex(text), options);
}

/** The reference definitions that a piece of Markdown makes. */
export function linkDefinitions(text: string): LinkDefinitions {
  return new Lexer({ ...markdown.defaults }).lex(text).links;
}

/** Every "<table>" gets a scrolling wrapper; plain text replacement, as written by the converter. */
export function wrapTables(html: string): string {
  return html.replaceAll("<table>", '<div class="table-wrapper"><table>').replaceAll("</table>", "</table></div>");
}

/** The elements whose link the page handles itself; the click guard keeps them from moving the page. */
const LINK_ELEMENTS = new Set(["a", "area"]);

// A link on any other element (MathML and SVG take one on almost any element) is one that
// WebKit follows on a click, moving the page away from the document.
DOMPurify.addHook("uponSanitizeAttribute", (node, data) => {
  if ((data.attrName === "href" || data.attrName === "xlink:href") && !LINK_ELEMENTS.has(node.localName)) {
    data.keepAttr = false;
  }
});

/** The sanitiser's defaults, and a link only on `a` and `area`. */
export function sanitizeHtml(html: string): string {
  return DOMPurify.sanitize(html);
}

/** The same, as the sanitised nodes themselves. */
export function sanitizedNodes(html: string): DocumentFragment {
  return DOMPurify.sanitize(html, { RETURN_DOM_FRAGMENT: true }) ?? document.createDocumentFragment();
}

/** The preview of a whole text in one piece. */
export function previewHtml(text: string, definitions?: LinkDefinitions): string {
  if (text === "") return "";
  return sanitizeHtml(wrapTables(markdownToHtml(text, definitions)));
}

/** The preview's title: the document's name without one final ".md", ".markdown" or ".txt" (exact case). */
export function previewTitle(name: string): string {
  return name.replace(/\.(?:md|markdown|txt)$/, "");
}

const OPENER_SCHEMES = new Set(["http:", "https:", "mailto:", "tel:"]);

/** The address a preview link hands to the system's opener, or null for a link that goes nowhere. */
export function openerTarget(href: string | null): string | null {
  if (!href) return null;
  const address = href.trim();
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return null; // relative links and fragments have no place to go outside the page
  }
  return OPENER_SCHEMES.has(url.protocol) ? address : null;
}
