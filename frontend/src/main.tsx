import "./styles/index.css";
// The API client fixes the API origin when it is first loaded, before anything renders.
import "./api/client";
import { startTransition } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./app/App";
import { installDesktopBridge } from "./lib/desktop";

async function boot() {
  await installDesktopBridge();
  const root = document.getElementById("root");
  if (!root) return;
  // A transition: the first render of the interface is made in steps the page can interleave with others.
  startTransition(() => createRoot(root).render(<App />));
}

void boot();
