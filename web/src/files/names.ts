// The names typed into the name dialog.

export const NAME_WITH_SLASH = "名前に「/」は使えません";
export const NAME_DOTS = "「.」と「..」は名前として使えません";

/**
 * Why a typed name (already trimmed) cannot name an item in its folder, or null when it can. A "/"
 * would reach another folder and "." or ".." name the folder itself or its parent.
 */
export function nameProblem(name: string): string | null {
  if (name.includes("/")) return NAME_WITH_SLASH;
  if (name === "." || name === "..") return NAME_DOTS;
  return null;
}

/** A new file's name: ".md" is added unless the name already ends with it (letter case counting). */
export function newFileName(name: string): string {
  return name.endsWith(".md") ? name : `${name}.md`;
}
