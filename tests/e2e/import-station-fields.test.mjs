// A forcing table that does not place its gauge (tests/data/import/ymd_dayl.csv, ten days of January 2018)
// imported into Irondequoit set to those days: the user types the elevation with its unit and the latitude with a
// decimal comma, is told why at each field while Write waits, mends them, and the gauge is written at the typed
// place and linked.
import assert from "node:assert/strict";
import { cpSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { apiCall, cleanupTempDirs, repoRoot, startStack, tempDir, withPage, SHARED_DIR } from "./harness.mjs";

const skip = SHARED_DIR ? false : "the shared Raven models are not here";
const TABLE = join(repoRoot, "tests", "data", "import", "ymd_dayl.csv");

let stack;
let project;
let modelDir;

before(async () => {
  if (skip) return;
  stack = await startStack();
  modelDir = join(tempDir("qm-e2e-station-"), "Irondequoit");
  cpSync(join(SHARED_DIR, "fixtures", "raven", "models", "Irondequoit"), modelDir, { recursive: true });
  const rvi = join(modelDir, "Irondequoit.rvi");
  writeFileSync(
    rvi,
    readFileSync(rvi, "utf8")
      .replace(":StartDate           2000-01-01 00:00:00", ":StartDate 2018-01-01 00:00:00")
      .replace(":Duration            366", ":Duration 10")
      .replace(":Evaporation         PET_DATA", ":Evaporation PET_HARGREAVES_1985"),
  );
  project = await apiCall(stack, "POST", "/api/projects/open-folder", { path: modelDir });
});

after(async () => {
  await stack?.stop();
  cleanupTempDirs();
});

const button = (wizard, name) => wizard.getByRole("button", { name, exact: true });

describe("the station fields of the import wizard", { skip }, () => {
  it("tell why a typed place is no number, hold Write until it is mended, then write the gauge there", async () => {
    await withPage(async (page) => {
      await page.goto(`${stack.pageOrigin}/project/${project.id}/config`);
      const files = page.getByTestId("files-panel");
      const empty = files.getByTestId("data-empty");
      if (await empty.count()) await empty.click();
      else await files.getByRole("button", { name: "Import data" }).click();
      const wizard = page.getByTestId("import-wizard");
      await wizard.getByTestId("import-file-input").setInputFiles(TABLE);
      await wizard.getByTestId("import-file-name").getByText("ymd_dayl.csv").waitFor();
      await wizard.getByRole("button", { name: "Change file" }).and(page.locator(":enabled")).waitFor();
      await button(wizard, "Continue").click();
      await wizard.getByRole("heading", { name: "Detected source" }).waitFor();
      await button(wizard, "Continue").click();
      await button(wizard, "Run quality check").click();
      await wizard.getByRole("heading", { name: "Quality and continuity" }).waitFor();
      await button(wizard, "Continue to write").click();

      const write = button(wizard, "Write Raven input");
      const fields = [
        ["Station latitude (°)", "43,15", "Not a number: type the latitude in decimal degrees alone, with a point for decimals (as 45.38).", "43.15"],
        ["Station longitude (°, west negative)", "-277.52", "The longitude runs from -180 to 180 degrees.", "-77.52"],
        ["Station elevation (m)", "150 m", "Not a number: type the elevation in metres alone, with a point for decimals (as 45.38).", "150"],
      ];
      for (const [label, typed, reason] of fields) {
        const field = wizard.getByLabel(label, { exact: true });
        await field.fill(typed);
        await wizard.getByRole("alert").filter({ hasText: reason }).waitFor();
        assert.equal(await field.getAttribute("aria-invalid"), "true");
        assert.equal(await write.isDisabled(), true, label);
      }
      for (const [label, , , mended] of fields) await wizard.getByLabel(label, { exact: true }).fill(mended);
      assert.equal(
        await wizard
          .getByRole("alert")
          .filter({ hasText: /^(Not a number|The l)/ })
          .count(),
        0,
      );
      assert.equal(await write.isDisabled(), false);
      await write.click();
      await wizard.getByText("Generated", { exact: true }).waitFor();
      assert.match(await wizard.getByTestId("write-message").innerText(), /^Wrote ymd_dayl_forcing\.rvt and linked it from Irondequoit\.rvt\./);
    });
    assert.ok(
      readFileSync(join(modelDir, "Irondequoit.rvt"), "utf8").startsWith(
        ":Gauge ymd_dayl\r\n  :Latitude 43.15\r\n  :Longitude -77.52\r\n  :Elevation 150\r\n  :RedirectToFile ymd_dayl_forcing.rvt\r\n",
      ),
    );
  });
});
