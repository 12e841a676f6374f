// Development and preview servers: hand the page the local API's origin and
// access token the same way the desktop window does, by a page script that
// runs before any other script of the entry document.
//
// The token is read from `<data folder>/api-token` at every page request (the
// API writes a new one at each start); the data folder is
// TARNLIGHT_PROJECT_STORE_DIR, else $XDG_DATA_HOME/quillmoor, else
// ~/.local/share/quillmoor. The origin is QUILLMOOR_API_ORIGIN, else
// http://127.0.0.1:8000. The token only ever travels inside the HTML body,
// never in the page's address, and the HTML is served with no-store.
import { readFileSync, statSync } from "node:fs";
import { homedir } from "node:os";
import { join } from "node:path";
import type { IncomingMessage, ServerResponse } from "node:http";
import type { Plugin, PreviewServer } from "vite";

const DEFAULT_API_ORIGIN = "http://127.0.0.1:8000";

export function dataFolder(env: NodeJS.ProcessEnv = process.env): string {
  const explicit = env.TARNLIGHT_PROJECT_STORE_DIR;
  if (explicit && explicit.trim() !== "") return explicit;
  const xdg = env.XDG_DATA_HOME;
  if (xdg && xdg.trim() !== "") return join(xdg, "quillmoor");
  return join(env.HOME || homedir(), ".local", "share", "quillmoor");
}

export function apiOrigin(env: NodeJS.ProcessEnv = process.env): string {
  const o = env.QUILLMOOR_API_ORIGIN;
  return o && o.trim() !== "" ? o.trim().replace(/\/+$/, "") : DEFAULT_API_ORIGIN;
}

export function readApiToken(env: NodeJS.ProcessEnv = process.env): string | null {
  try {
    const t = readFileSync(join(dataFolder(env), "api-token"), "utf8").trim();
    return t === "" ? null : t;
  } catch {
    return null;
  }
}

// A JSON string literal that is safe inside an inline <script>.
function scriptLiteral(value: string): string {
  return JSON.stringify(value)
    .replace(/</g, "\\u003c")
    .replace(/>/g, "\\u003e")
    .replace(/\u2028/g, "\\u2028")
    .replace(/\u2029/g, "\\u2029");
}

function pageGlobalsScript(env: NodeJS.ProcessEnv = process.env): string {
  const lines = [`window.__TARNLIGHT_API_ORIGIN__ = ${scriptLiteral(apiOrigin(env))};`];
  const token = readApiToken(env);
  if (token) lines.push(`window.__TARNLIGHT_API_TOKEN__ = ${scriptLiteral(token)};`);
  return lines.join("\n");
}

export function injectPageGlobals(html: string, env: NodeJS.ProcessEnv = process.env): string {
  const tag = `<script>${pageGlobalsScript(env)}</script>`;
  const head = html.match(/<head[^>]*>/i);
  if (!head || head.index === undefined) return tag + html;
  const at = head.index + head[0].length;
  return html.slice(0, at) + "\n    " + tag + html.slice(at);
}

// A page address may end in a file name of its own (/project/p/file/model.rvi);
// `isBuildFile` tells those from the files of the build.
function wantsEntryDocument(req: IncomingMessage, isBuildFile: (path: string) => boolean = (p) => p.slice(p.lastIndexOf("/") + 1).includes(".")): boolean {
  if (req.method !== "GET" && req.method !== "HEAD") return false;
  const path = (req.url ?? "/").split(/[?#]/, 1)[0];
  if (path === "/" || path === "/index.html") return true;
  if (isBuildFile(path)) return false;
  if (path.startsWith("/legal/") || path.startsWith("/api/") || path.startsWith("/@")) return false;
  return (req.headers.accept ?? "").includes("text/html");
}

function servePreviewEntry(server: PreviewServer) {
  const outDir = server.config.build.outDir;
  const root = server.config.root;
  const dist = outDir.startsWith("/") ? outDir : join(root, outDir);
  const indexPath = join(dist, "index.html");
  const isBuildFile = (path: string) => {
    try {
      return statSync(join(dist, decodeURIComponent(path))).isFile();
    } catch {
      return false;
    }
  };
  return (req: IncomingMessage, res: ServerResponse, next: () => void) => {
    if (!wantsEntryDocument(req, isBuildFile)) return next();
    let html: string;
    try {
      html = readFileSync(indexPath, "utf8");
    } catch {
      return next();
    }
    const body = injectPageGlobals(html);
    res.statusCode = 200;
    res.setHeader("Content-Type", "text/html; charset=utf-8");
    res.setHeader("Cache-Control", "no-store");
    res.end(req.method === "HEAD" ? undefined : body);
  };
}

export function apiGlobalsPlugin(): Plugin {
  return {
    name: "quillmoor-api-globals",
    transformIndexHtml: {
      order: "pre",
      handler(html, ctx) {
        // Only the servers inject; a production build stays free of tokens.
        if (!ctx.server) return html;
        return injectPageGlobals(html);
      },
    },
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        if (wantsEntryDocument(req)) res.setHeader("Cache-Control", "no-store");
        next();
      });
    },
    configurePreviewServer(server) {
      server.middlewares.use(servePreviewEntry(server));
    },
  };
}
