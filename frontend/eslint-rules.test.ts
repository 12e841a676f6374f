// The interface's own lint rules, run through its lint configuration: features
// import no other feature, and views take their query keys from the factories
// in src/api/.
import { dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { ESLint } from "eslint";
import { beforeAll, describe, expect, it } from "vitest";

const eslint = new ESLint({ cwd: dirname(fileURLToPath(import.meta.url)) });
const WATCHED = new Set(["feature-boundaries/no-cross-feature-imports", "no-restricted-syntax"]);

async function findings(file: string, code: string): Promise<string[]> {
  const [result] = await eslint.lintText(code, { filePath: file });
  return result.messages.filter((m) => m.ruleId && WATCHED.has(m.ruleId)).map((m) => `${m.line}:${m.ruleId}`);
}

const CROSS = "feature-boundaries/no-cross-feature-imports";
const INLINE = "no-restricted-syntax";

describe("lint rules of the interface", () => {
  // The first run loads the configuration and its parsers.
  beforeAll(() => eslint.lintText("", { filePath: "src/features/map/probe.ts" }), 120_000);

  it.each([
    ["src/features/map/probe.ts", 'import { ConceptualModelViewer } from "@/features/diagram";', [`1:${CROSS}`]],
    ["src/features/map/probe.ts", 'import { x } from "@/features/diagram/diagram-layout";', [`1:${CROSS}`]],
    ["src/features/map/probe.ts", 'export { x } from "../diagram/diagram-layout";', [`1:${CROSS}`]],
    ["src/features/map/probe.ts", 'export * from "../diagram";', [`1:${CROSS}`]],
    ["src/features/map/probe.ts", 'export const load = () => import("@/features/diagram/model-layout");', [`1:${CROSS}`]],
    ["src/features/map/probe.ts", 'import type { X } from "@/features/editor/model-config";', [`1:${CROSS}`]],
    // A feature's own files, the shared layer and the app's layers are free to import.
    ["src/features/map/probe.ts", 'import { WatershedMap } from "@/features/map";\nimport { x } from "./map-series";', []],
    ["src/features/map/probe.ts", 'import { useDataFormats } from "@/hooks/preferences";\nimport { cn } from "@/lib/cn";', []],
    ["src/layout/probe.ts", 'import { WatershedMap } from "@/features/map";\nimport { x } from "../features/diagram";', []],
    ["src/routes/probe.ts", 'export const load = () => import("@/features/diagram/model-layout");', []],
  ])("%s: %s", async (file, code, expected) => {
    expect(await findings(file, code)).toEqual(expected);
  });

  const declared = [
    "declare const id: string;",
    "declare const client: { setQueryData(k: unknown, v: unknown): void; getQueryData(k: unknown): unknown };",
    "declare const keys: { hydrographs(id: string): string[]; all(): string[] };",
    "",
  ].join("\n");
  it.each([
    ['export const a = { queryKey: ["map-hydrographs", id] };', [`4:${INLINE}`]],
    ['export const a = { queryKey: ["map-hydrographs", id] as const };', [`4:${INLINE}`]],
    ['client.setQueryData(["hydrographs", id], {});', [`4:${INLINE}`]],
    ['client.getQueryData(["hydrographs", id] as const);', [`4:${INLINE}`]],
    // Keys from a factory, and arrays that are no query key, pass.
    ["export const a = { queryKey: keys.hydrographs(id) };", []],
    ['export const a = { queryKey: keys.all(), columns: ["a", "b"] as const };', []],
  ])("a view's %s", async (code, expected) => {
    expect(await findings("src/features/map/probe.ts", declared + code)).toEqual(expected);
  });

  it("the API area's own factories write their keys as arrays", async () => {
    expect(await findings("src/api/probe.ts", `${declared}export const a = { queryKey: ["hydrographs", id] as const };`)).toEqual([]);
  });
});
