// Model files: the text files of a project's model folder.
import { queryOptions } from "@tanstack/react-query";
import { api, apiRequest, seg } from "./client";
import { isShapeFile } from "@/lib/map-layers";
import { findModelFile, findPrimaryRvt } from "@/lib/model-kinds";
import { gaugeFiles, modelRvhFiles, textsAtOpen } from "@/lib/model-text";
import { projectsApi } from "./projects";
import type { ActionAnswer, ModelFileEntry } from "./types";
import { areaKey } from "./keys";

const modelKey = areaKey("models");

/** One saved file as the server answers it. */
interface ModelFileAnswer {
  filename?: string;
  content?: string;
  [key: string]: unknown;
}

const BINARY_MODEL_FILE = /\.(exe|dll|so|dylib|bin|zip|7z|gz|tar|png|jpg|jpeg|gif|webp|pdf)$/i;
const isBinaryModelFile = (name: string): boolean => BINARY_MODEL_FILE.test(name);
const BINARY_TEXT = "Binary files are not loaded as model text";

function fileTypeOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot < 0 ? name : name.slice(dot + 1);
}

export const modelsApi = {
  listFiles: (projectId: string) => api.get<ModelFileEntry[]>(`/api/models/${seg(projectId)}/files`),
  /**
   * The file list with the texts a project needs when it opens (`textsAtOpen`:
   * the model's own files, not the forcing and observation files its .rvt
   * redirects to); every other entry is `deferred` and its text is read when
   * a view that shows it asks for it.
   */
  async listFilesWithContent(projectId: string): Promise<ModelFileEntry[]> {
    const answer = await modelsApi.listFiles(projectId);
    const files = Array.isArray(answer) ? answer : [];
    if (files.length === 0) return [];
    const project = await projectsApi.get(projectId).catch(() => null);
    const opts = { primaryRvi: project?.primary_rvi ?? null, projectName: project?.name ?? null };
    const read = new Map<string, ModelFileEntry>();
    const readAll = async (names: readonly string[]) => {
      const byName = new Map(files.map((f) => [f.filename, f]));
      const entries = await Promise.all(names.filter((n) => !read.has(n) && byName.has(n)).map((n) => modelFileText(projectId, byName.get(n)!)));
      for (const e of entries) read.set(e.filename, e);
    };
    await readAll(textsAtOpen(files, opts));
    return files.map(
      (f) => read.get(f.filename) ?? (isBinaryModelFile(f.filename) ? { ...f, content: undefined, loadError: BINARY_TEXT } : { ...f, deferred: true }),
    );
  },
  getFile: (projectId: string, filename: string) => api.get<ModelFileAnswer>(`/api/models/${seg(projectId)}/files/${seg(filename)}`),
  saveFile: (projectId: string, filename: string, content: string) =>
    api.post<ActionAnswer>(`/api/models/${seg(projectId)}/files/${seg(filename)}`, {
      file_type: fileTypeOf(filename),
      content,
      filename,
    }),
  deleteFile: (projectId: string, filename: string) =>
    apiRequest<Response>("DELETE", `/api/models/${seg(projectId)}/files/${seg(filename)}`, { responseType: "response" }),
  uploadFile(projectId: string, file: Blob, name?: string) {
    const form = new FormData();
    if (name) form.append("file", file, name);
    else form.append("file", file);
    return api.postForm<ActionAnswer>(`/api/models/${seg(projectId)}/upload`, form);
  },
  repairRvpVisualFormat: (projectId: string) => api.post<ActionAnswer>(`/api/models/${seg(projectId)}/repair-rvp-visual-format`),
};

/** One listed file with its text, or with why it has none. */
async function modelFileText(projectId: string, file: ModelFileEntry): Promise<ModelFileEntry> {
  if (isBinaryModelFile(file.filename)) return { ...file, content: undefined, loadError: BINARY_TEXT };
  try {
    const answer = await modelsApi.getFile(projectId, file.filename);
    return { ...file, ...answer, deferred: false };
  } catch (e) {
    const message = e instanceof Error && e.message ? e.message : "Failed to load file content";
    return { ...file, content: undefined, loadError: message };
  }
}

interface TextOfFile {
  filename: string;
  content?: string;
}

/** A model file's text; none when it cannot be read. */
async function textOf(projectId: string, filename: string): Promise<TextOfFile> {
  try {
    const answer = await modelsApi.getFile(projectId, filename);
    return { filename, content: typeof answer.content === "string" ? answer.content : undefined };
  } catch {
    return { filename };
  }
}

// Query keys of the model-file reads that views share: ["models", kind, project, ...].
export const modelQueries = {
  all: () => modelKey(),
  /** The saved files, with the texts a project needs when it opens, shared by the editor, the workflow and the diagram. */
  files: (projectId: string) => queryOptions({ queryKey: modelKey("files", projectId), queryFn: () => modelsApi.listFilesWithContent(projectId) }),
  /**
   * The saved files the map shows with their text: the .rvh files the model
   * reads (its own and those it redirects to), its .rvi (which may name its
   * .rvh) and .rvt, the forcing files its gauges read, and shape files; every
   * other file is listed without text. A file that fails to load has none.
   * Its key lies under the project's file list, so what marks the list stale
   * marks these too.
   */
  mapInputs: (projectId: string) =>
    queryOptions({
      queryKey: modelKey("files", projectId, "map-inputs"),
      queryFn: async (): Promise<TextOfFile[]> => {
        const answer = await modelsApi.listFiles(projectId);
        const listed: TextOfFile[] = (Array.isArray(answer) ? answer : []).map(({ filename }) => ({ filename }));
        const project = await projectsApi.get(projectId).catch(() => null);
        const opts = { primaryRvi: project?.primary_rvi ?? null, projectName: project?.name ?? null };
        const texts = new Map<string, TextOfFile>();
        const readAll = async (names: readonly string[]) => {
          for (const t of await Promise.all(names.filter((n) => !texts.has(n)).map((n) => textOf(projectId, n)))) texts.set(t.filename, t);
        };
        const current = () => listed.map((f) => texts.get(f.filename) ?? f);
        await readAll([
          ...listed.filter((f) => isShapeFile(f.filename)).map((f) => f.filename),
          ...[".rvi", ".rvh", ".rvt"].flatMap((ext) => findModelFile(listed, ext, opts)?.filename ?? []),
        ]);
        // The .rvh the .rvi names, and the files the .rvh files redirect to, a level at a time.
        for (let level = 0; level < 3; level++) {
          const wanted = modelRvhFiles(current(), opts, true).map((f) => f.filename);
          const rvt = findPrimaryRvt(current(), opts.projectName, opts.primaryRvi);
          if (rvt) wanted.push(...gaugeFiles(rvt, current()));
          if (wanted.every((n) => texts.has(n))) break;
          await readAll(wanted);
        }
        return current();
      },
    }),
  /** Files that the .rvt files redirect to but the file list leaves out (those in subfolders). */
  redirected: (projectId: string, names: readonly string[]) =>
    queryOptions({
      queryKey: modelKey("redirected", projectId, [...names]),
      queryFn: () => Promise.all(names.map((name) => textOf(projectId, name))),
    }),
  /** The key every one-file read of a project starts with. */
  fileReads: (projectId: string) => modelKey("file", projectId),
  /** One saved file as the server answers it: the text of a `deferred` file when it is opened. */
  file: (projectId: string, filename: string) =>
    queryOptions({ queryKey: modelKey("file", projectId, filename), queryFn: () => modelsApi.getFile(projectId, filename) }),
};
