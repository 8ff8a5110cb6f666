// The page must load nothing from outside and run no inline script: a previewed document's link must
// never bring foreign code next to the bridge.
import { describe, expect, it } from "vitest";
import indexHtml from "../index.html?raw";

const page = new DOMParser().parseFromString(indexHtml, "text/html");
const styleSheets = import.meta.glob<string>("./**/*.css", { query: "?raw", import: "default", eager: true });

function policy(): Map<string, string[]> {
  const meta = page.querySelector('meta[http-equiv="Content-Security-Policy"]');
  const directives = new Map<string, string[]>();
  for (const part of (meta?.getAttribute("content") ?? "").split(";")) {
    const [name, ...sources] = part.trim().split(/\s+/);
    if (name) directives.set(name, sources);
  }
  return directives;
}

describe("index.html", () => {
  it("declares the document as the window expects it", () => {
    expect(page.documentElement.lang).toBe("ja");
    expect(page.querySelector("meta[charset]")?.getAttribute("charset")).toBe("UTF-8");
    expect(page.querySelector('meta[name="viewport"]')?.getAttribute("content")).toBe("width=device-width, initial-scale=1.0");
    expect(page.title).toBe("Velmora");
    expect(page.querySelector('link[rel="icon"]')?.getAttribute("href")).toBe("/velmora.svg");
    expect(page.getElementById("root")?.childElementCount).toBe(0);
  });

  it("runs only its own module script and links nothing remote", () => {
    const scripts = [...page.querySelectorAll("script")];
    expect(scripts.map((s) => [s.type, s.textContent])).toEqual([["module", ""]]);
    const references = [...page.querySelectorAll("[src], [href]")].map((e) => e.getAttribute("src") ?? e.getAttribute("href"));
    expect(references.filter((r) => !r!.startsWith("/"))).toEqual([]);
  });

  it("carries a strict content-security policy", () => {
    const csp = policy();
    expect(csp.get("default-src")).toEqual(["'self'"]);
    expect(csp.get("script-src")).toEqual(["'self'"]);
    expect(csp.get("style-src")).toEqual(["'self'"]);
    expect(csp.get("img-src")).toEqual(["'self'", "data:"]);
    expect(csp.get("object-src")).toEqual(["'none'"]);
    expect(csp.get("base-uri")).toEqual(["'none'"]);
    expect(csp.get("form-action")).toEqual(["'none'"]);
    for (const [name, sources] of csp) {
      expect(
        sources.filter((s) => !["'self'", "'none'", "data:"].includes(s)),
        name,
      ).toEqual([]);
    }
  });
});

describe("style sheets", () => {
  it.each(Object.entries(styleSheets))("%s loads nothing from outside", (_path, css) => {
    expect(css).not.toMatch(/@import|@font-face|url\(\s*["']?(https?:)?\/\//i);
  });

  it.each(Object.entries(styleSheets))("%s never spaces numerals from Japanese text", (_path, css) => {
    // WebKit loses the decimal point of a number it spaces from an ideograph: "1.5秒" shows as "15 秒".
    for (const [, value] of css.matchAll(/text-autospace\s*:\s*([^;}]+)/g)) {
      expect(value!.trim()).toMatch(/^(no-autospace|ideograph-alpha)$/);
    }
  });

  it("exist", () => {
    expect(Object.keys(styleSheets).length).toBeGreaterThan(0);
  });
});
