// The shape of the interface's source tree, read from its import graph:
// imports between app/ and routes/ go one way, lib/ stays free of React and of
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

describe("import graph of src/", () => {
  it("finds every module", () => {
    expect(modules.size).toBeGreaterThan(20);
    expect(modules.has(join(SRC, "main.tsx"))).toBe(true);
  });

  it("has no cycle of imports that run at load time", () => {
    const graph = new Map([...modules.values()].map((m) => [name(m.file), m.edges.filter((e) => e.kind === "value").map((e) => name(e.to))]));
    expect(findCycles(graph).map((c) => c.join(" -> "))).toEqual([]);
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
