// A stand-in page: the event entry point and one line of text.
const listeners = new Map();
window.__velmora_emit = (name, payload) => {
  for (const fn of listeners.get(name) ?? []) fn(payload);
};
window.__velmora_listen = (name, fn) => {
  if (!listeners.has(name)) listeners.set(name, new Set());
  listeners.get(name).add(fn);
};
document.getElementById('root').textContent = 'Velmora ワークスペース';
