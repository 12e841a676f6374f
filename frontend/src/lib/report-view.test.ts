import { describe, expect, it } from "vitest";
import {
  generateRequest,
  includedSections,
  INITIAL_REPORT_CHOICES,
  isFigureCell,
  previewRequest,
  REPORT_SECTION_IDS,
  reportChoicesReducer,
  reportNameParts,
  reportSensitivity,
  reportSeriesColors,
  reportSizeText,
  reportTimeText,
  type ReportChoiceAction,
  type ReportChoices,
} from "./report-view";

const run = (...actions: ReportChoiceAction[]): ReportChoices => actions.reduce(reportChoicesReducer, INITIAL_REPORT_CHOICES);

describe("report choices", () => {
  it("a preset sets its title until the title is edited, and All keeps the title", () => {
    expect(run({ type: "preset", preset: "summary" })).toMatchObject({
      preset: "summary",
      title: "Model summary",
      sections: ["overview", "performance", "water_balance"],
    });
    const typed = run({ type: "title", title: "Spring review" }, { type: "preset", preset: "summary" });
    expect(typed).toMatchObject({ title: "Spring review", titleEdited: true, preset: "summary" });
    // Clearing the field is still an edit: a later preset leaves it empty.
    expect(run({ type: "title", title: "" }, { type: "preset", preset: "calibration" }).title).toBe("");
    expect(run({ type: "preset", preset: "summary" }, { type: "all" })).toMatchObject({
      preset: "full",
      title: "Model summary",
      sections: [...REPORT_SECTION_IDS],
    });
  });

  it("ticking and clearing make the choice custom and keep report order", () => {
    const cleared = run({ type: "toggle", section: "performance", on: false });
    expect(cleared.preset).toBeNull();
    expect(cleared.sections).not.toContain("performance");
    expect(reportChoicesReducer(cleared, { type: "toggle", section: "performance", on: true }).sections).toEqual([...REPORT_SECTION_IDS]);
    expect(run({ type: "none" }, { type: "toggle", section: "warnings", on: true }, { type: "toggle", section: "overview", on: true }).sections).toEqual([
      "overview",
      "warnings",
    ]);
    expect(run({ type: "none" })).toMatchObject({ preset: null, sections: [], title: "Technical report" });
  });
});

describe("included sections", () => {
  const unavailable = (ids: string[]) => ids.map((id) => ({ id, available: false, reason: "no" }));
  it.each([
    ["before any preview answer", undefined, [...REPORT_SECTION_IDS]],
    ["with every section unavailable", unavailable([...REPORT_SECTION_IDS]), []],
    [
      "without calibration and sensitivity",
      unavailable(["calibration", "sensitivity"]),
      ["overview", "data", "performance", "water_balance", "scenarios", "warnings"],
    ],
  ])("%s", (_, info, expected) => {
    expect(includedSections(REPORT_SECTION_IDS, info)).toEqual(expected);
  });
});

describe("requests", () => {
  const output = { includeCharts: false, includeTables: true, chartColors: ["#2a78d6", "#eb6834"] };

  it("the preview carries sections and options only; a report adds the included sections, title and format", () => {
    const preview = previewRequest("p1", ["overview", "calibration"], output);
    expect(preview).toEqual({
      project_id: "p1",
      sections: ["overview", "calibration"],
      options: { include_charts: false, include_tables: true, chart_colors: ["#2a78d6", "#eb6834"] },
    });
    expect(generateRequest(preview, ["overview"], "My title", "docx")).toEqual({ ...preview, sections: ["overview"], title: "My title", format: "docx" });
    // Only the one-page summary is asked for as the executive kind.
    expect(generateRequest(preview, ["overview"], "Model summary", "pdf", "summary")).toEqual({
      ...preview,
      sections: ["overview"],
      title: "Model summary",
      format: "pdf",
      report_type: "executive",
    });
    for (const preset of ["full", "calibration", null] as const)
      expect(generateRequest(preview, ["overview"], "T", "pdf", preset)).not.toHaveProperty("report_type");
    const sensitivity = { summary: {}, results: [] };
    expect(previewRequest("p1", [], output, sensitivity).sensitivity).toBe(sensitivity);
  });
});

describe("the sensitivity analysis sent with a report", () => {
  const results = { method: "morris", rankings: { X1: 1 } };
  const job = (status: "completed" | "failed" | "running", finishedAt?: string) => ({
    status,
    startedAt: "2026-03-01T08:00:00Z",
    finishedAt,
    summary: "Morris · NSE · 1 parameter",
    estimatedRuns: 20,
    results,
  });
  const saved = (finishedAt: string) => ({
    summary: "Sobol · KGE · 2 parameters",
    started_at: "2026-03-01T07:00:00Z",
    finished_at: finishedAt,
    results: { method: "sobol" },
  });
  it.each([
    ["nothing anywhere", undefined, null, undefined],
    ["the browser's completed job", job("completed", "2026-03-02T09:00:00Z"), null, { summary: "Morris · NSE · 1 parameter", results }],
    [
      "the server's result when the browser has none",
      undefined,
      saved("2026-03-02T09:00:00Z"),
      { summary: "Sobol · KGE · 2 parameters", results: { method: "sobol" } },
    ],
    [
      "the server's newer result over an older job",
      job("completed", "2026-03-01T09:00:00Z"),
      saved("2026-03-02T09:00:00Z"),
      { summary: "Sobol · KGE · 2 parameters", results: { method: "sobol" } },
    ],
    [
      "the browser's newer job over an older result",
      job("completed", "2026-03-03T09:00:00Z"),
      saved("2026-03-02T09:00:00Z"),
      { summary: "Morris · NSE · 1 parameter", results },
    ],
    ["a failed last job sends nothing", job("failed", "2026-03-03T09:00:00Z"), saved("2026-03-02T09:00:00Z"), undefined],
  ])("%s", (_name, stored, latest, expected) => {
    expect(reportSensitivity(stored, latest)).toEqual(expected);
  });
});

describe("preview drawing", () => {
  it("observed series take the observed colour wherever they are; the others take the palette in turn", () => {
    expect(reportSeriesColors(["Simulated", "Observed flow", "Sim B", "Sim C"], ["#a", "#b"], "obs")).toEqual(["#a", "obs", "#b", "#a"]);
    expect(reportSeriesColors(["OBSERVED"], [], "obs")).toEqual(["obs"]);
  });

  it.each([
    ["0.734", true],
    ["-12.5e-3", true],
    ["—", true],
    ["1E5", true],
    ["", false],
    ["12 %", false],
    ["GR4J_X1", false],
  ])("cell %j is a figure: %s", (text, expected) => {
    expect(isFigureCell(text)).toBe(expected);
  });
});

describe("saved report texts", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1024 * 1024 - 1, "1024.0 KB"],
    [2_097_152, "2.0 MB"],
    [-1, "—"],
    [Number.NaN, "—"],
    [undefined, "—"],
    ["12", "—"],
  ])("size %j reads %j", (size, expected) => {
    expect(reportSizeText(size)).toBe(expected);
  });

  it("a time that is no date is shown as received", () => {
    expect(reportTimeText("yesterday")).toBe("yesterday");
    expect(reportTimeText("2026-03-05T14:07:09.250")).toBe("2026-03-05 14:07");
    expect(reportTimeText("2026-03-05T14:07:09.250", { date_format: "DD/MM/YYYY", timestamp_format: "12h" })).toBe("05/03/2026 2:07 PM");
  });
});

describe("saved report names", () => {
  it.each([
    ["bow-river-spring-review-1a2b3c4d.pdf", "bow-river-spring-review", "-1a2b3c4d.pdf"],
    ["-technical-report-00ff00ff.md", "-technical-report", "-00ff00ff.md"],
    ["Report.pdf", "Report.pdf", ""],
  ])("%s keeps its unique part apart", (name, head, tail) => {
    expect(reportNameParts(name)).toEqual({ head, tail });
  });
});
