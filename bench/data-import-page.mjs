// Timings of the data import wizard and the data file page with a CSV of
// nearly 20 MB (hourly precipitation, about 800,000 rows), in headless
// Chromium against a real quillmoor-api on loopback, on a copy of the
// Irondequoit model. The wizard sends the whole file with every request.
//
//   cd frontend && npm run build
//   QUILLMOOR_API_BIN=/path/to/quillmoor-api node ../bench/data-import-page.mjs [rounds]
//
// Goals: the analysis (Identify), the quality check and the write each shown
// within 1.5 s of the action; the data file page of a 20 MB file shows its
// preview within 500 ms. It prints the median of each and exits 1 when one misses.
import { copyFileSync, readdirSync, statSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { apiCall, median, openBench, report, tempDir } from "./page-bench.mjs";

const LIMIT = 20_971_520;
/** An hourly precipitation table just under the upload limit. */
function bigCsv() {
  const lines = ["timestamp,value"];
  let size = lines[0].length + 1;
  const t = Date.UTC(1920, 0, 1);
  for (let i = 0; ; i++) {
    const d = new Date(t + i * 3_600_000).toISOString();
    const line = `${d.slice(0, 10)} ${d.slice(11, 19)},${((i * 7919) % 1000) / 100}`;
    if (size + line.length + 1 > LIMIT - 1024) break;
    lines.push(line);
    size += line.length + 1;
  }
  return `${lines.join("\n")}\n`;
}

const rounds = Number(process.argv[2] ?? 3);
const bench = await openBench({ model: "Irondequoit" });

// Clicks the wizard's button by its text and waits, frame by frame, until the text appears in the dialog.
const timeStep = (page, button, text) =>
  page.evaluate(
    async ({ button, text }) => {
      const wizard = () => document.querySelector('[data-testid="import-wizard"]');
      const target = [...wizard().querySelectorAll("button")].find((b) => b.textContent.trim() === button);
      const t0 = performance.now();
      target.click();
      while (!wizard()?.textContent.includes(text)) await new Promise((r) => requestAnimationFrame(r));
      return performance.now() - t0;
    },
    { button, text },
  );

try {
  const { page, stack, project, dir: modelDir } = bench;
  const csvPath = join(tempDir("qm-bench-import-"), "hourly_precip.csv");
  writeFileSync(csvPath, bigCsv());
  console.log(`upload: ${(statSync(csvPath).size / 1_048_576).toFixed(1)} MB`);
  const times = { identify: [], quality: [], write: [], page: [] };
  for (let i = 0; i < rounds; i++) {
    await page.goto(`${stack.pageOrigin}/project/${project.id}/config`);
    const files = page.getByTestId("files-panel");
    const empty = files.getByTestId("data-empty");
    await files.getByText("Data", { exact: true }).waitFor();
    await page.waitForTimeout(300);
    if (await empty.count()) await empty.click();
    else await files.getByRole("button", { name: "Import data" }).click();
    const wizard = page.getByTestId("import-wizard");
    await wizard.getByTestId("import-file-input").waitFor({ state: "attached" });
    // The analysis: from choosing the file until the wizard is no longer busy with it.
    const t0 = Date.now();
    await wizard.getByTestId("import-file-input").setInputFiles(csvPath);
    await wizard.getByRole("button", { name: "Change file" }).and(page.locator(":enabled")).waitFor({ timeout: 60_000 });
    times.identify.push(Date.now() - t0);
    await wizard.getByRole("button", { name: "Continue", exact: true }).click();
    await wizard.getByRole("heading", { name: "Detected source" }).waitFor();
    await wizard.getByRole("button", { name: "Continue", exact: true }).click();
    times.quality.push(await timeStep(page, "Run quality check", "Quality and continuity"));
    await wizard.getByRole("button", { name: "Continue to write", exact: true }).click();
    await wizard.getByRole("button", { name: "Write Raven input", exact: true }).and(page.locator(":enabled")).waitFor();
    times.write.push(await timeStep(page, "Write Raven input", "Import complete"));
    await wizard.getByRole("button", { name: "Close wizard", exact: true }).click();
  }

  // The data file page of a 20 MB file: the upload itself, put beside the written CSV.
  const catalog = await apiCall(stack, "GET", `/api/data/${project.id}/catalog`);
  const written = catalog.files.find((f) => /\.csv$/.test(f.name));
  const find = (dir) =>
    readdirSync(dir, { withFileTypes: true }).flatMap((e) => (e.isDirectory() ? find(join(dir, e.name)) : e.name === written.name ? [join(dir, e.name)] : []));
  const [writtenPath] = find(modelDir);
  const bigName = "hourly_precip_copy.csv";
  copyFileSync(csvPath, join(dirname(writtenPath), bigName));
  console.log(`written CSV: ${written.name}, ${(written.size / 1_048_576).toFixed(1)} MB; page file: ${bigName}`);
  for (let i = 0; i < rounds + 2; i++) {
    await page.goto(`${stack.pageOrigin}/project/${project.id}/config`);
    const link = page.getByTestId("files-panel").getByRole("link", { name: new RegExp(bigName) });
    await link.waitFor();
    const ms = await page.evaluate(async (name) => {
      const a = [...document.querySelectorAll('[data-testid="files-panel"] a')].find((e) => e.textContent.includes(name));
      const t0 = performance.now();
      a.click();
      while (!document.querySelector('[data-testid="data-preview"] tbody tr')) await new Promise((r) => requestAnimationFrame(r));
      return performance.now() - t0;
    }, bigName);
    if (i >= 2) times.page.push(ms);
  }

  const results = [
    { what: "analysis shown (Identify)", ms: median(times.identify), goal: 1500 },
    { what: "quality check shown", ms: median(times.quality), goal: 1500 },
    { what: "write shown (Review)", ms: median(times.write), goal: 1500 },
    { what: "data file page preview", ms: median(times.page), goal: 500 },
  ];
  if (process.env.BENCH_VERBOSE) console.log(JSON.stringify(times));
  report(results);
} finally {
  await bench.close();
}
