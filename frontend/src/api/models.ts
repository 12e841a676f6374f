// Model files: the text files of a project's model folder.
import { queryOptions } from "@tanstack/react-query";
import { api, apiRequest, bodyOfText, seg } from "./client";
import type { ActionAnswer, ModelFactsAnswer, ModelFileEntry } from "./types";
import { areaKey } from "./keys";

const modelKey = areaKey("models");

/** One saved file as the server answers it. */
interface ModelFileAnswer {
  filename?: string;
  content?: string;
  /** The version of the text the server answered (its ETag): a save made on this text sends it back. */
  version?: string;
  [key: string]: unknown;
}

/** An answer's JSON with the version of the file it names (its ETag), when the server gave one. */
async function withVersion<T extends object>(res: Response): Promise<T & { version?: string }> {
  const body = bodyOfText(await res.text());
  const version = res.headers.get("ETag");
  const fields = typeof body === "object" && body !== null ? body : {};
  return (version ? { ...fields, version } : fields) as T & { version?: string };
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
   * The file list without any file's text: every text file is `deferred` and
   * its text is read when a view that shows it asks for it.
   */
  async listFilesDeferred(projectId: string): Promise<ModelFileEntry[]> {
    const answer = await modelsApi.listFiles(projectId);
    const files = Array.isArray(answer) ? answer : [];
    return files.map((f) => (isBinaryModelFile(f.filename) ? { ...f, content: undefined, loadError: BINARY_TEXT } : { ...f, deferred: true }));
  },
  /** The model's facts as the server reads its files (see `ModelFactsAnswer`). */
  facts: (projectId: string) => api.get<ModelFactsAnswer>(`/api/models/${seg(projectId)}/facts`),
  getFile: async (projectId: string, filename: string) =>
    withVersion<ModelFileAnswer>(await apiRequest<Response>("GET", `/api/models/${seg(projectId)}/files/${seg(filename)}`, { responseType: "response" })),
  /**
   * Saves the text. Given the version of the text the edit was made on, the
   * server refuses the save (409) when the file was changed since, in another
   * window or by another program, so that change is never overwritten unseen.
   */
  saveFile: async (projectId: string, filename: string, content: string, version?: string) =>
    withVersion<ActionAnswer>(
      await apiRequest<Response>("POST", `/api/models/${seg(projectId)}/files/${seg(filename)}`, {
        json: { file_type: fileTypeOf(filename), content, filename },
        headers: version ? { "If-Match": version } : undefined,
        responseType: "response",
      }),
    ),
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
  /** The saved files with their sizes and times, without their texts; shared by the files column, the editor, the workflow and the diagram. */
  files: (projectId: string) => queryOptions({ queryKey: modelKey("files", projectId), queryFn: () => modelsApi.listFilesDeferred(projectId) }),
  /**
   * The model's subbasins, HRUs, reservoirs, gauges, HRU groups and processes
   * as the server reads them from the files the model reads, with the files it
   * could not read. Its key lies under the project's file list, so what marks
   * the list stale marks the facts stale too.
   */
  facts: (projectId: string) => queryOptions({ queryKey: modelKey("files", projectId, "facts"), queryFn: () => modelsApi.facts(projectId), staleTime: 15_000 }),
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
