// The shape of the interface's source tree, read from its import graph: no
// two folders of src/ import each other, even around a longer loop; imports
// between app/ and routes/ go one way, lib/ stays free of React and of
// the rest of the interface, the shared folders (lib, api, theme, components,
// hooks) import one another one way only, the shared components and hooks use
// no feature and no page, and no module imports itself back at load time.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import * as ts from "typescript";
import { describe, expect, it } from "vitest";

const SRC = resolve(dirname(fileURLToPath(import.meta.url)), "src");

type EdgeKind = "value" | "type" | "dynamic";
interface Edge {
  to: string;
  kind: EdgeKind;
}
interface Module {
  file: string;
  packages: string[];
  edges: Edge[];
}

function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) && !name.endsWith(".d.ts") ? [path] : [];
  });
}

function resolveSpecifier(from: string, specifier: string): string | undefined {
  let base: string;
  if (specifier.startsWith("@/")) base = join(SRC, specifier.slice(2));
  else if (specifier.startsWith(".")) base = resolve(dirname(from), specifier);
  else return undefined;
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, join(base, "index.ts"), join(base, "index.tsx")]) {
    try {
      if (statSync(candidate).isFile()) return candidate;
    } catch {
      /* next candidate */
    }
  }
  throw new Error(`${relative(SRC, from)}: cannot resolve "${specifier}"`);
}

function isTypeOnly(node: ts.ImportDeclaration | ts.ExportDeclaration): boolean {
  if (ts.isExportDeclaration(node)) return node.isTypeOnly;
  const clause = node.importClause;
  if (!clause) return false;
  if (clause.isTypeOnly) return true;
  const bindings = clause.namedBindings;
  return !clause.name && bindings !== undefined && ts.isNamedImports(bindings) && bindings.elements.length > 0 && bindings.elements.every((e) => e.isTypeOnly);
}

function readModule(file: string): Module {
  const text = readFileSync(file, "utf8");
  const source = ts.createSourceFile(file, text, ts.ScriptTarget.Latest, false, file.endsWith(".tsx") ? ts.ScriptKind.TSX : ts.ScriptKind.TS);
  const module: Module = { file, packages: [], edges: [] };
  const add = (specifier: string, kind: EdgeKind) => {
    const to = resolveSpecifier(file, specifier);
    if (to === undefined) module.packages.push(specifier);
    else if (!/\.(css|svg)$/.test(to)) module.edges.push({ to, kind });
  };
  const visit = (node: ts.Node) => {
    if ((ts.isImportDeclaration(node) || ts.isExportDeclaration(node)) && node.moduleSpecifier && ts.isStringLiteral(node.moduleSpecifier)) {
      add(node.moduleSpecifier.text, isTypeOnly(node) ? "type" : "value");
    } else if (ts.isCallExpression(node) && node.expression.kind === ts.SyntaxKind.ImportKeyword) {
      const [arg] = node.arguments;
      if (arg && ts.isStringLiteral(arg)) add(arg.text, "dynamic");
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return module;
}

const modules = new Map(sourceFiles(SRC).map((file) => [file, readModule(file)]));
const name = (file: string) => relative(SRC, file);
const folderOf = (file: string) => name(file).split("/")[0];

/** Cycles among the given edges, each as the list of module names around it. */
function findCycles(graph: Map<string, string[]>): string[][] {
  const cycles: string[][] = [];
  const state = new Map<string, "open" | "done">();
  const stack: string[] = [];
  const walk = (node: string) => {
    state.set(node, "open");
    stack.push(node);
    for (const next of graph.get(node) ?? []) {
      if (state.get(next) === "open") cycles.push([...stack.slice(stack.indexOf(next)), next]);
      else if (!state.has(next)) walk(next);
    }
    stack.pop();
    state.set(node, "done");
  };
  for (const node of graph.keys()) if (!state.has(node)) walk(node);
  return cycles;
}

/** A module's folder: its top folder of src/, and a feature's own folder under features/. */
function folderNode(file: string): string {
  const parts = name(file).split("/");
  if (parts.length === 1) return parts[0];
  return parts[0] === "features" && parts.length > 2 ? `${parts[0]}/${parts[1]}` : parts[0];
}

/** The strongly connected components of more than one node (Tarjan), each sorted, in a stable order. */
function stronglyConnected(graph: Map<string, string[]>): string[][] {
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const components: string[][] = [];
  const visit = (node: string) => {
    index.set(node, index.size);
    low.set(node, index.get(node)!);
    stack.push(node);
    onStack.add(node);
    for (const next of graph.get(node) ?? []) {
      if (!index.has(next)) {
        visit(next);
        low.set(node, Math.min(low.get(node)!, low.get(next)!));
      } else if (onStack.has(next)) low.set(node, Math.min(low.get(node)!, index.get(next)!));
    }
    if (low.get(node) !== index.get(node)) return;
    const component: string[] = [];
    for (let top = stack.pop()!; ; top = stack.pop()!) {
      onStack.delete(top);
      component.push(top);
      if (top === node) break;
    }
    if (component.length > 1) components.push(component.sort());
  };
  for (const node of [...graph.keys()].sort()) if (!index.has(node)) visit(node);
  return components.sort((a, b) => a[0].localeCompare(b[0]));
}

describe("import graph of src/", () => {
  it("finds every module", () => {
    expect(modules.size).toBeGreaterThan(20);
    expect(modules.has(join(SRC, "main.tsx"))).toBe(true);
  });

  it("has no cycle of imports that run at load time", () => {
    const graph = new Map([...modules.values()].map((m) => [name(m.file), m.edges.filter((e) => e.kind === "value").map((e) => name(e.to))]));
    expect(findCycles(graph).map((c) => c.join(" -> "))).toEqual([]);
  });

  it("has no loop of folders: every import between two folders of src/ points one way", () => {
    // Every kind of import counts: a type or a lazily loaded page ties two folders as much as a value.
    const graph = new Map<string, string[]>();
    const example = new Map<string, string>();
    for (const m of modules.values())
      for (const e of m.edges) {
        const [from, to] = [folderNode(m.file), folderNode(e.to)];
        if (from === to) continue;
        const next = graph.get(from) ?? [];
        if (!next.includes(to)) graph.set(from, [...next, to]);
        if (!example.has(`${from} ${to}`)) example.set(`${from} ${to}`, `${name(m.file)} -> ${name(e.to)}`);
      }
    expect(graph.size).toBeGreaterThan(8);
    // Each loop with the imports that tie its folders, to say where to cut it.
    const loops = stronglyConnected(graph).map((component) => ({
      folders: component,
      through: component.flatMap((from) => (graph.get(from) ?? []).filter((to) => component.includes(to)).map((to) => example.get(`${from} ${to}`))),
    }));
    expect(loops).toEqual([]);
  });

  it("imports between app/ and routes/ go one way only: app/ uses routes/", () => {
    const crossing = [...modules.values()].flatMap((m) =>
      m.edges.filter((e) => folderOf(m.file) === "routes" && folderOf(e.to) === "app").map((e) => `${name(m.file)} -> ${name(e.to)}`),
    );
    expect(crossing).toEqual([]);
  });

  it("lib/ holds plain helpers: no React, no data cache, nothing else of the interface", () => {
    const reactish = /^(react|react-dom|react-router|@tanstack\/react-query|radix-ui|sonner|lucide-react)(\/|$)/;
    const offending = [...modules.values()]
      .filter((m) => folderOf(m.file) === "lib")
      .flatMap((m) => [
        ...m.packages.filter((p) => reactish.test(p)).map((p) => `${name(m.file)} -> ${p}`),
        ...m.edges.filter((e) => folderOf(e.to) !== "lib").map((e) => `${name(m.file)} -> ${name(e.to)}`),
      ]);
    expect(offending).toEqual([]);
  });

  it("the shared components and hooks use no feature, layout or route: the features build on them", () => {
    const offending = [...modules.values()]
      .filter((m) => ["components", "hooks"].includes(folderOf(m.file)))
      .flatMap((m) => m.edges.filter((e) => ["features", "layout", "routes"].includes(folderOf(e.to))).map((e) => `${name(m.file)} -> ${name(e.to)}`));
    expect(offending).toEqual([]);
  });

  it("the shared folders import one another one way only: none reaches back into one built on it", () => {
    const shared = ["lib", "api", "theme", "components", "hooks"];
    const graph = new Map<string, string[]>();
    for (const m of modules.values())
      for (const e of m.edges) {
        const [from, to] = [folderOf(m.file), folderOf(e.to)];
        if (from === to || !shared.includes(from) || !shared.includes(to)) continue;
        const next = graph.get(from) ?? [];
        if (!next.includes(to)) graph.set(from, [...next, to]);
      }
    const loops = findCycles(graph).map((c) => c.join(" -> "));
    // Name a module that closes each loop, to say where it is.
    const through = loops.map((loop) => {
      const [a, b] = loop.split(" -> ");
      const m = [...modules.values()].find((x) => folderOf(x.file) === a && x.edges.some((e) => folderOf(e.to) === b));
      const e = m?.edges.find((x) => folderOf(x.to) === b);
      return `${loop} (${m && e ? `${name(m.file)} -> ${name(e.to)}` : "?"})`;
    });
    expect(through).toEqual([]);
  });

  it("theme/ sits below the shared components and hooks, which style themselves with it: it uses neither", () => {
    const above = ["components", "hooks", "features", "layout", "routes", "app"];
    const offending = [...modules.values()]
      .filter((m) => folderOf(m.file) === "theme")
      .flatMap((m) => m.edges.filter((e) => above.includes(folderOf(e.to))).map((e) => `${name(m.file)} -> ${name(e.to)}`));
    expect(offending).toEqual([]);
  });
});

describe("loops of folders", () => {
  it.each([
    [{ a: ["b"], b: ["c"], c: ["a"] }, [["a", "b", "c"]]],
    [
      { a: ["b"], b: ["a", "c"], c: ["d"], d: ["c"] },
      [
        ["a", "b"],
        ["c", "d"],
      ],
    ],
    [{ a: ["b", "c"], b: ["c"], c: [] }, []],
    [{ a: ["b"], b: [], c: ["b"] }, []],
    [{ x: ["y"], y: ["z"], z: ["y", "x"], w: ["x"] }, [["x", "y", "z"]]],
  ])("%j has the loops %j", (edges, expected) => {
    expect(stronglyConnected(new Map(Object.entries(edges)))).toEqual(expected);
  });

  it.each([
    ["main.tsx", "main.tsx"],
    ["lib/cn.ts", "lib"],
    ["lib/model-text/index.ts", "lib"],
    ["features/run/run-page.tsx", "features/run"],
    ["features/workspace/files-panel.tsx", "features/workspace"],
    ["components/ui/button.tsx", "components"],
  ])("%s sits in the folder %s", (file, folder) => {
    expect(folderNode(join(SRC, file))).toBe(folder);
  });
});

describe("cycle search", () => {
  it.each([
    [{ a: ["b"], b: ["c"], c: ["a"] }, ["a -> b -> c -> a"]],
    [{ a: ["a"] }, ["a -> a"]],
    [{ a: ["b", "c"], b: ["c"], c: [] }, []],
    [{ a: ["b"], b: [], c: ["b"] }, []],
  ])("%j has the cycles %j", (edges, expected) => {
    const graph = new Map(Object.entries(edges));
    expect(findCycles(graph).map((c) => c.join(" -> "))).toEqual(expected);
  });
});
