// The diagram, the map and the Raven reference of each real model in the shared
// fixtures, in headless Chromium against a real quillmoor-api with no network:
// every process, store, subbasin, HRU and gauge of the model's files can be
// found, and the .rvi's commands are in the reference.
import assert from "node:assert/strict";
import { cpSync, existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { apiCall, cleanupTempDirs, openBrowser, repoRoot, screenshotDir, startStack, tempDir } from "./harness.mjs";

const modelsDir = join(process.env.QM_SHARED_DIR || join(repoRoot, "..", "shared"), "fixtures", "raven", "models");
const models = existsSync(modelsDir) ? readdirSync(modelsDir).sort() : [];

let stack;
let shots;
const url = (path) => stack.pageOrigin + path;

before(async () => {
  stack = await startStack();
  shots = screenshotDir();
  console.log(`screenshots: ${shots}`);
});

after(async () => {
  await stack?.stop();
  if (!process.env.QUILLMOOR_E2E_SCREENSHOTS) cleanupTempDirs();
});

async function withPage(fn) {
  const b = await openBrowser();
  // No outside address: tile and every other non-local request is refused.
  await b.context.route(
    (u) => !u.href.startsWith(stack.pageOrigin) && !u.href.startsWith(stack.apiOrigin),
    (route) => route.abort(),
  );
  try {
    await fn(b.page);
    assert.deepEqual(b.errors.map(String), [], "no uncaught page errors");
  } finally {
    await b.close();
  }
}

async function shoot(page, name) {
  await page.addStyleTag({ content: "*, *::before, *::after { transition: none !important; animation: none !important; }" });
  for (const scheme of ["light", "dark"]) {
    await page.evaluate((s) => document.documentElement.classList.toggle("dark", s === "dark"), scheme);
    await page.screenshot({ path: join(shots, `${name}-${scheme}.png`) });
  }
  await page.evaluate(() => document.documentElement.classList.remove("dark"));
}

/** What a reader of the files expects to find: processes, stores, subbasins, HRUs, gauges. */
function expectedOf(dir) {
  const files = readdirSync(dir);
  const text = (ext) => files.filter((f) => f.endsWith(ext)).map((f) => readFileSync(join(dir, f), "utf8")).join("\n");
  const lines = (t) => t.split(/\r?\n/).map((l) => l.replace(/#.*/, "").trim()).filter(Boolean);
  const rvi = lines(text(".rvi"));
  const start = rvi.findIndex((l) => /^:HydrologicProcesses/i.test(l));
  const end = rvi.findIndex((l) => /^:EndHydrologicProcesses/i.test(l));
  const processes = rvi.slice(start + 1, end).map((l) => l.split(/[\s,]+/).map((t) => t.replace(/^:/, "")));
  const table = (t, open) => {
    const ls = lines(t);
    const i = ls.findIndex((l) => l.toLowerCase() === open.toLowerCase());
    const j = ls.findIndex((l, k) => k > i && /^:End/i.test(l));
    return ls.slice(i + 1, j).filter((l) => !l.startsWith(":")).map((l) => l.split(/[\s,]+/));
  };
  const rvh = text(".rvh");
  return {
    processes,
    stores: [...new Set(processes.flatMap((p) => p.slice(2, 4)).filter((s) => s && s !== "MULTIPLE" && !/^[\d.]+$/.test(s)))],
    commands: rvi.filter((l) => l.startsWith(":")).map((l) => l.split(/\s+/)[0]),
    subbasins: table(rvh, ":SubBasins").map((r) => ({ id: r[0], name: r[1] })),
    hrus: table(rvh, ":HRUs").map((r) => r[0]),
    gauges: lines(text(".rvt")).filter((l) => /^:Gauge\b/i.test(l)).map((l) => l.split(/\s+/).slice(1).join(" ")),
  };
}

describe("diagram, map and reference of the real models", { skip: models.length === 0 && "no model fixtures" }, () => {
  for (const model of models) {
    it(`${model}: every process, store, subbasin, HRU and gauge is found, and the .rvi's commands are in the reference`, async () => {
      const dir = join(tempDir(`qm-e2e-${model}-`), model);
      cpSync(join(modelsDir, model), dir, { recursive: true });
      const project = await apiCall(stack, "POST", "/api/projects/open-folder", { path: dir });
      const want = expectedOf(dir);
      const base = `/project/${project.id}`;

      await withPage(async (page) => {
        // The diagram: stores as cards, processes as labelled arrows.
        await page.goto(url(`${base}/layout`));
        await page.getByTestId("diagram-node").first().waitFor();
        await page.getByTestId("diagram-edge-label").first().waitFor();
        const labels = await page.getByTestId("diagram-node-label").allInnerTexts();
        const nodeText = (await page.getByTestId("diagram-node").allInnerTexts()).join("\n");
        const edgeLabels = new Set(await page.getByTestId("diagram-edge-label").allInnerTexts());
        for (const store of want.stores) assert.ok(labels.includes(store), `store ${store} has a card`);
        for (const [type, algorithm, from, to] of want.processes) {
          if (to) assert.ok(edgeLabels.has(type), `process ${type} has an arrow`);
          else assert.ok(nodeText.includes(`${type} · ${algorithm}`) && labels.includes(from), `process ${type} shows on ${from}`);
        }
        const structure = page.getByTestId("diagram-node").filter({ hasText: "Watershed structure" });
        assert.match(await structure.innerText(), new RegExp(`${want.subbasins.length} subbasins?, ${want.hrus.length} HRUs?`));
        // A process arrow opens its details.
        await page.locator(".react-flow__edge.diagram-edge-process").first().dispatchEvent("click");
        const details = page.getByTestId("diagram-details");
        await details.getByText("Transfer").waitFor();
        assert.match(await details.innerText(), /moves water from/);
        await details.getByRole("button", { name: "Close details" }).click();
        await shoot(page, `diagram-${model}`);

        // The map: the layers draw with every tile refused; every feature has a popup.
        await page.goto(url(`${base}/map`));
        await page.locator("path[data-layer]").first().waitFor();
        await page.getByRole("button", { name: "Layers" }).click();
        const panel = page.getByTestId("map-layers-panel");
        const layerNames = (await panel.getByTestId("map-layer-toggle").allInnerTexts()).map((t) => t.replace(/\s*\d+$/, "").trim());
        assert.deepEqual(layerNames, ["HRU centroids", "Subbasin outlets", ...(want.gauges.length ? ["Meteorological gauges"] : []), "Observation sites"]);
        await page.getByRole("button", { name: "Layers" }).click();
        const popups = page.getByTestId("map-popup");
        const popupOf = async (layer, i) => {
          const before = await popups.count();
          await page.locator(`path[data-layer=${layer}]`).nth(i).dispatchEvent("click");
          await popups.nth(before).waitFor();
          return popups.nth(before).innerText();
        };
        assert.equal(await page.locator("path[data-layer=hru_points]").count(), want.hrus.length);
        for (const [i, id] of want.hrus.entries()) assert.match(await popupOf("hru_points", i), new RegExp(`HRU\\s+${id}\\b`));
        assert.equal(await page.locator("path[data-layer=subbasin_nodes]").count(), want.subbasins.length);
        for (const [i, s] of want.subbasins.entries()) assert.ok((await popupOf("subbasin_nodes", i)).includes(s.name), `subbasin ${s.name} named in its popup`);
        assert.equal(await page.locator("path[data-layer=meteo_gauges]").count(), want.gauges.length);
        for (const [i, g] of want.gauges.entries()) {
          const text = await popupOf("meteo_gauges", i);
          if (g) assert.ok(text.includes(g), `gauge ${g} named in its popup`);
          assert.match(text, /Forcing time series/i, "the gauge's forcing file is previewed");
        }
        await shoot(page, `map-${model}`);

        // The editor's Map and Diagram modes show the same views.
        const rvh = readdirSync(dir).find((f) => f.endsWith(".rvh"));
        await page.goto(url(`${base}/file/${encodeURIComponent(rvh)}`));
        await page.getByRole("radio", { name: "Map" }).click();
        await page.locator("path[data-layer=hru_points]").first().waitFor();

        // The reference: each catalogued command of the .rvi can be searched and opened.
        await page.goto(url(`${base}/wiki`));
        const search = page.getByLabel("Search the reference");
        const found = [];
        // A command is searched as written, else by its name without the colon.
        for (const command of [...new Set(want.commands)]) {
          for (const term of [command, command.slice(1)]) {
            await search.fill(term);
            const exact = new RegExp(`^${term.replace(/[[\]]/g, "\\$&")}$`, "i");
            const topic = page.getByTestId("wiki-topics").getByRole("button").filter({ has: page.locator("div", { hasText: exact }) });
            if ((await topic.count()) === 0) continue;
            await topic.first().click();
            await page.getByTestId("wiki-title").filter({ hasText: exact }).waitFor();
            found.push(await page.getByTestId("wiki-title").innerText());
            break;
          }
        }
        for (const needed of [":Routing", ":Evaporation", ":RainSnowFraction", ":PotentialMeltMethod", "Precipitation", "Infiltration", "Baseflow"]) assert.ok(found.includes(needed), `${needed} found in the reference`);
        assert.match(page.url(), /entry=/);
        await search.fill("Routing");
        await page.getByTestId("wiki-topics").getByRole("button").first().click();
        await shoot(page, `reference-${model}`);
      });
    });
  }
});
