// Writes the Raven and Ostrich that scripts/run.sh found or built into the
// settings file the program reads, for each one the settings name none of;
// a path already there (the user's choice) is never changed.
//
//   node scripts/engine-settings.mjs [--raven PATH] [--ostrich PATH]
//
// The file is the one the program opens: TARNLIGHT_SETTINGS_FILE, else
// settings.json in the data folder (TARNLIGHT_PROJECT_STORE_DIR, else
// quillmoor under XDG_DATA_HOME or ~/.local/share, or the older tarnlight
// folder when only that one exists). A file that is not a settings object is
// left as it is (the program moves it aside itself). Prints one line per
// engine: what was written or why nothing was.
import { existsSync, mkdirSync, readFileSync, renameSync, writeFileSync } from "node:fs";
import { homedir } from "node:os";
import { dirname, isAbsolute, join } from "node:path";

/** The settings file the program reads with this environment. */
export function settingsFile(env = process.env) {
  if (env.TARNLIGHT_SETTINGS_FILE) return env.TARNLIGHT_SETTINGS_FILE;
  return join(dataFolder(env), "settings.json");
}

function dataFolder(env) {
  if (env.TARNLIGHT_PROJECT_STORE_DIR) return env.TARNLIGHT_PROJECT_STORE_DIR;
  const xdg = env.XDG_DATA_HOME;
  const base = xdg && isAbsolute(xdg) ? xdg : join(env.HOME || homedir(), ".local", "share");
  const current = join(base, "quillmoor");
  const legacy = join(base, "tarnlight");
  return !existsSync(current) && existsSync(legacy) ? legacy : current;
}

const isSet = (tool) => tool && typeof tool === "object" && typeof tool.executable_path === "string" && tool.executable_path !== "";

/**
 * Fills the unset engine paths of the settings at `file` with `found`
 * ({raven, ostrich}: paths or undefined). Answers one line per engine.
 */
export function fillEngineSettings(file, found) {
  let doc = {};
  if (existsSync(file)) {
    let text = readFileSync(file, "utf8");
    if (text.startsWith("\uFEFF")) text = text.slice(1);
    try {
      doc = JSON.parse(text);
    } catch {
      doc = undefined;
    }
    if (!doc || typeof doc !== "object" || Array.isArray(doc)) return [`settings: ${file} is not a settings file; the engines are not written into it`];
  }
  const lines = [];
  let changed = false;
  for (const [tool, name] of [
    ["raven", "Raven"],
    ["ostrich", "Ostrich"],
  ]) {
    const path = found[tool];
    if (!path) continue;
    if (isSet(doc[tool])) {
      lines.push(`settings: ${name} stays ${doc[tool].executable_path}`);
      continue;
    }
    doc[tool] = { ...(doc[tool] && typeof doc[tool] === "object" && !Array.isArray(doc[tool]) ? doc[tool] : {}), executable_path: path };
    lines.push(`settings: ${name} set to ${path}`);
    changed = true;
  }
  if (changed) {
    mkdirSync(dirname(file), { recursive: true });
    const part = `${file}.engines-${process.pid}`;
    writeFileSync(part, JSON.stringify(doc, null, 2) + "\n");
    renameSync(part, file);
  }
  return lines;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const args = process.argv.slice(2);
  const found = {};
  for (let i = 0; i < args.length; i += 2) {
    const key = args[i].replace(/^--/, "");
    if (!["raven", "ostrich"].includes(key) || args[i + 1] === undefined) {
      console.error(`usage: engine-settings.mjs [--raven PATH] [--ostrich PATH]`);
      process.exit(2);
    }
    found[key] = args[i + 1];
  }
  for (const line of fillEngineSettings(settingsFile(), found)) console.log(line);
}
