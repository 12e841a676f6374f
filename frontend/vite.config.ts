import { fileURLToPath, URL } from "node:url";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";
import { apiGlobalsPlugin, apiOrigin } from "./vite-plugin-api-globals.ts";

// The legal documents live on the local API outside /api/; in a browser the
// help dialog links them on the page's own origin, so both servers pass them on.
const legalProxy = { "/legal": { target: apiOrigin(), changeOrigin: false } };

// The entry evaluates React's code and then imports the interface's (src/app/App.tsx) so that the two are
// evaluated in tasks of their own; the page asks for the interface's parts beside the entry, not after it.
function preloadAppPlugin(): Plugin {
  return {
    name: "quillmoor-preload-app",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(html, ctx) {
        const chunks = Object.values(ctx.bundle ?? {});
        const app = chunks.find((c) => c.type === "chunk" && c.facadeModuleId?.endsWith("/src/app/App.tsx"));
        if (!app || app.type !== "chunk") return [];
        return [app.fileName, ...app.imports]
          .filter((file) => !html.includes(`/${file}"`))
          .map((file) => ({ tag: "link", attrs: { rel: "modulepreload", crossorigin: true, href: `/${file}` }, injectTo: "head" as const }));
      },
    },
  };
}

export default defineConfig({
  plugins: [react(), tailwindcss(), apiGlobalsPlugin(), preloadAppPlugin()],
  resolve: { alias: { "@": fileURLToPath(new URL("./src", import.meta.url)) } },
  server: { host: "127.0.0.1", port: 5180, strictPort: true, proxy: legalProxy },
  preview: { host: "127.0.0.1", port: 5180, strictPort: true, proxy: legalProxy },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    sourcemap: false,
    // The diagram's layout engine alone is above a megabyte; it loads with that view only.
    chunkSizeWarningLimit: 1900,
  },
  test: {
    include: ["src/**/*.test.ts", "src/**/*.test.tsx", "*.test.ts"],
    environment: "node",
  },
});
