// What the page benchmarks in jsdom and in the window share: the documents they work on and the
// figures' arithmetic. Plain JavaScript, so that Node runs it without a build.

/**
 * A deterministic Markdown document of about the given size: headings, Japanese and English
 * paragraphs with line breaks, lists, task lists, tables and code blocks.
 */
export function markdownDocument(bytes) {
  const parts = [];
  let size = 0;
  for (let i = 1; size < bytes; i++) {
    const section =
      `## 第${i}節 Section ${i}\n\n` +
      `これは第${i}節の本文です。**強調**と _斜体_ と \`code ${i}\` と [リンク](https://example.test/${i}) があります。\n` +
      `The quick brown fox jumps over the lazy dog, paragraph ${i}, with a second line.\n\n` +
      `- 項目 ${i}-1\n- 項目 ${i}-2\n  - 入れ子の項目\n- [ ] 未完了 ${i}\n- [x] 完了 ${i}\n\n` +
      `| 列A | 列B | 列C |\n|---|---|---|\n| ${i} | 値 | 備考 |\n| ${i + 1} | 値 | 備考 |\n\n` +
      (i % 3 === 0 ? "```ts\nconst value = " + i + ";\n\nexport default value;\n```\n\n" : "") +
      `> 引用 ${i}: 読みやすさのための一文。\n\n`;
    parts.push(section);
    size += new TextEncoder().encode(section).length;
  }
  return parts.join("");
}

/** The p-th percentile (nearest rank) of the values. */
export function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)] ?? NaN;
}
