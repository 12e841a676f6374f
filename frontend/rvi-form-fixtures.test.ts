// The .rvi form's writers on the real models of the shared fixtures: each
// edit changes, adds or removes exactly the lines it should, and every other
// byte of the file stays. The fixtures are the ../shared folder beside the
// clone, or the folder QM_SHARED_DIR names.
import { describe, expect, it } from "vitest";
import { lineDiff, modelsPresent, readModel } from "./fixture-models";
import { addCustomOutput, customOutputRows, removeCustomOutput } from "./src/features/editor/output-lines";
import { hoursToTimeStep, methodValue, readRviSettings, removeCommand, setCommand, setMetric, setStart, type Removal } from "./src/features/editor/rvi-fields";
import { writeSlots } from "./src/features/editor/visual-forms";

const present = modelsPresent;
const read = readModel;
const IRONDEQUOIT = "Irondequoit/Irondequoit.rvi";
const SALMON = "Salmon_GR4J/raven-gr4j-salmon.rvi";

const metric = (m: string, on: boolean) => (t: string) => setMetric(t, m, on).text;
const removed = { current: null as Removal | null };
/** Metric edits that keep the last removal, as the form does. */
const tick = (m: string, on: boolean) => (t: string) => {
  const r = setMetric(t, m, on, removed.current);
  if (r.removal) removed.current = r.removal;
  return r.text;
};
const clear = (c: string) => (t: string) => removeCommand(t, c).text;

describe.skipIf(!present)("the .rvi form on the real models", () => {
  // Each edit changes, adds or removes exactly the lines named; every other byte stays.
  it.each([
    ["run name set in place", IRONDEQUOIT, (t: string) => setCommand(t, ":RunName", "run2"), 7, 1, [":RunName             run2"]],
    [
      "calendar added after the run name, in its column",
      IRONDEQUOIT,
      (t: string) => setCommand(t, ":Calendar", "NO_LEAP"),
      8,
      0,
      [`${":Calendar".padEnd(21)}NO_LEAP\r`],
    ],
    [
      "a first metric added after the model methods",
      IRONDEQUOIT,
      metric("NASH_SUTCLIFFE", true),
      19,
      0,
      [`${":EvaluationMetrics".padEnd(21)}NASH_SUTCLIFFE\r`],
    ],
    ["silent mode added", IRONDEQUOIT, (t: string) => setCommand(t, ":SilentMode", ""), 19, 0, [":SilentMode\r"]],
    ["start time set inside :StartDate", IRONDEQUOIT, (t: string) => setStart(t, "time", "06:00:00"), 8, 1, [":StartDate           2000-01-01 06:00:00"]],
    ["duration set", IRONDEQUOIT, (t: string) => setCommand(t, ":Duration", "10.5"), 9, 1, [":Duration            10.5"]],
    ["a run name added before the start date", SALMON, (t: string) => setCommand(t, ":RunName", "salmon"), 11, 0, [`${":RunName".padEnd(23)}salmon\r`]],
    ["time step written as hh:mm:ss", SALMON, (t: string) => setCommand(t, ":TimeStep", hoursToTimeStep(12)), 13, 1, [":TimeStep              12:00:00"]],
    [
      "a soil model chosen over one with layers",
      SALMON,
      (t: string) => setCommand(t, ":SoilModel", methodValue(":SoilModel", "SOIL_MULTILAYER  4", "SOIL_TWO_LAYER")),
      16,
      1,
      [":SoilModel             SOIL_TWO_LAYER"],
    ],
    ["silent mode removed", SALMON, clear(":SilentMode"), 8, 1, []],
    ["one metric unticked", SALMON, metric("RMSE", false), 59, 1, [":EvaluationMetrics NASH_SUTCLIFFE"]],
    ["a custom output added after the other output lines", SALMON, (t: string) => addCustomOutput(t), 59, 0, [":CustomOutput DAILY AVERAGE SNOW BY_HRU\r"]],
  ])("%s", (_what, file, edit, at, removed, added) => {
    const text = read(file);
    const out = edit(text);
    const d = lineDiff(text, out);
    expect(d.at).toBe(at);
    expect(d.removed.length).toBe(removed);
    // Trailing blanks of a changed line stay as they were.
    expect(d.added.map((l) => (removed ? l.trimEnd() : l))).toEqual(added);
    if (removed === 1 && added.length === 1) expect(d.added[0]!.slice(added[0]!.length)).toBe(d.removed[0]!.slice(d.removed[0]!.trimEnd().length));
    expect(readRviSettings(out).slots).toBeDefined();
  });

  it("puts a cleared field back in its place and layout, byte for byte", () => {
    const text = read(IRONDEQUOIT);
    const { text: cleared, removal } = removeCommand(text, ":RunName");
    expect(readRviSettings(cleared).runName).toBeNull();
    expect(setCommand(cleared, ":RunName", "run1", removal)).toBe(text);
    // Without the removal the line is new, beside the start date.
    expect(lineDiff(cleared, setCommand(cleared, ":RunName", "run1")).added).toEqual([`${":RunName".padEnd(21)}run1\r`]);
  });

  it("removes the last line of a file that ends without a line end, and adds it back", () => {
    const text = read(SALMON);
    const none = tick("NASH_SUTCLIFFE", false)(tick("RMSE", false)(text));
    expect(none).toBe(text.slice(0, text.lastIndexOf("\r\n")));
    expect(readRviSettings(none).metrics).toBeNull();
    expect(tick("RMSE", true)(tick("NASH_SUTCLIFFE", true)(none))).toBe(text);
  });

  it("reads what each file sets and leaves the rest unset", () => {
    const s = readRviSettings(read(SALMON));
    expect(s).toMatchObject({
      runName: null,
      calendar: null,
      silentMode: true,
      metrics: ["NASH_SUTCLIFFE", "RMSE"],
      startDate: "1954-01-01",
      startTime: "00:00:00",
      duration: 20819,
      timeStepHours: 24,
    });
    expect(s.methods[":SoilModel"]).toBe("SOIL_MULTILAYER  4");
    expect(s.methods[":Evaporation"]).toBe("PET_DATA");
  });

  it("edits and removes a custom output row word by word", () => {
    const text = read(SALMON);
    const added = addCustomOutput(text);
    const row = customOutputRows(added)[0]!;
    const edited = writeSlots(added, [{ slot: row.variable, value: "SOIL[2]" }]);
    expect(edited.split("\n")[59]).toBe(":CustomOutput DAILY AVERAGE SOIL[2] BY_HRU\r");
    expect(removeCustomOutput(edited, row.line)).toBe(text);
  });
});
