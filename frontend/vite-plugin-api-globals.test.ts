import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { apiOrigin, dataFolder, injectPageGlobals, readApiToken } from "./vite-plugin-api-globals";

const dir = mkdtempSync(join(tmpdir(), "qm-plugin-"));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

describe("page globals for the development servers", () => {
  it.each([
    [{ TARNLIGHT_PROJECT_STORE_DIR: "/data/qm", XDG_DATA_HOME: "/x", HOME: "/h" }, "/data/qm"],
    [{ XDG_DATA_HOME: "/x", HOME: "/h" }, "/x/quillmoor"],
    [{ HOME: "/h" }, "/h/.local/share/quillmoor"],
  ])("data folder of %j is %s", (env, expected) => {
    expect(dataFolder(env)).toBe(expected);
  });

  it("takes the API origin from the environment without a trailing slash", () => {
    expect(apiOrigin({})).toBe("http://127.0.0.1:8000");
    expect(apiOrigin({ QUILLMOOR_API_ORIGIN: "http://127.0.0.1:9001/" })).toBe("http://127.0.0.1:9001");
  });

  it("injects origin and token first in the head, escaped for a script", () => {
    writeFileSync(join(dir, "api-token"), "abc</script>\n");
    const env = { TARNLIGHT_PROJECT_STORE_DIR: dir, QUILLMOOR_API_ORIGIN: "http://127.0.0.1:9001" };
    expect(readApiToken(env)).toBe("abc</script>");
    const html = injectPageGlobals("<html><head><script>start()</script></head><body></body></html>", env);
    const head = html.slice(html.indexOf("<head>") + 6);
    expect(head.trimStart().startsWith('<script>window.__TARNLIGHT_API_ORIGIN__ = "http://127.0.0.1:9001";')).toBe(true);
    expect(html).toContain('window.__TARNLIGHT_API_TOKEN__ = "abc\\u003c/script\\u003e";');
    expect(html.indexOf("__TARNLIGHT_API_TOKEN__")).toBeLessThan(html.indexOf("start()"));
  });

  it("leaves the token out when the API has written none", () => {
    const html = injectPageGlobals("<head></head>", { TARNLIGHT_PROJECT_STORE_DIR: join(dir, "missing") });
    expect(html).toContain("__TARNLIGHT_API_ORIGIN__");
    expect(html).not.toContain("__TARNLIGHT_API_TOKEN__");
  });
});
