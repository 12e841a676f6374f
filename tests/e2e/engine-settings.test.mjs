// The engines scripts/run.sh found or built go into the settings the program
// reads where those name none: a path the user chose stays, a file that is not
// a settings object is not touched, and the real quillmoor-api then answers
// the written paths as the configured ones in its settings (what the Settings
// dialog shows).
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, describe, it } from "node:test";
import { fillEngineSettings, settingsFile } from "../../scripts/engine-settings.mjs";
import { apiCall, cleanupTempDirs, startStack, tempDir } from "./harness.mjs";

const RAVEN = "/opt/engines/Raven";
const OSTRICH = "/opt/engines/OstrichMPI";

after(() => cleanupTempDirs());

describe("engine paths written into the settings by the start script", () => {
  const cases = [
    { what: "no settings file yet", before: undefined, raven: RAVEN, ostrich: OSTRICH },
    {
      what: "both unset (null)",
      before: { raven: { executable_path: null }, ostrich: { executable_path: null }, preferences: { theme: "dark" } },
      raven: RAVEN,
      ostrich: OSTRICH,
    },
    { what: "an empty path counts as unset", before: { raven: { executable_path: "" } }, raven: RAVEN, ostrich: OSTRICH },
    {
      what: "the user's Raven stays",
      before: { raven: { executable_path: "/home/u/Raven" }, ostrich: { executable_path: null } },
      raven: "/home/u/Raven",
      ostrich: OSTRICH,
    },
    { what: "the user's Ostrich stays", before: { ostrich: { executable_path: "/home/u/Ostrich" } }, raven: RAVEN, ostrich: "/home/u/Ostrich" },
  ];
  for (const c of cases) {
    it(`${c.what}: the real server answers the paths`, async () => {
      const dataDir = tempDir("qm-engine-settings-");
      const file = join(dataDir, "settings.json");
      if (c.before) writeFileSync(file, JSON.stringify(c.before));
      assert.equal(settingsFile({ TARNLIGHT_PROJECT_STORE_DIR: dataDir }), file);
      fillEngineSettings(file, { raven: RAVEN, ostrich: OSTRICH });
      const written = JSON.parse(readFileSync(file, "utf8"));
      // What else the file held is kept.
      if (c.before?.preferences) assert.deepEqual(written.preferences, c.before.preferences);
      const stack = await startStack({ dataDir });
      try {
        const settings = await apiCall(stack, "GET", "/api/settings");
        assert.equal(settings.raven.configured_path, c.raven);
        assert.equal(settings.ostrich.configured_path, c.ostrich);
      } finally {
        await stack.stop();
      }
    });
  }

  it("leaves a file that is not a settings object as it is", () => {
    const dataDir = tempDir("qm-engine-settings-");
    const file = join(dataDir, "settings.json");
    for (const text of ['{"raven": ', "[1, 2]", "null"]) {
      writeFileSync(file, text);
      const lines = fillEngineSettings(file, { raven: RAVEN });
      assert.equal(readFileSync(file, "utf8"), text);
      assert.match(lines.join("\n"), /is not a settings file/);
    }
  });

  it("finds the file where the program does", () => {
    const home = tempDir("qm-engine-home-");
    const share = join(home, ".local", "share");
    assert.equal(settingsFile({ TARNLIGHT_SETTINGS_FILE: "/x/s.json", TARNLIGHT_PROJECT_STORE_DIR: "/y" }), "/x/s.json");
    assert.equal(settingsFile({ TARNLIGHT_PROJECT_STORE_DIR: "/y" }), "/y/settings.json");
    assert.equal(settingsFile({ HOME: home }), join(share, "quillmoor", "settings.json"));
    assert.equal(settingsFile({ HOME: home, XDG_DATA_HOME: "relative" }), join(share, "quillmoor", "settings.json"));
    assert.equal(settingsFile({ HOME: home, XDG_DATA_HOME: "/xdg" }), "/xdg/quillmoor/settings.json");
    // The older folder's name only while the new one does not exist.
    mkdirSync(join(share, "tarnlight"), { recursive: true });
    assert.equal(settingsFile({ HOME: home }), join(share, "tarnlight", "settings.json"));
    mkdirSync(join(share, "quillmoor"));
    assert.equal(settingsFile({ HOME: home }), join(share, "quillmoor", "settings.json"));
    assert.ok(existsSync(join(share, "tarnlight")));
  });
});
