// The bridge module comes first: it defines window.__velmora_emit, which the native side waits for.
import "./bridge";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import "./styles/theme.css";
import "./styles/layout.css";
import "./styles/browser.css";
import "./styles/editor.css";
import "./styles/search.css";
import "./styles/collections.css";
import "./styles/zen.css";
import "./styles/settings.css";
import "./styles/assistant.css";

const container = document.getElementById("root");
if (!container) throw new Error("the page has no element with the id root");
const root = createRoot(container);
root.render(<App />);

// Unmounting runs every clean-up: listeners go and, inside the shell, the remote server is stopped.
window.addEventListener("pagehide", () => root.unmount(), { once: true });
