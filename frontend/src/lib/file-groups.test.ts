import { describe, expect, it } from "vitest";
import { groupByFolder } from "./file-groups";

const groups = (names: string[]) => groupByFolder(names, (n) => n).map((g) => [g.folder, g.shared, g.files.map((f) => f.shown)]);

describe("files grouped by folder", () => {
  it("lists sub-folder files under their folder by the part that differs", () => {
    expect(groups(["model.rvi", "data_obs/Forced_Inflow_12.rvt", "model.rvh", "data_obs/Forced_Inflow_3.rvt", "data_obs/Forced_Inflow_40.rvt"])).toEqual([
      [null, "", ["model.rvi"]],
      ["data_obs", "Forced_Inflow_", ["12.rvt", "3.rvt", "40.rvt"]],
      [null, "", ["model.rvh"]],
    ]);
  });
  it.each([
    [["obs/Sub20.rvt"], "", ["Sub20.rvt"]],
    [["obs/Sub20.rvt", "obs/Sub21.rvt"], "", ["Sub20.rvt", "Sub21.rvt"]],
    [["a/b/flow_x.csv", "a/b/flow_y.csv"], "flow_", ["x.csv", "y.csv"]],
    [["obs/run_", "obs/run_2"], "", ["run_", "run_2"]],
  ])("%j shares %j", (names, shared, shown) => {
    const [g] = groupByFolder(names, (n) => n);
    expect([g.shared, g.files.map((f) => f.shown)]).toEqual([shared, shown]);
    expect(g.files.map((f) => f.name)).toEqual(names);
  });
});
