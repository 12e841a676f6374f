// The model's own files: those whose text a view that reads the model's texts reads.
import { findModelFile, modelStem } from "../model-kinds";

interface ProjectOfFiles {
  primaryRvi?: string | null;
  projectName?: string | null;
}

const topLevel = (name: string) => !name.includes("/");

/**
 * The files whose text is read once a view that reads the model's texts opens
 * (the editor, the diagram, the Run page): the model's own file of each kind,
 * chosen by name as the setup pages, the readiness checks and the diagram
 * choose it. Every other file is read when it is opened. Only when no name tells which .rvt is the model's are the
 * folder's top-level .rvt files read, so that their texts can tell.
 */
export function textsAtOpen(files: readonly { filename: string }[], project: ProjectOfFiles = {}): string[] {
  const wanted = new Set<string>();
  const opts = { primaryRvi: project.primaryRvi, projectName: project.projectName };
  for (const ext of [".rvi", ".rvp", ".rvh", ".rvc", ".rvd"]) {
    const f = findModelFile(files, ext, opts);
    if (f) wanted.add(f.filename);
  }
  const firstRvi = files.find((f) => f.filename.endsWith(".rvi"));
  if (firstRvi) wanted.add(firstRvi.filename);
  // The data import names subbasins from the top-level .rvh first by name when none shares the model's name.
  const rvhs = files.filter((f) => /\.rvh$/i.test(f.filename) && topLevel(f.filename)).map((f) => f.filename);
  if (rvhs.length) wanted.add([...rvhs].sort()[0]!);
  const rvts = files.filter((f) => f.filename.toLowerCase().endsWith(".rvt"));
  const stem = modelStem(files, project.primaryRvi);
  const byName = ["model.rvt", project.projectName?.trim() ? `${project.projectName}.rvt` : "", stem !== null ? `${stem}.rvt` : ""]
    .filter(Boolean)
    .map((n) => rvts.find((f) => f.filename.toLowerCase() === n.toLowerCase()))
    .find(Boolean);
  if (rvts.length === 1) wanted.add(rvts[0]!.filename);
  else if (byName) wanted.add(byName.filename);
  else for (const f of rvts) if (topLevel(f.filename)) wanted.add(f.filename);
  return [...wanted];
}
