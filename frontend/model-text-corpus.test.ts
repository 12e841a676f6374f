// The model-text corpus that the server's reader and the real Raven are held
// to as well: each case folder holds a small model and what a reader must
// find in it; this test checks what the interface's reader reads.
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { locateMessage, modelReferences, ravenMainFiles, readModelRvh, readRviProcesses } from "./src/lib/model-text";

const corpus = join(resolve(dirname(fileURLToPath(import.meta.url)), ".."), "tests", "data", "model_text");
const cases = existsSync(corpus) ? readdirSync(corpus).filter((c) => existsSync(join(corpus, c, "case.json"))) : [];

interface Case {
  rvi: string;
  links?: unknown[];
  expect: {
    subbasins?: number | number[];
    subbasin_names?: Record<string, string>;
    hrus?: number;
    hru_latlon?: Record<string, [number, number]>;
    gauges?: string[];
    reservoirs?: number;
    hru_groups?: string[];
    processes?: { process: string; algorithm: string; from: string[]; to: string[] }[];
    redirects?: { from: string; line: number; target: string; resolved: string; status: string }[];
    raven_messages?: { message: string; file: string; line?: number }[];
  };
}

/** A case-folder path with "." and ".." worked out. */
const tidy = (p: string) =>
  p
    .split("/")
    .reduce<string[]>((out, part) => (part === ".." ? out.slice(0, -1) : part && part !== "." ? [...out, part] : out), [])
    .join("/");

function filesOf(dir: string): { filename: string; content: string }[] {
  const out: { filename: string; content: string }[] = [];
  const walk = (d: string) => {
    for (const name of readdirSync(d)) {
      const p = join(d, name);
      if (statSync(p, { throwIfNoEntry: false })?.isDirectory()) walk(p);
      else if (name !== "case.json") out.push({ filename: relative(dir, p).split("\\").join("/"), content: readFileSync(p, "latin1") });
    }
  };
  walk(dir);
  return out;
}

/** The processes as the corpus writes them: the stores a line moves water from and to. */
function processesOf(text: string) {
  const read = readRviProcesses(text);
  return [
    ...read.processes.map((p) => ({ process: `:${p.type}`, algorithm: p.algorithm, from: [p.from], to: [p.to, ...(p.to2 ? [p.to2] : [])] })),
    ...read.storeProcesses.map((p) => ({ process: `:${p.type}`, algorithm: p.algorithm, from: [p.store], to: [] as string[] })),
    ...read.modelProcesses.map((p) => ({ process: `:${p.type}`, algorithm: p.algorithm, from: [] as string[], to: [] as string[] })),
  ];
}

describe.skipIf(cases.length === 0)("the model-text corpus", () => {
  it.each(cases)("%s", (name) => {
    const c = JSON.parse(readFileSync(join(corpus, name, "case.json"), "utf8")) as Case;
    // Linked folders are made by the tests that follow links; this reader reads what the case folder holds.
    // The model folder is the .rvi's: the reader sees the files inside it, named from there; expectations name them from the case folder.
    const project = c.rvi.includes("/") ? c.rvi.slice(0, c.rvi.lastIndexOf("/")) : "";
    const rvi = project ? c.rvi.slice(project.length + 1) : c.rvi;
    const files = filesOf(join(corpus, name, project));
    const fromCase = (p: string) => (project ? tidy(`${project}/${p}`) : p);
    const rviText = files.find((f) => f.filename === rvi)?.content ?? "";
    const main = ravenMainFiles(rvi, rviText);
    const rvh = readModelRvh(files, { primaryRvi: rvi });
    const e = c.expect;
    if (e.subbasins !== undefined) {
      if (typeof e.subbasins === "number") expect(rvh.subbasins).toHaveLength(e.subbasins);
      else expect(rvh.subbasins.map((s) => Number(s.id))).toEqual(e.subbasins);
    }
    if (e.subbasin_names) for (const [id, n] of Object.entries(e.subbasin_names)) expect(rvh.subbasins.find((s) => s.id === id)?.name).toBe(n);
    if (e.hrus !== undefined) expect(rvh.hrus).toHaveLength(e.hrus);
    if (e.hru_latlon)
      for (const [id, ll] of Object.entries(e.hru_latlon))
        expect([rvh.hrus.find((h) => h.id === id)?.latitude, rvh.hrus.find((h) => h.id === id)?.longitude]).toEqual(ll);
    if (e.gauges) expect(rvh.subbasins.filter((s) => s.gauged).map((s) => s.name)).toEqual(e.gauges);
    if (e.reservoirs !== undefined) expect(rvh.reservoirs).toHaveLength(e.reservoirs);
    if (e.hru_groups) expect(rvh.hruGroups).toEqual(e.hru_groups);
    if (e.processes) expect(processesOf(rviText)).toEqual(expect.arrayContaining(e.processes));
    // A linked folder is the server's to follow: the interface sees the files the server lists.
    if (e.redirects && !c.links?.length) {
      const found = modelReferences(rvi, files).map((r) => ({ ...r, from: fromCase(r.from), resolved: fromCase(r.resolved) }));
      expect(found).toEqual(expect.arrayContaining(e.redirects));
    }
    // Raven's own lines for the case, pointed at the file and line they are about.
    for (const m of e.raven_messages ?? []) expect(locateMessage(m.message, files), m.message).toEqual({ file: m.file, ...(m.line ? { line: m.line } : {}) });
    expect(main.rvt).toBeTruthy();
  });
});
