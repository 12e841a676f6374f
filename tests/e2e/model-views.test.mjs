// The diagram, the map and the Raven reference of each real model in the shared
// fixtures, in headless Chromium against a real quillmoor-api with no network:
// every process, store, subbasin, HRU and gauge of the model's files can be
// found, and the .rvi's commands are in the reference.
import assert from "node:assert/strict";
import { cpSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { apiCall, cleanupTempDirs, repoRoot, screenshotDir, startStack, tempDir, withPage as withStackPage } from "./harness.mjs";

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

/** A page that reaches only the stack: every outside request is refused. */
const withPage = (fn) => withStackPage({ onlyStack: stack }, fn);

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
        // Every store's card, once the diagram has drawn them all.
        const exact = (text) => new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`);
        for (const store of want.stores) await page.getByTestId("diagram-node-label").filter({ hasText: exact(store) }).first().waitFor();
        const labels = await page.getByTestId("diagram-node-label").allInnerTexts();
        const nodeText = (await page.getByTestId("diagram-node").allInnerTexts()).join("\n");
        const edgeLabels = new Set(await page.getByTestId("diagram-edge-label").allInnerTexts());
        for (const store of want.stores) assert.ok(labels.includes(store), `store ${store} has a card`);
        for (const [type, algorithm, from, to] of want.processes) {
          if (to) assert.ok(edgeLabels.has(type), `process ${type} has an arrow`);
          else assert.ok(nodeText.includes(`${type} · ${algorithm}`) && labels.includes(from), `process ${type} shows on ${from}`);
        }
        // A split sends water to both of its destinations.
        for (const [type, , from, to, to2] of want.processes.filter((p) => /^split$/i.test(p[0]))) {
          for (const dest of [to, to2]) assert.equal(await page.locator(`.react-flow__edge[data-id="storage:${from}->storage:${dest}:${type}"]`).count(), 1, `${type} has an arrow to ${dest}`);
        }
        // No arrow label covers a card.
        const boxes = (testId) =>
          page.getByTestId(testId).evaluateAll((els) =>
            els.map((e) => {
              const r = e.getBoundingClientRect();
              return { text: e.innerText.split("\n")[0], x: r.x, y: r.y, w: r.width, h: r.height };
            }),
          );
        const cards = await boxes("diagram-node");
        for (const l of await boxes("diagram-edge-label")) {
          const hit = cards.find((c) => l.x < c.x + c.w - 1 && c.x < l.x + l.w - 1 && l.y < c.y + c.h - 1 && c.y < l.y + l.h - 1);
          assert.equal(hit, undefined, `label ${l.text} covers the card ${hit?.text}`);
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
          // The gauge's forcing file is read and previewed once its popup opens.
          await popups.last().getByText(/Forcing time series/i).waitFor();
        }
        await shoot(page, `map-${model}`);

        // The editor's Map and Diagram modes show the same views.
        const rvh = readdirSync(dir).find((f) => f.endsWith(".rvh"));
        await page.goto(url(`${base}/file/${encodeURIComponent(rvh)}`));
        await page.getByRole("radio", { name: "Map" }).click();
        await page.locator("path[data-layer=hru_points]").first().waitFor();

        // The reference: every command of the .rvi can be searched and opened.
        await page.goto(url(`${base}/wiki`));
        const search = page.getByLabel("Search the reference");
        const missing = [];
        for (const command of [...new Set(want.commands)]) {
          // Searched as written, else by its name without the colon; an entry is
          // titled by the command, with or without its colon and blanks between words.
          const title = new RegExp(`^:?${[...command.replace(/^:/, "")].map((c) => c.replace(/[[\]().*+?^$|\\]/g, "\\$&")).join("\\s*")}$`, "i");
          let found = false;
          for (const term of [command, command.slice(1)]) {
            await search.fill(term);
            const topic = page.getByTestId("wiki-topics").getByRole("button").filter({ has: page.locator("div", { hasText: title }) });
            try {
              await topic.first().waitFor({ timeout: 1500 });
            } catch {
              continue;
            }
            await topic.first().click();
            await page.getByTestId("wiki-title").filter({ hasText: title }).waitFor();
            found = true;
            break;
          }
          if (!found) missing.push(command);
        }
        assert.deepEqual(missing, [], "every command of the .rvi has an entry in the reference");
        assert.match(page.url(), /entry=/);
        await search.fill("Routing");
        await page.getByTestId("wiki-topics").getByRole("button").first().click();
        await shoot(page, `reference-${model}`);
        await search.fill(":Convolve");
        await page.getByTestId("wiki-topics").getByRole("button").first().click();
        await page.getByTestId("wiki-title").filter({ hasText: "Convolve" }).waitFor();
        await shoot(page, `reference-command-${model}`);
      });
    });
  }
});

// A small model whose soil layer is named like its soil class.
const SOIL_MODEL = {
  "soil.rvi": [
    ":StartDate 2000-01-01 00:00:00",
    ":Duration 10",
    ":TimeStep 1.0",
    ":SoilModel SOIL_TWO_LAYER",
    ":Alias TOPSOIL SOIL[0]",
    ":HydrologicProcesses",
    "  :Precipitation PRECIP_RAVEN ATMOS_PRECIP MULTIPLE",
    "  :Infiltration INF_HBV PONDED_WATER MULTIPLE",
    "  :Percolation PERC_LINEAR TOPSOIL SOIL[1]",
    "  :Baseflow BASE_LINEAR SOIL[1] SURFACE_WATER",
    ":EndHydrologicProcesses",
  ],
  "soil.rvp": [
    ":SoilClasses",
    "  TOPSOIL",
    "  SUBSOIL",
    ":EndSoilClasses",
    ":SoilParameterList",
    "  :Parameters, POROSITY, HBV_BETA, PERC_COEFF",
    "  :Units, none, none, 1/d",
    "  [DEFAULT], 0.3, 1.0, 0.1",
    "  TOPSOIL, 0.45, 2.0",
    ":EndSoilParameterList",
    ":SoilProfiles",
    "  DEFAULT_P, 2, TOPSOIL, 0.5, SUBSOIL, 2.0",
    ":EndSoilProfiles",
  ],
  "soil.rvh": [":SubBasins", "  :Attributes, NAME, DOWNSTREAM_ID, PROFILE, REACH_LENGTH, GAUGED", "  1, Upper, -1, NONE, _AUTO, 1", ":EndSubBasins"],
};

describe("the diagram's node types and soil classes", () => {
  it("a new direction places every card afresh, none on top of another", async () => {
    const dir = join(tempDir("qm-e2e-soil-dir-"), "soil");
    mkdirSync(dir, { recursive: true });
    for (const [name, lines] of Object.entries(SOIL_MODEL)) writeFileSync(join(dir, name), lines.join("\r\n") + "\r\n");
    const project = await apiCall(stack, "POST", "/api/projects/open-folder", { path: dir });

    await withPage(async (page) => {
      await page.goto(url(`/project/${project.id}/layout`));
      await page.locator('[data-testid=diagram-node][data-node-id="storage:TOPSOIL"]').waitFor();
      // Where each card sits on the canvas (its place in the flow, not on the screen, which the fit changes).
      const places = () => page.locator(".react-flow__node").evaluateAll((els) => Object.fromEntries(els.map((el) => [el.dataset.id, el.style.transform])));
      const horizontal = await places();
      await page.getByRole("button", { name: "Style" }).click();
      await page.getByRole("radio", { name: "Vertical" }).click();
      await page.keyboard.press("Escape");
      let vertical = horizontal;
      for (let i = 0; i < 100 && JSON.stringify(vertical) === JSON.stringify(horizontal); i++) {
        await page.waitForTimeout(30);
        vertical = await places();
      }
      const moved = Object.keys(horizontal).filter((id) => vertical[id] !== horizontal[id]);
      assert.equal(moved.length, Object.keys(horizontal).length, "every card moved to its place in the vertical layout");
      const boxes = await page
        .locator("[data-testid=diagram-node]")
        .evaluateAll((els) => els.map((el) => ({ id: el.dataset.nodeId, ...el.getBoundingClientRect().toJSON() })));
      const overlapping = [];
      for (const [i, a] of boxes.entries())
        for (const b of boxes.slice(i + 1))
          if (a.left < b.right - 1 && b.left < a.right - 1 && a.top < b.bottom - 1 && b.top < a.bottom - 1) overlapping.push(`${a.id} / ${b.id}`);
      assert.deepEqual(overlapping, [], "no card lies on another");
    });
  });

  it("the layout engine runs in a worker; where none can run, the page lays the diagram out in the same places", async () => {
    const dir = join(tempDir("qm-e2e-soil-worker-"), "soil");
    mkdirSync(dir, { recursive: true });
    for (const [name, lines] of Object.entries(SOIL_MODEL)) writeFileSync(join(dir, name), lines.join("\r\n") + "\r\n");
    const project = await apiCall(stack, "POST", "/api/projects/open-folder", { path: dir });
    // Where each card sits on the canvas once all of them are there, and which of elkjs's scripts the page fetched.
    const laidOut = async (noWorker) => {
      let seen;
      await withPage(async (page) => {
        const scripts = [];
        page.context().on("request", (r) => {
          const name = new URL(r.url()).pathname.split("/").pop();
          if (name.startsWith("elk")) scripts.push(name.replace(/-[\w-]+\.js$/, ""));
        });
        if (noWorker) await page.route(/\/assets\/elk-worker/, (route) => route.fulfill({ status: 404, body: "" }));
        await page.goto(url(`/project/${project.id}/layout`));
        await page.locator('[data-testid=diagram-node][data-node-id="storage:TOPSOIL"]').waitFor();
        await page.waitForLoadState("networkidle");
        // The places once the last layout asked for has come back: the same on two reads half a second apart.
        const read = () => page.locator(".react-flow__node").evaluateAll((els) => Object.fromEntries(els.map((el) => [el.dataset.id, el.style.transform])));
        let places = await read();
        for (let i = 0; i < 20; i++) {
          await page.waitForTimeout(500);
          const again = await read();
          if (JSON.stringify(again) === JSON.stringify(places)) break;
          places = again;
        }
        seen = { places, scripts: [...new Set(scripts)].sort() };
      });
      return seen;
    };
    const inWorker = await laidOut(false);
    assert.deepEqual(inWorker.scripts, ["elk-worker.min"], "the page's thread does not load the layout engine");
    const onPage = await laidOut(true);
    assert.deepEqual(onPage.scripts, ["elk-worker.min", "elk.bundled"]);
    assert.ok(Object.keys(inWorker.places).length >= 6, JSON.stringify(inWorker.places));
    assert.deepEqual(onPage.places, inWorker.places);
  });

  it("a kind's overrides change its cards and stay; a store named like a soil class lists its parameters", async () => {
    const dir = join(tempDir("qm-e2e-soil-"), "soil");
    mkdirSync(dir, { recursive: true });
    for (const [name, lines] of Object.entries(SOIL_MODEL)) writeFileSync(join(dir, name), lines.join("\r\n") + "\r\n");
    const project = await apiCall(stack, "POST", "/api/projects/open-folder", { path: dir });

    await withPage(async (page) => {
      await page.goto(url(`/project/${project.id}/layout`));
      const card = (id) => page.locator(`[data-testid=diagram-node][data-node-id="${id}"]`);
      await card("storage:TOPSOIL").waitFor();
      const lookOnce = (id) =>
        card(id).evaluate((el) => ({ radius: getComputedStyle(el).borderRadius, border: getComputedStyle(el).borderTopColor, title: getComputedStyle(el.querySelector("[data-testid=diagram-node-label]")).fontSize }));
      // A card the diagram drew again between finding and reading it is out of
      // the page, and reads empty: it is read again from the page.
      const look = async (id) => {
        let l = await lookOnce(id);
        for (let i = 0; i < 50 && !l.radius && !l.border && !l.title; i++) {
          await page.waitForTimeout(20);
          l = await lookOnce(id);
        }
        return l;
      };
      assert.deepEqual(await look("storage:TOPSOIL"), { radius: "6px", border: "rgba(139, 147, 167, 0.36)", title: "14px" });
      const soilProfiles = await look("class:soil-profiles");

      // The store's details: its class's row, "—" where the row has no value.
      await card("storage:TOPSOIL").click();
      const details = page.getByTestId("diagram-details");
      await details.getByText("Matching soil class").waitFor();
      const rows = await details.locator("section", { hasText: "Matching soil class" }).locator("tbody tr").allInnerTexts();
      assert.deepEqual(rows.map((r) => r.split(/\t/).map((c) => c.trim())), [["POROSITY", "0.45"], ["HBV_BETA", "2.0"], ["PERC_COEFF", "—"]]);
      assert.ok(await details.getByRole("button", { name: "soil.rvp" }).isVisible(), "the .rvp is among the source files");
      await details.getByRole("button", { name: "Close details" }).click();
      // A store without a class of its name shows none.
      await card("storage:SOIL[1]").click();
      await details.getByText("Incoming processes").waitFor();
      assert.equal(await details.getByText("Matching soil class").count(), 0);
      await details.getByRole("button", { name: "Close details" }).click();

      // The Types tab: overrides of the state variables only.
      const choose = async (name, option) => {
        await page.getByRole("combobox", { name, exact: true }).click();
        await page.getByRole("option", { name: option, exact: true }).click();
      };
      await page.getByRole("button", { name: "Style" }).click();
      await page.getByRole("tab", { name: "Types" }).click();
      assert.equal(await page.getByRole("combobox", { name: "Node type" }).innerText(), "State variable");
      await choose("Shape override", "Pill");
      await choose("Font size override", "Extra large");
      const accent = page.getByLabel("Accent color", { exact: true });
      await accent.fill("abc");
      const settled = async (want) => {
        for (let i = 0; i < 50 && (await accent.inputValue()) !== want; i++) await page.waitForTimeout(20);
        return accent.inputValue();
      };
      await accent.press("Enter");
      assert.equal(await settled("#aabbcc"), "#aabbcc");
      await accent.fill("xyz");
      await accent.press("Enter");
      assert.equal(await settled("#aabbcc"), "#aabbcc", "an invalid colour returns to the current one");
      await accent.fill("ABC");
      await accent.press("Enter");
      assert.equal(await settled("#aabbcc"), "#aabbcc", "the current colour typed again shows in its normal form");
      const changed = { radius: "38px", border: "rgba(170, 187, 204, 0.36)", title: "18px" };
      assert.deepEqual(await look("storage:TOPSOIL"), changed);
      assert.deepEqual(await look("class:soil-profiles"), soilProfiles, "other kinds keep their look");
      await shoot(page, "diagram-types-panel");
      await page.keyboard.press("Escape");
      await page.getByRole("tab", { name: "Types" }).waitFor({ state: "detached" });
      await shoot(page, "diagram-types");

      // Kept across a reload, like the other appearance settings.
      await page.reload();
      await card("storage:TOPSOIL").waitFor();
      assert.deepEqual(await look("storage:TOPSOIL"), changed);
      const stored = () => page.evaluate(() => JSON.parse(localStorage.getItem("tarnlight-conceptual-diagram-appearance")).kindAppearance);
      assert.deepEqual(await stored(), { storage: { shapeStyle: "pill", fontSize: "xl", color: "#aabbcc" } });

      // Clearing every override removes the kind's entry.
      await page.getByRole("button", { name: "Style" }).click();
      await page.getByRole("tab", { name: "Types" }).click();
      await choose("Shape override", "Inherit default");
      await choose("Font size override", "Inherit default");
      await page.getByRole("tabpanel").getByRole("button", { name: "Reset" }).click();
      assert.deepEqual(await stored(), {});
      assert.deepEqual(await look("storage:TOPSOIL"), { radius: "6px", border: "rgba(139, 147, 167, 0.36)", title: "14px" });
    });
  });
});
