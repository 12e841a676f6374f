import "./styles/index.css";
// The API client fixes the API origin when it is first loaded, before anything renders.
import "./api/client";
import { startTransition } from "react";
import { createRoot } from "react-dom/client";
import { cn } from "./lib/cn";
import { installDesktopBridge } from "./lib/desktop";

// The interface's own code is evaluated in a task after the one of React's,
// not in one long task of both: the address is asked for at once.
const app = import("./app/App");

async function boot() {
  await installDesktopBridge();
  const { App } = await app;
  const root = document.getElementById("root");
  if (!root) return;
  // The class merger builds its tables at its first call: in a task of its own, not in the first render's.
  await new Promise((resolve) => setTimeout(resolve, 0));
  cn("px-1", "px-2");
  // Marks of the start that the window's and the start bench's timelines name.
  performance.mark("render asked");
  // A transition: the first render of the interface is made in steps the page can interleave with others.
  startTransition(() => createRoot(root).render(<App />));
}

void boot();
