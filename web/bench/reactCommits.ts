// Records when React commits, through the hook React offers its developer tools (present in the
// production build too). Installed before React loads.

declare global {
  var __pageBenchCommits: number[];
  var __REACT_DEVTOOLS_GLOBAL_HOOK__: unknown;
}

globalThis.__pageBenchCommits = [];
globalThis.__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
  supportsFiber: true,
  renderers: new Map(),
  inject: () => 1,
  checkDCE: () => undefined,
  onScheduleFiberRoot: () => undefined,
  onCommitFiberRoot: () => void globalThis.__pageBenchCommits.push(performance.now()),
  onCommitFiberUnmount: () => undefined,
  onPostCommitFiberRoot: () => undefined,
};

export {};
