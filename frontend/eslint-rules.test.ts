// The interface's own lint rules, run through its lint configuration: features
// import no other feature, each folder of src/ imports only the folders below
// it, and views take their query keys from the factories in src/api/.
import { dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { ESLint } from "eslint";
import { beforeAll, describe, expect, it } from "vitest";

const eslint = new ESLint({ cwd: dirname(fileURLToPath(import.meta.url)) });
const WATCHED = new Set(["feature-boundaries/no-cross-feature-imports", "no-restricted-syntax", "no-restricted-imports"]);

async function findings(file: string, code: string): Promise<string[]> {
  const [result] = await eslint.lintText(code, { filePath: file });
  return result.messages.filter((m) => m.ruleId && WATCHED.has(m.ruleId)).map((m) => `${m.line}:${m.ruleId}`);
}

const CROSS = "feature-boundaries/no-cross-feature-imports";
const INLINE = "no-restricted-syntax";
const BELOW = "no-restricted-imports";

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

  // The folders are layered app → routes → layout → features → hooks →
  // components → theme → api → lib: an import up the order is refused, so no
  // two folders can loop.
  it.each([
    ["src/features/run/probe.ts", 'import { AppFrame } from "@/app/App";', [`1:${BELOW}`]],
    ["src/features/run/probe.ts", 'import { useShell } from "../../layout/chrome";', [`1:${BELOW}`]],
    ["src/features/run/probe.ts", 'import { ROUTES } from "@/routes/RouteTable";', [`1:${BELOW}`]],
    ["src/features/run/probe.ts", 'export const load = () => import("@/layout/project-workspace");', [`1:${INLINE}`]],
    ["src/hooks/probe.ts", 'export const load = () => import("../features/run/run-page");', [`1:${INLINE}`]],
    ["src/lib/probe.ts", 'export const load = () => import("@/app/App");', [`1:${INLINE}`]],
    ["src/layout/probe.ts", 'import { ROUTES } from "@/routes/RouteTable";', [`1:${BELOW}`]],
    ["src/routes/probe.ts", 'import { App } from "../app/App";', [`1:${BELOW}`]],
    ["src/hooks/probe.ts", 'import { x } from "@/features/run";', [`1:${BELOW}`]],
    ["src/hooks/probe.ts", 'import { x } from "@/layout/chrome";', [`1:${BELOW}`]],
    ["src/components/ui/probe.ts", 'import { useShell } from "../../hooks/shell";', [`1:${BELOW}`]],
    ["src/theme/probe.ts", 'import { Button } from "@/components/ui/button";', [`1:${BELOW}`]],
    ["src/api/probe.ts", 'import { x } from "@/theme/colour";', [`1:${BELOW}`]],
    ["src/lib/probe.ts", 'import { x } from "@/api";', [`1:${BELOW}`]],
    ["src/lib/model-text/probe.ts", 'import { x } from "../../hooks/model-files";', [`1:${BELOW}`]],
    // Down the order is free.
    ["src/app/probe.ts", 'import { AppFrame } from "@/layout/frame";\nimport { ROUTES } from "@/routes/RouteTable";', []],
    ["src/routes/probe.ts", 'import { x } from "@/features/run";\nimport { AppFrame } from "@/layout/frame";', []],
    ["src/layout/probe.ts", 'import { x } from "@/features/run";\nimport { useShell } from "@/hooks/shell";', []],
    ["src/features/run/probe.ts", 'import { useShell } from "@/hooks/shell";\nimport { LayoutContainer } from "@/components/page";', []],
    ["src/hooks/probe.ts", 'import { LayoutContainer } from "@/components/page";\nimport { settingsQueries } from "@/api";', []],
    ["src/theme/probe.ts", 'import { settingsQueries } from "@/api";\nimport { cn } from "@/lib/cn";', []],
    ["src/lib/probe.ts", 'import { cn } from "./cn";\nimport { x } from "./model-text";', []],
    // A test may put several folders together.
    ["src/lib/probe.test.ts", 'import { x } from "@/features/editor/rvi-fields";', []],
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
