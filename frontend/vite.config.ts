import { fileURLToPath, URL } from "node:url";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { defineConfig } from "vitest/config";
import { apiGlobalsPlugin, apiOrigin } from "./vite-plugin-api-globals.ts";

// The legal documents live on the local API outside /api/; in a browser the
// help dialog links them on the page's own origin, so both servers pass them on.
const legalProxy = { "/legal": { target: apiOrigin(), changeOrigin: false } };

export default defineConfig({
  plugins: [react(), tailwindcss(), apiGlobalsPlugin()],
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
