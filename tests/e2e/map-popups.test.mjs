// The map's popups on a real model with Raven's output of it, in headless
// Chromium with every outside request refused: an observation site previews
// its observed and simulated hydrographs, the period switch on the map and in
// the popup narrow them, and a popup is dragged by its header and resized by
// its corner without moving the map.
import assert from "node:assert/strict";
import { appendFileSync, cpSync, mkdirSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { SHARED_DIR, apiCall, cleanupTempDirs, openBrowser, startStack, tempDir, withPage } from "./harness.mjs";

let stack;
const url = (path) => stack.pageOrigin + path;

before(async () => {
  if (SHARED_DIR) stack = await startStack();
});

after(async () => {
  await stack?.stop();
  cleanupTempDirs();
});

/** Irondequoit with its Raven output in `output/` and two evaluation periods in its .rvi; `extra` files are added. */
async function irondequoitWithOutput(extra = {}) {
  const fixtures = join(SHARED_DIR, "fixtures", "raven");
  const dir = join(tempDir("qm-e2e-map-"), "Irondequoit");
  cpSync(join(fixtures, "models", "Irondequoit"), dir, { recursive: true });
  mkdirSync(join(dir, "output"));
  for (const f of readdirSync(join(fixtures, "outputs", "Irondequoit"))) cpSync(join(fixtures, "outputs", "Irondequoit", f), join(dir, "output", f));
  appendFileSync(join(dir, "Irondequoit.rvi"), "\r\n:EvaluationPeriod CALIBRATION 2000-01-01 2000-06-30\r\n:EvaluationPeriod VALIDATION 2000-07-01 2000-12-31\r\n");
  for (const [name, text] of Object.entries(extra)) writeFileSync(join(dir, name), text);
  return apiCall(stack, "POST", "/api/projects/open-folder", { path: dir });
}

const box = async (locator) => {
  const b = await locator.boundingBox();
  assert.ok(b, "the element is laid out");
  return b;
};
const near = (a, b, what) => assert.ok(Math.abs(a - b) <= 2, `${what}: ${a} ≈ ${b}`);

async function drag(page, locator, dx, dy) {
  const b = await box(locator);
  const x = b.x + b.width / 2;
  const y = b.y + b.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + dx / 2, y + dy / 2, { steps: 4 });
  await page.mouse.move(x + dx, y + dy, { steps: 4 });
  await page.mouse.up();
}

const withMapPage = (viewport, fn) => withPage({ viewport, onlyStack: stack }, fn);

async function waitUntil(check, what, ms = 5000) {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) assert.fail(`timed out: ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

describe("map popups with run output", { skip: !SHARED_DIR && "needs ../shared beside the clone (its Irondequoit model and output); QM_SHARED_DIR names another" }, () => {
  it("a subbasin shape takes its relation's name and outlet, and previews the simulated flow", async () => {
    const shape = {
      type: "FeatureCollection",
      features: [
        {
          type: "Feature",
          properties: { SubId: 1, BasArea: 326_000_000, Shape_STLe: 98765.43, outletLat: 43.2, outletLng: -77.5 },
          geometry: { type: "Polygon", coordinates: [[[-81.1, 42.9], [-80.9, 42.9], [-80.9, 43.1], [-81.1, 42.9]]] },
        },
      ],
    };
    const project = await irondequoitWithOutput({ "subbasins.geojson": JSON.stringify(shape) });
    await withMapPage(undefined, async (page) => {
      // The model-file list names Raven's input files only; the map reads any
      // shape file the list names, so the list given to the page names it too.
      await page.route(`${stack.apiOrigin}/api/models/${project.id}/files`, async (route) => {
        const answer = await route.fetch();
        const files = await answer.json();
        await route.fulfill({ response: answer, json: [...files, { file_type: "geojson", filename: "subbasins.geojson" }] });
      });
      await page.goto(url(`/project/${project.id}/map`));
      await page.locator("path[data-layer=model_geojson_subbasins]").first().dispatchEvent("click");
      const popup = page.getByTestId("map-popup").last();
      await popup.getByTestId("map-popup-preview").waitFor();
      assert.equal(await popup.getByTestId("map-popup-title").innerText(), "Irondequoit");
      const text = await popup.innerText();
      for (const row of [/Subbasin ID\s+1/, /Drainage area\s+326\.00 km²/, /Downstream ID\s+-1/, /Upstream ID\s+—/, /Gauged\s+Yes/, /Perimeter\s+98765\.4 m/, /Outlet\s+43\.20000, -77\.50000/]) assert.match(text, row);
      assert.match(await popup.getByTestId("map-popup-preview").innerText(), /^Hydrograph/i);
      assert.equal(await popup.locator(".recharts-legend-item-text").count(), 0, "one series, no legend");
    });
  });

  it("asks no tile server until the user picks a tile map, and names its markers in a legend", async () => {
    const project = await irondequoitWithOutput();
    const b = await openBrowser({ onlyStack: stack });
    const outside = [];
    b.page.on("request", (r) => {
      if (!r.url().startsWith(stack.pageOrigin) && !r.url().startsWith(stack.apiOrigin)) outside.push(r.url());
    });
    try {
      await b.page.goto(url(`/project/${project.id}/map`));
      await b.page.locator("path[data-layer=observation_sites]").first().waitFor();
      const legend = b.page.getByRole("region", { name: "Legend" });
      assert.match(await legend.innerText(), /Observation sites/);
      assert.match(await legend.innerText(), /Meteorological gauges/);
      await b.page.waitForTimeout(500);
      assert.deepEqual(outside, [], "the default base map needs no network");
      await b.page.getByRole("button", { name: "Style" }).click();
      await b.page.getByTestId("map-style-panel").getByRole("tab", { name: "View" }).click();
      await b.page.getByLabel("Basemap").click();
      await b.page.getByRole("option", { name: "OpenStreetMap", exact: true }).click();
      await waitUntil(() => outside.some((u) => u.includes("tile.openstreetmap.org")), "tiles once OpenStreetMap is picked");
    } finally {
      await b.close();
    }
  });

  it("previews the matched hydrographs by period, and the popup moves and resizes on its own", async () => {
    const project = await irondequoitWithOutput();
    const viewport = { width: 1100, height: 1300 };
    const b = await openBrowser({ viewport, onlyStack: stack });
    const { page } = b;
    try {
      await page.goto(url(`/project/${project.id}/map`));
      await page.locator("path[data-layer=observation_sites]").first().waitFor();

      // The map's period switch starts on the calibration period.
      const mapSwitch = page.getByTestId("map-period-switch").getByRole("radiogroup", { name: "Map hydrograph period" });
      const choices = mapSwitch.getByRole("radio");
      await choices.first().waitFor();
      assert.deepEqual(await choices.allInnerTexts(), ["All", "Calibration (2000)", "Validation (2000)"]);
      assert.equal(await mapSwitch.getByRole("radio", { name: "Calibration (2000)" }).getAttribute("aria-checked"), "true");

      // The observation site shows its observed flow with the simulated flow beside it.
      await page.locator("path[data-layer=observation_sites]").first().dispatchEvent("click");
      const popup = page.getByTestId("map-popup").last();
      const preview = popup.getByTestId("map-popup-preview");
      await preview.waitFor();
      assert.match(await preview.innerText(), /^Hydrograph/i);
      const legend = await popup.locator(".recharts-legend-item-text").allInnerTexts();
      assert.deepEqual(legend, ["Irondequoit (observed)", "Irondequoit [m3/s] (simulated)"]);
      const chart = popup.getByTestId("map-popup-chart");
      const points = async () => Number(await chart.getAttribute("data-points"));
      const span = popup.getByTestId("map-popup-span");
      // 182 calibration days thinned to every second one and the last.
      assert.equal(await points(), 92);
      const calibrationSpan = await span.innerText();
      assert.match(calibrationSpan, /2000.*–.*2000/);

      // The popup's switch changes the same choice as the map's.
      await popup.getByRole("radio", { name: "All" }).click();
      assert.equal(await mapSwitch.getByRole("radio", { name: "All" }).getAttribute("aria-checked"), "true");
      assert.equal(await points(), 93, "367 days thinned to every fourth one and the last");
      assert.match(await span.innerText(), /2000.*–.*2001/);
      await mapSwitch.getByRole("radio", { name: "Validation (2000)" }).click();
      assert.equal(await popup.getByRole("radio", { name: "Validation (2000)" }).getAttribute("aria-checked"), "true");
      assert.equal(await points(), 93);
      assert.notEqual(await span.innerText(), calibrationSpan);

      // The gauge previews its forcing file; the HRU names no series.
      // Its forcing file is read when the popup opens.
      await page.locator("path[data-layer=meteo_gauges]").first().dispatchEvent("click");
      await page.getByTestId("map-popup").last().getByText(/Forcing time series/i).waitFor();
      await page.locator("path[data-layer=hru_points]").first().dispatchEvent("click");
      await page.getByTestId("map-popup").last().getByText(/No hydrograph data found for this feature yet/).waitFor();
      // The newest popup lies on top: close them from the newest down.
      for (const close of (await page.locator(".leaflet-popup-close-button").all()).reverse()) await close.click();
      assert.equal(await page.getByTestId("map-popup").count(), 0);

      // Dragging the header moves the popup and leaves the map where it was.
      await page.locator("path[data-layer=observation_sites]").first().dispatchEvent("click");
      await popup.getByTestId("map-popup-preview").waitFor();
      const site = page.locator("path[data-layer=observation_sites]").first();
      const siteBefore = await box(site);
      const before = await box(popup);
      await drag(page, popup.getByTestId("map-popup-header"), -180, 120);
      const moved = await box(popup);
      near(moved.x, before.x - 180, "popup left");
      near(moved.y, before.y + 120, "popup top");
      near((await box(site)).x, siteBefore.x, "map did not pan");
      assert.equal(await page.getByTestId("map-popup").count(), 1, "the popup stays open");

      // The corner handle widens the popup and heightens its chart; the top-left corner stays put.
      const chartBefore = await box(chart);
      await drag(page, popup.getByRole("separator", { name: "Drag to resize popup" }), 120, 90);
      const resized = await box(popup);
      near(resized.width, moved.width + 120, "popup width");
      near((await box(chart)).height, chartBefore.height + 90, "chart height");
      near(resized.x, moved.x, "left edge");
      near(resized.y, moved.y, "top edge");
      // It stops at 90 % of the window and at the chart's 520 px (moved left first, to have room to drag).
      await drag(page, popup.getByTestId("map-popup-header"), -200, 0);
      const handle = await box(popup.getByRole("separator", { name: "Drag to resize popup" }));
      const [dx, dy] = [viewport.width - 5 - (handle.x + handle.width / 2), viewport.height - 5 - (handle.y + handle.height / 2)];
      assert.ok(resized.width + dx > viewport.width * 0.9 + 20 && (await box(chart)).height + dy > 520, "the drag goes past both limits");
      await drag(page, popup.getByRole("separator", { name: "Drag to resize popup" }), dx, dy);
      near((await box(popup)).width, viewport.width * 0.9, "width limit");
      near((await box(chart)).height, 520, "chart height limit");
      near((await box(site)).x, siteBefore.x, "map still did not pan");
      assert.deepEqual(b.errors.map(String), [], "no uncaught page errors");
    } finally {
      await b.close();
    }
  });
});
