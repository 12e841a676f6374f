import { afterEach, describe, expect, it, vi } from "vitest";
import { dataApi, readDataset, readWriteResult } from "@/api/data";
import {
  FILE_ACCEPT,
  chosenSubbasin,
  footerButtons,
  formatFileSize,
  importOptionsOf,
  initialWizardState,
  parseOptionsOf,
  qualityWarnings,
  reviewHeading,
  stationFieldError,
  subbasinChoices,
  wizardReducer,
  writeAllowed,
  type WizardAction,
  type WizardState,
} from "./data-import";
import { readRvhModel } from "@/lib/model-text";

const file = new File(["a,b\n"], "flow.csv");
const run = (actions: WizardAction[], from: WizardState = initialWizardState) => actions.reduce(wizardReducer, from);

const report = (over: Record<string, unknown> = {}, series: Record<string, unknown>[] = []) => ({
  role: "forcing",
  blocking: false,
  needs_transform: false,
  blocking_reasons: [],
  series_reports: series,
  ...over,
});
const gappySeries = (variable: string, longest_gap: number, recommended: string[] = ["linear"]) => ({
  variable,
  role: "forcing",
  blocking: true,
  null_values: 3,
  missing_timestamps: 0,
  total_actual: 362,
  total_expected: 365,
  longest_gap,
  warnings: [`3 null values in ${variable}`],
  recommended_methods: recommended,
});
const checked = (continuity: unknown, extra: WizardAction[] = []) =>
  run([
    { type: "fileChosen", file },
    { type: "columnsRead", answer: { columns: ["Date", "Value"] } },
    { type: "qualityRead", answer: { continuity } },
    ...extra,
  ]);
const labels = (s: WizardState) => footerButtons(s).map((b) => `${b.label}${b.disabled ? " (off)" : ""}`);

describe("formatFileSize", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1536, "2 KB"],
    [1_048_575, "1024 KB"],
    [1_048_576, "1.0 MB"],
    [20_971_520, "20.0 MB"],
  ])("%i bytes is %s", (bytes, text) => expect(formatFileSize(bytes)).toBe(text));
});

describe("wizard reducer", () => {
  it("takes the suggested columns, else the first two, else the defaults", () => {
    const read = (answer: unknown) => run([{ type: "columnsRead", answer }]);
    expect(read({ columns: ["a", "b", "c"], suggested_timestamp_col: "c", suggested_value_col: "a" })).toMatchObject({ timestampCol: "c", valueCol: "a" });
    expect(read({ columns: ["a", "b"], suggested_timestamp_col: null })).toMatchObject({ timestampCol: "a", valueCol: "b" });
    expect(read({ columns: [] })).toMatchObject({ timestampCol: "timestamp", valueCol: "value" });
  });

  it.each([
    ["upload", "eccc_station", "precipitation"],
    ["upload", "wsc_historical", "flow"],
    ["upload", "existing_raven", "other"],
    ["upload", "generic_csv", "temperature"],
    ["wsc_historical", "eccc_station", "flow"],
  ] as const)("with the %s card and a %s profile the semantic type is %s", (card, kind, semantic) => {
    const s = run([
      { type: "semanticTypeChanged", value: "temperature" },
      { type: "sourceChosen", id: card },
      { type: "profileRead", answer: { profile: { source_kind: kind } } },
    ]);
    expect(s.semanticType).toBe(card === "wsc_historical" ? "flow" : semantic);
  });

  it("reads a generic table of flows as streamflow, not precipitation", () => {
    const profile = (suggested_role: string) => ({ type: "profileRead", answer: { profile: { source_kind: "generic_csv", suggested_role } } }) as const;
    expect(run([profile("observation")]).semanticType).toBe("flow");
    expect(run([profile("forcing")]).semanticType).toBe(initialWizardState.semanticType);
  });

  it("reads a generic table of temperatures as temperature forcing of its role", () => {
    const read = (column: string, suggested_role = "forcing") =>
      run([
        { type: "columnsRead", answer: { columns: ["Date", column], suggested_value_col: column } },
        { type: "profileRead", answer: { profile: { source_kind: "generic_csv", suggested_role } } },
      ]);
    expect(read("Max Temp (deg C)")).toMatchObject({ semanticType: "temperature", temperatureRole: "max" });
    expect(read("tmin")).toMatchObject({ semanticType: "temperature", temperatureRole: "min" });
    expect(read("Température min (°C)")).toMatchObject({ semanticType: "temperature", temperatureRole: "min" });
    // The day's mean is Raven's TEMP_AVE, never its maximum.
    // So is a plain temperature column: a day's one temperature is its mean.
    for (const mean of ["TAVG (degF)", "tmean", "Mean Temp (°C)", "Temp moy. (°C)", "Temp", "Temp (°C)", "Température (°C)"])
      expect(read(mean), mean).toMatchObject({ semanticType: "temperature", temperatureRole: "mean" });
    expect(read("TMAX (degF)")).toMatchObject({ semanticType: "temperature", temperatureRole: "max" });
    expect(read("Total Precip (mm)").semanticType).toBe(initialWizardState.semanticType);
    expect(read("Q (m3/s)", "observation").semanticType).toBe("flow");
  });

  it("sends the station elevation the user typed for a file that gives none", () => {
    const read = readDataset({ station: { name: "KAMLOOPS A", elevation: null }, series: [] });
    expect(read?.stationWithoutElevation).toBe(true);
    expect(readDataset({ station: { name: "X", elevation: 345.3 }, series: [] })?.stationWithoutElevation).toBe(false);
    expect(readDataset({ station: null, series: [] })?.stationWithoutElevation).toBe(false);
    const typed = (text: string) => importOptionsOf(run([{ type: "stationElevationChanged", text }])).station_elevation;
    expect(typed("345.3")).toBe(345.3);
    expect(typed(" ")).toBeUndefined();
    expect(typed("high")).toBeUndefined();
  });

  it("keeps Write off while a station field holds text that is no number, and says why", () => {
    const placed = run([
      { type: "fileChosen", file },
      { type: "columnsRead", answer: { columns: ["Date", "Value"] } },
      { type: "qualityRead", answer: { dataset: { station: null, primary_role: "forcing", series: [] }, continuity: report() } },
    ]);
    expect(writeAllowed(placed)).toBe(true);
    const cases = [
      ["stationElevationChanged", "elevation", "409 m", "Not a number: type the elevation in metres alone, with a point for decimals (as 45.38)."],
      ["stationElevationChanged", "elevation", "409,3", "Not a number: type the elevation in metres alone, with a point for decimals (as 45.38)."],
      ["stationLatitudeChanged", "latitude", "49.9N", "Not a number: type the latitude in decimal degrees alone, with a point for decimals (as 45.38)."],
      ["stationLatitudeChanged", "latitude", "149.9", "The latitude runs from -90 to 90 degrees."],
      ["stationLongitudeChanged", "longitude", "-199", "The longitude runs from -180 to 180 degrees."],
    ] as const;
    for (const [type, what, text, error] of cases) {
      expect(stationFieldError(what, text), text).toBe(error);
      expect(writeAllowed(wizardReducer(placed, { type, text })), text).toBe(false);
      // Mended (or cleared, which writes the gauge unlinked), Write is on again.
      expect(writeAllowed(wizardReducer(placed, { type, text: "-45.5" }))).toBe(true);
      expect(writeAllowed(wizardReducer(placed, { type, text: " " }))).toBe(true);
    }
    // A field the file does not ask for never holds Write back.
    const flows = run([{ type: "qualityRead", answer: { dataset: { station: null, primary_role: "observation", series: [] }, continuity: report() } }]);
    expect(writeAllowed(wizardReducer(flows, { type: "stationLatitudeChanged", text: "north" }))).toBe(true);
  });

  it("asks where a new gauge stands when a forcing table gives no station, and sends what was typed", () => {
    const generic = readDataset({ station: null, primary_role: "forcing", series: [] });
    expect([generic?.stationWithoutLatitude, generic?.stationWithoutLongitude, generic?.stationWithoutElevation]).toEqual([true, true, true]);
    const camels = readDataset({ station: { name: "04231600", latitude: 43.15, longitude: null, elevation: 150 }, series: [] });
    expect([camels?.stationWithoutLatitude, camels?.stationWithoutLongitude, camels?.stationWithoutElevation]).toEqual([false, true, false]);
    const flows = readDataset({ station: null, primary_role: "observation", series: [] });
    expect([flows?.stationWithoutLatitude, flows?.stationWithoutLongitude]).toEqual([false, false]);
    const options = importOptionsOf(
      run([
        { type: "stationLatitudeChanged", text: "43.15" },
        { type: "stationLongitudeChanged", text: "-77.52" },
      ]),
    );
    expect([options.station_latitude, options.station_longitude]).toEqual([43.15, -77.52]);
    const blank = importOptionsOf(run([{ type: "stationLongitudeChanged", text: "west" }]));
    expect(blank.station_longitude).toBeUndefined();
  });

  it("offers every table format the reader takes", () => {
    for (const ext of [".csv", ".tsv", ".rdb", ".dly", ".txt", ".xlsx", ".xlsm", ".xls", ".ods", ".rvt", ".tb0"]) expect(FILE_ACCEPT.split(",")).toContain(ext);
  });

  it("calls an import complete only when it was linked and covers the model's period", () => {
    const written = (over: Record<string, unknown>) => readWriteResult({ success: true, ...over });
    expect(reviewHeading(written({ linked: true })).complete).toBe(true);
    expect(reviewHeading(written({ linked: false, warnings: ["Not linked: the file gives no station elevation."] }))).toEqual({
      title: "Import written, with problems",
      complete: false,
    });
    expect(
      reviewHeading(written({ period_warning: "The data's period 2018-01-01 to 2018-12-31 lies outside the model's period 2000-01-01 to 2001-01-01." }))
        .complete,
    ).toBe(false);
  });

  it("keeps the profile and columns when another card is chosen, and clears answers for a new file", () => {
    const analysed = run([
      { type: "fileChosen", file },
      { type: "columnsRead", answer: { columns: ["Date", "Q"] } },
      { type: "profileRead", answer: { profile: { source_kind: "generic_csv" } } },
    ]);
    const other = wizardReducer(analysed, { type: "sourceChosen", id: "wsc_historical" });
    expect(other).toMatchObject({ semanticType: "flow", columns: ["Date", "Q"], timestampCol: "Date" });
    expect(other.profile?.sourceKind).toBe("generic_csv");
    expect(wizardReducer(other, { type: "fileChosen", file })).toMatchObject({ profile: null, continuity: null, columns: ["Date", "Q"] });
    expect(wizardReducer(other, { type: "fileChosen", file: null })).toMatchObject({ file: null, columns: [] });
  });

  it("starts each series on its first recommended method and moves to Quality", () => {
    const s = checked(report({ blocking: true, needs_transform: true }, [gappySeries("PRECIP", 2, ["zero", "linear"]), gappySeries("TEMP_MAX", 1, [])]));
    expect(s.step).toBe(4);
    expect(s.infillMethods).toEqual({ PRECIP: "zero", TEMP_MAX: "linear" });
  });

  it("stays on Write with the answer's message and report when the write is blocked", () => {
    const base = { ...checked(report()), step: 6 };
    const blocked = wizardReducer(base, { type: "writeRead", answer: { success: false, message: "Fix the gaps.", continuity: report({ blocking: true }) } });
    expect(blocked).toMatchObject({ step: 6, error: "Fix the gaps.", writeBlocked: true, result: null });
    expect(blocked.continuity?.blocking).toBe(true);
    expect(wizardReducer(base, { type: "writeRead", answer: { success: false } }).error).toBe("Raven export blocked until forcing gaps are repaired");
    const done = wizardReducer(base, { type: "writeRead", answer: { success: true, artifacts: ["a.rvt", 3, "model.rvt"] } });
    expect(done.step).toBe(7);
    expect(done.result?.artifacts).toEqual(["a.rvt", "3", "model.rvt"]);
  });

  it("reads Skip rows text that is not a number as 0", () => {
    expect(run([{ type: "skiprowsChanged", text: "3" }]).skiprows).toBe(3);
    expect(run([{ type: "skiprowsChanged", text: "x" }]).skiprows).toBe(0);
    expect(run([{ type: "skiprowsChanged", text: "" }]).skiprows).toBe(0);
  });
});

describe("gating", () => {
  const passthrough = run([
    { type: "fileChosen", file: new File(["x"], "CQD.tb0") },
    { type: "sourceChosen", id: "existing_raven" },
  ]);

  it.each<[string, WizardState, string[]]>([
    ["Source without a file", initialWizardState, ["Cancel", "Continue (off)"]],
    ["Source with a file", run([{ type: "fileChosen", file }]), ["Cancel", "Continue"]],
    ["Source while analysing", run([{ type: "fileChosen", file }, { type: "analysisStarted" }]), ["Cancel", "Continue (off)"]],
    ["Identify without a profile", { ...run([{ type: "fileChosen", file }]), step: 2 }, ["Back", "Continue (off)"]],
    ["Identify, passthrough", { ...passthrough, step: 2 }, ["Back", "Continue"]],
    ["Map, passthrough", { ...passthrough, step: 3 }, ["Back", "Continue to write"]],
    ["Map without columns", { ...run([{ type: "fileChosen", file }]), step: 3 }, ["Back", "Run quality check (off)"]],
    ["Map while checking", { ...checked(report()), step: 3, busy: true }, ["Back", "Checking… (off)"]],
    ["Quality, forcing with gaps", checked(report({ blocking: true, needs_transform: true }, [gappySeries("PRECIP", 2)])), ["Back", "Repair gaps"]],
    ["Quality, observation with gaps", checked(report({ role: "observation", needs_transform: true })), ["Back", "Continue to write"]],
    [
      "Write after repair",
      { ...checked(report({ blocking: true, needs_transform: true }, [gappySeries("PRECIP", 5)])), step: 6 },
      ["Back", "Write Raven input"],
    ],
    [
      "Write with a gap too long to fill",
      { ...checked(report({ blocking: true, needs_transform: true }, [gappySeries("PRECIP", 6)])), step: 6 },
      ["Back", "Write Raven input (off)"],
    ],
    ["Write of a continuous series", { ...checked(report()), step: 6 }, ["Back", "Write Raven input"]],
    ["Write, passthrough without a check", { ...passthrough, step: 6 }, ["Back", "Write Raven input"]],
    ["Review", { ...checked(report()), step: 7 }, ["Close wizard"]],
  ])("%s", (_, s, expected) => expect(labels(s)).toEqual(expected));

  it("goes back from Write to Repair only when the data needed repair", () => {
    const back = (s: WizardState) => footerButtons({ ...s, step: 6 })[0].action;
    expect(back(checked(report({ needs_transform: true })))).toEqual({ kind: "goto", step: 5 });
    expect(back(checked(report()))).toEqual({ kind: "goto", step: 4 });
  });

  it("keeps Write off after a blocked answer until a method changes", () => {
    const s = { ...checked(report({ blocking: true, needs_transform: true }, [gappySeries("PRECIP", 2)])), step: 6 };
    const blocked = wizardReducer(s, { type: "writeRead", answer: { success: false, continuity: report({ blocking: true }, [gappySeries("PRECIP", 2)]) } });
    expect(writeAllowed(blocked)).toBe(false);
    expect(writeAllowed(wizardReducer(blocked, { type: "infillMethodChanged", variable: "PRECIP", method: "mean" }))).toBe(true);
  });

  it("measures the fill limit in hours for hourly data", () => {
    const hourly = (gap: number) => ({
      ...run([
        { type: "fileChosen", file },
        { type: "qualityRead", answer: { dataset: { timestep: "H" }, continuity: report({ blocking: true }, [gappySeries("TEMP_AVE", gap)]) } },
      ]),
      step: 6,
    });
    expect(writeAllowed(hourly(120))).toBe(true);
    expect(writeAllowed(hourly(121))).toBe(false);
  });
});

describe("warnings", () => {
  it("gathers the reader's, dataset's and series' warnings once, leaving out blocking reasons", () => {
    const s = run([
      {
        type: "qualityRead",
        answer: {
          profile: { warnings: ["Skipped 2 lines above the header"] },
          dataset: { warnings: ["4 rows have no readable date", "Skipped 2 lines above the header"] },
          continuity: report({ blocking_reasons: ["3 null values in PRECIP"] }, [
            { ...gappySeries("PRECIP", 1), warnings: ["3 null values in PRECIP", "2 dates appear more than once: several stations or parameters?"] },
          ]),
        },
      },
    ]);
    expect(qualityWarnings(s)).toEqual([
      "Skipped 2 lines above the header",
      "4 rows have no readable date",
      "2 dates appear more than once: several stations or parameters?",
    ]);
  });
});

describe("subbasins", () => {
  const rvh = readRvhModel(`:SubBasins
  :Attributes, NAME, DOWNSTREAM_ID, PROFILE, REACH_LENGTH, GAUGED
  :Units, none, none, none, km, none
  1, Upper, 3, NONE, 1.0, 0
  2, Middle, 3, NONE, 1.0, 1
  3, Outlet, -1, NONE, 1.0, 1
  SB_X, Odd, -1, NONE, 1.0, 1
:EndSubBasins`);

  it("offers gauged subbasins first and chooses the first gauged one", () => {
    const choices = subbasinChoices(rvh);
    expect(choices.map((c) => c.id)).toEqual([2, 3, 1]);
    expect(chosenSubbasin(initialWizardState, choices)).toBe(2);
    expect(chosenSubbasin({ subbasinId: 1 }, choices)).toBe(1);
    expect(chosenSubbasin({ subbasinId: 9 }, choices)).toBe(2);
    expect(chosenSubbasin(initialWizardState, [])).toBeUndefined();
  });
});

describe("fields sent per request", () => {
  let sent: { url: string; fields: [string, string][] }[] = [];
  afterEach(() => {
    vi.unstubAllGlobals();
    sent = [];
  });
  const record = () =>
    vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
      const form = init.body as FormData;
      sent.push({ url, fields: [...form.entries()].map(([k, v]) => [k, typeof v === "string" ? v : `file:${(v as File).name}`]) });
      return new Response("{}", { status: 200 });
    });

  it("sends only skiprows and delimiter with the analysis, each only when set", async () => {
    record();
    const bare = initialWizardState;
    const set = run([
      { type: "skiprowsChanged", text: "2" },
      { type: "delimiterChanged", text: ";" },
    ]);
    await dataApi.parsePreview("p", file, parseOptionsOf(bare));
    await dataApi.detectSource("p", file, parseOptionsOf(set));
    await dataApi.parsePreview("p", file, parseOptionsOf(run([{ type: "skiprowsChanged", text: "-1" }])));
    expect(sent.map((s) => [s.url.replace(/^.*\/api\/data\/p/, ""), s.fields])).toEqual([
      ["/parse-preview", [["file", "file:flow.csv"]]],
      [
        "/detect-source",
        [
          ["file", "file:flow.csv"],
          ["skiprows", "2"],
          ["delimiter", ";"],
        ],
      ],
      ["/parse-preview", [["file", "file:flow.csv"]]],
    ]);
  });

  it("sends the mapping, the infill methods and the subbasin of an observation with the check and the write", async () => {
    record();
    const flow = run([
      { type: "fileChosen", file },
      { type: "columnsRead", answer: { columns: ["Date", "Value"] } },
      { type: "profileRead", answer: { profile: { source_kind: "wsc_historical" } } },
      {
        type: "qualityRead",
        answer: {
          profile: { source_kind: "wsc_historical" },
          continuity: report({ role: "observation" }, [{ ...gappySeries("HYDROGRAPH", 1), role: "observation" }]),
        },
      },
    ]);
    await dataApi.normalizePreview("p", file, importOptionsOf(flow, 3));
    const temp = run([
      { type: "fileChosen", file },
      { type: "semanticTypeChanged", value: "temperature" },
      { type: "temperatureRoleChanged", value: "min" },
    ]);
    await dataApi.prepareRavenInput("p", file, importOptionsOf(temp, 3));
    expect(sent[0].fields).toEqual([
      ["file", "file:flow.csv"],
      ["source_kind", "wsc_historical"],
      ["timestamp_col", "Date"],
      ["value_col", "Value"],
      ["semantic_type", "flow"],
      ["infill_methods_json", '{"HYDROGRAPH":"linear"}'],
      ["subbasin_id", "3"],
      ["apply_infill", "true"],
    ]);
    // Forcing goes to no subbasin; no profile yet means no source kind.
    expect(sent[1].fields).toEqual([
      ["file", "file:flow.csv"],
      ["timestamp_col", "timestamp"],
      ["value_col", "value"],
      ["semantic_type", "temperature"],
      ["temperature_role", "min"],
      ["apply_infill", "true"],
    ]);
  });
});
