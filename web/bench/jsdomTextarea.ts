// jsdom's text area normalises line breaks with two regular-expression passes over the whole value on
// every read of it; a browser's read costs nothing like that. Without carriage returns the passes
// change nothing, so the bench skips them then: the figures show the page's work, not jsdom's.

const { createRequire } = process.getBuiltinModule("module") as typeof import("module");
const requireFromWeb = createRequire(`${process.cwd()}/package.json`);
const { implementation } = requireFromWeb("jsdom/lib/jsdom/living/nodes/HTMLTextAreaElement-impl.js") as {
  implementation: { prototype: { _getAPIValue(this: { _rawValue: string }): string } };
};
const normalise = implementation.prototype._getAPIValue;
implementation.prototype._getAPIValue = function (this: { _rawValue: string }) {
  return this._rawValue.includes("\r") ? normalise.call(this) : this._rawValue;
};
