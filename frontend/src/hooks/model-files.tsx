// The project's model files as every part of the workspace sees them: the saved
// list with each file's unsaved draft laid over it. Drafts live in local storage,
// so they outlast leaving the project and restarting the application; only a
// save, a revert, a delete of the file or a discard removes one. Each keeps the
// version of the saved text it was begun on, which its save sends: a file
// changed on disk since is never overwritten unseen (`DraftConflict`), and a
// draft kept without one is never saved before the user chooses to. Each window
// of the browser keeps its drafts apart from another's (`draft-windows`): it
// never takes up or replaces an open window's draft, is told when another
// window keeps a draft of a file, and takes up what a closed one left. The list comes
// with each file's size and time but no text: the model's own files are read
// once a view that reads them is open (`useModelTexts`: the editor, the
// diagram, the Run page), any other file (the forcing and observation files the
// .rvt redirects to among them) when a view that shows it asks for it
// (`requestTexts`), and every file with a draft. The results pages, the map
// and the files column read no text.
import { useQueries, useQuery, useQueryClient } from "@tanstack/react-query";
import * as React from "react";
import { describeApiError, isApiRequestError, modelQueries, modelsApi, projectQueries, type ModelFileEntry } from "@/api";
import { textsAtOpen } from "@/lib/model-text";
import {
  afterSave,
  DraftConflict,
  draftStanding,
  effectiveContent,
  isUnsaved,
  savedContent,
  versionToSave,
  withDraft,
  withoutDraft,
  type DraftMap,
  type DraftStanding,
  type DraftState,
} from "@/lib/model-drafts";
import { holdingWrites } from "@/lib/storage";
import {
  concernsDrafts,
  holdWindowLock,
  keepDrafts,
  learnOpenWindows,
  markWindowGone,
  markWindowOpen,
  takeUpDrafts,
  thisWindow,
  WINDOW_BEAT_MS,
  type OtherDraft,
  type OtherDrafts,
} from "@/lib/draft-windows";

interface ModelFilesWorkspace {
  projectId: string;
  effectiveFiles: ModelFileEntry[];
  drafts: DraftMap;
  isLoading: boolean;
  isFetching: boolean;
  isError: boolean;
  error: unknown;
  filesUpdatedAt: number;
  hasUnsavedChanges: (filename: string) => boolean;
  getLoadError: (filename: string) => string | undefined;
  /** Whether the file's text is still to be read: it is not shown or edited until then. */
  isTextPending: (filename: string) => boolean;
  /** Asks for the texts of listed files that came without one. */
  requestTexts: (filenames: readonly string[]) => void;
  /** Asks for the texts of the model's own files (see `useModelTexts`). */
  requestModelTexts: () => void;
  /** Whether the model's own texts were asked for, and whether some are still to come. */
  modelTextsWanted: boolean;
  modelTextsPending: boolean;
  getSavedContent: (filename: string) => string;
  getEffectiveContent: (filename: string) => string;
  unsavedDraftFilenames: string[];
  hasAnyUnsavedChanges: boolean;
  updateDraft: (filename: string, text: string) => void;
  revertDraft: (filename: string) => void;
  clearDraft: (filename: string) => void;
  /** How the file's draft stands against the file on disk (see `DraftStanding`). */
  getDraftStanding: (filename: string) => DraftStanding;
  /**
   * Whether another window keeps an unsaved draft of the file apart from this
   * window's: one still open ("open"), or one closed whose draft waits to be
   * taken up here ("gone"); undefined when none.
   */
  getOtherDraft: (filename: string) => OtherDraft["held"] | undefined;
  refreshFiles: () => Promise<void>;
  /**
   * Saves the text. A draft's save names the version its draft was begun on
   * and fails with a `DraftConflict` when the file changed on disk since, or
   * when that version is unknown; `overwrite` saves it over the file as it is
   * on disk now, the user having chosen so.
   */
  commitFile: (filename: string, text: string, options?: { overwrite?: boolean }) => Promise<void>;
}

const EMPTY: ReadonlySet<string> = new Set();

interface StoreState {
  projectId: string;
  /** This window's drafts. */
  state: DraftState;
  /** Other windows' drafts, kept apart. */
  others: OtherDrafts;
  /** When a window still open to this one may be gone, and what it keeps taken up. */
  recheckAt?: number;
}

function lookAgain(s: StoreState): StoreState {
  const t = takeUpDrafts(s.projectId, thisWindow, s.state, Date.now());
  const others = JSON.stringify(t.others) === JSON.stringify(s.others) ? s.others : t.others;
  if (t.mine === s.state && others === s.others && t.recheckAt === s.recheckAt) return s;
  return { ...s, state: t.mine, others, recheckAt: t.recheckAt };
}

/**
 * This window's drafts of one project, held apart from React's state so that
 * what a change stores is stored as it is made, never while the interface
 * draws: the drafts as the window opens the project are read when it is first
 * drawn, and what opening takes up is stored once that drawing is shown (`open`).
 */
class WindowDrafts {
  private current: StoreState;
  private opening: () => void;
  private readonly listeners = new Set<() => void>();

  constructor(readonly projectId: string) {
    const now = Date.now();
    const [t, store] = holdingWrites(() => {
      markWindowOpen(thisWindow, now);
      return takeUpDrafts(projectId, thisWindow, undefined, now);
    });
    this.current = { projectId, state: t.mine, others: t.others, recheckAt: t.recheckAt };
    this.opening = store;
  }

  /** Holds this window's lock and stores what opening the project took up (once). */
  open(): void {
    holdWindowLock();
    this.opening();
  }

  readonly subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  readonly get = () => this.current;

  /** Changes the drafts (`fn` stores what it changes); what the window opened with is stored first. */
  update(fn: (s: StoreState) => StoreState): void {
    this.opening();
    const next = fn(this.current);
    if (next === this.current) return;
    this.current = next;
    for (const l of this.listeners) l();
  }
}

const ModelFilesContext = React.createContext<ModelFilesWorkspace | null>(null);

export function ModelFilesWorkspaceProvider({ projectId, children }: { projectId: string; children?: React.ReactNode }) {
  const outer = React.useContext(ModelFilesContext);
  if (outer && outer.projectId === projectId) return <>{children}</>;
  return <DraftStore projectId={projectId}>{children}</DraftStore>;
}

function DraftStore({ projectId, children }: { projectId: string; children?: React.ReactNode }) {
  const queryClient = useQueryClient();
  const files = useQuery(modelQueries.files(projectId));
  const [opened, setOpened] = React.useState(() => new WindowDrafts(projectId));
  // Another project's drafts are read afresh the moment the id changes.
  const windowDrafts = React.useMemo(() => (opened.projectId === projectId ? opened : new WindowDrafts(projectId)), [opened, projectId]);
  if (opened !== windowDrafts) setOpened(windowDrafts);
  React.useLayoutEffect(() => windowDrafts.open(), [windowDrafts]);
  const current = React.useSyncExternalStore(windowDrafts.subscribe, windowDrafts.get, windowDrafts.get);
  const draftState = current.state;
  const drafts = draftState.drafts;

  const change = React.useCallback(
    (fn: (d: DraftState) => DraftState) =>
      windowDrafts.update((s) => {
        const next = fn(s.state);
        if (next === s.state) return s;
        keepDrafts(s.projectId, thisWindow, next, s.state);
        // A draft gone (saved, reverted), a draft of the same file that a closed window left may take its place.
        const dropped = Object.keys(s.state.drafts).some((n) => !Object.prototype.hasOwnProperty.call(next.drafts, n));
        return dropped ? lookAgain({ ...s, state: next }) : { ...s, state: next };
      }),
    [windowDrafts],
  );

  // Other windows: what they keep is looked at again when it changes, when a
  // window may have gone, and every beat, in which this window says it is open.
  React.useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    let live = true;
    // Which windows are open is asked first where the browser can tell.
    const again = () =>
      void learnOpenWindows().then(() => {
        if (live) windowDrafts.update(lookAgain);
      });
    // A window typing writes at each key: its changes are looked at a moment later, together.
    const onStorage = (e: StorageEvent) => {
      if (!concernsDrafts(projectId, e.key) || timer !== undefined) return;
      timer = setTimeout(() => {
        timer = undefined;
        again();
      }, 150);
    };
    const beat = () => {
      markWindowOpen(thisWindow, Date.now());
      again();
    };
    const onHide = () => markWindowGone(thisWindow, Date.now());
    const beats = setInterval(beat, WINDOW_BEAT_MS);
    again();
    window.addEventListener("storage", onStorage);
    window.addEventListener("pagehide", onHide);
    window.addEventListener("pageshow", beat);
    return () => {
      live = false;
      clearInterval(beats);
      clearTimeout(timer);
      window.removeEventListener("storage", onStorage);
      window.removeEventListener("pagehide", onHide);
      window.removeEventListener("pageshow", beat);
    };
  }, [projectId, windowDrafts]);
  // A draft that another window held and no longer does was saved there, or dropped: the file is read again.
  const others = current.others;
  const seenOthers = React.useRef(others);
  React.useEffect(() => {
    const before = seenOthers.current;
    seenOthers.current = others;
    const open = (o: OtherDrafts, n: string) => o[n]?.some((d) => d.held === "open") === true;
    const left = Object.keys(before).filter((n) => open(before, n) && !open(others, n));
    if (left.length === 0) return;
    void queryClient.invalidateQueries({ queryKey: modelQueries.files(projectId).queryKey });
    for (const n of left) void queryClient.invalidateQueries({ queryKey: modelQueries.file(projectId, n).queryKey });
  }, [others, projectId, queryClient]);
  const recheckAt = current.recheckAt;
  React.useEffect(() => {
    if (recheckAt === undefined) return;
    const timer = setTimeout(() => void learnOpenWindows().then(() => windowDrafts.update(lookAgain)), Math.max(0, recheckAt - Date.now()) + 50);
    return () => clearTimeout(timer);
  }, [recheckAt, windowDrafts]);

  const listed = React.useMemo(() => (Array.isArray(files.data) ? files.data : []), [files.data]);
  const [asked, setAsked] = React.useState<{ projectId: string; names: ReadonlySet<string> }>(() => ({ projectId, names: new Set() }));
  const askedNames = asked.projectId === projectId ? asked.names : EMPTY;
  const requestTexts = React.useCallback(
    (names: readonly string[]) =>
      setAsked((a) => {
        const have = a.projectId === projectId ? a.names : EMPTY;
        if (names.every((n) => have.has(n))) return a.projectId === projectId ? a : { projectId, names: have };
        return { projectId, names: new Set([...have, ...names]) };
      }),
    [projectId],
  );
  // The model's own files, read once a view that reads them asks; after a change of the primary .rvi the new ones are read.
  const [ownWantedFor, setOwnWantedFor] = React.useState<string | null>(null);
  const ownWanted = ownWantedFor === projectId;
  const requestModelTexts = React.useCallback(() => setOwnWantedFor(projectId), [projectId]);
  const project = useQuery(projectQueries.detail(projectId));
  const own = React.useMemo(() => {
    const opts = { primaryRvi: project.data?.primary_rvi ?? null, projectName: project.data?.name ?? null };
    return new Set(textsAtOpen(listed, opts));
  }, [listed, project.data?.primary_rvi, project.data?.name]);
  const deferred = React.useMemo(
    () =>
      listed.filter(
        (f) => f.deferred && ((ownWanted && own.has(f.filename)) || askedNames.has(f.filename) || Object.prototype.hasOwnProperty.call(drafts, f.filename)),
      ),
    [listed, own, ownWanted, askedNames, drafts],
  );
  const texts = useQueries({ queries: deferred.map((f) => modelQueries.file(projectId, f.filename)) });
  // A file changed on disk (its time or size in the list) is read again; what was read stays shown meanwhile.
  const stamps = React.useRef(new Map<string, string>());
  React.useEffect(() => {
    for (const f of deferred) {
      const stamp = `${f.modified_at ?? ""}|${f.size ?? ""}`;
      const seen = stamps.current.get(f.filename);
      stamps.current.set(f.filename, stamp);
      if (seen !== undefined && seen !== stamp) void queryClient.invalidateQueries({ queryKey: modelQueries.file(projectId, f.filename).queryKey });
    }
  }, [deferred, projectId, queryClient]);
  const textKey = texts.map((t) => t.dataUpdatedAt + ":" + t.errorUpdatedAt).join(",");
  const list = React.useMemo<ModelFileEntry[]>(() => {
    if (deferred.length === 0) return listed;
    const read = new Map(deferred.map((f, i) => [f.filename, texts[i]!]));
    return listed.map((f) => {
      const t = read.get(f.filename);
      if (!t) return f;
      const content = t.data?.content;
      if (typeof content === "string") return { ...f, content, deferred: false, version: t.data?.version };
      if (t.error) return { ...f, deferred: false, loadError: t.error instanceof Error && t.error.message ? t.error.message : "Failed to load file content" };
      return f;
    });
    // `textKey` changes whenever one of the reads answers.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [listed, deferred, textKey]);
  const modelTextsPending = ownWanted && (project.isLoading || list.some((f) => f.deferred && own.has(f.filename)));
  const unsavedDraftFilenames = React.useMemo(() => Object.keys(drafts).filter((n) => isUnsaved(list, drafts, n)), [drafts, list]);
  const hasAny = unsavedDraftFilenames.length > 0;

  React.useEffect(() => {
    if (!hasAny) return;
    const onLeave = (e: BeforeUnloadEvent) => {
      e.preventDefault();
      e.returnValue = "";
    };
    window.addEventListener("beforeunload", onLeave);
    return () => window.removeEventListener("beforeunload", onLeave);
  }, [hasAny]);

  const refreshFiles = React.useCallback(async () => {
    await Promise.all([
      queryClient.invalidateQueries({ queryKey: modelQueries.files(projectId).queryKey }),
      queryClient.invalidateQueries({ queryKey: modelQueries.fileReads(projectId) }),
    ]);
  }, [queryClient, projectId]);

  const versionOf = React.useCallback(
    (name: string) => {
      const v = list.find((f) => f.filename === name)?.version;
      return typeof v === "string" ? v : undefined;
    },
    [list],
  );

  // The version of the file on disk as read now; none when it is gone.
  const diskVersion = React.useCallback(
    async (name: string) => {
      try {
        return (await queryClient.fetchQuery({ ...modelQueries.file(projectId, name), staleTime: 0 })).version;
      } catch (e) {
        if (isApiRequestError(e) && e.status === 404) return undefined;
        throw e;
      }
    },
    [queryClient, projectId],
  );

  const commitFile = React.useCallback(
    async (name: string, text: string, options?: { overwrite?: boolean }) => {
      const current = list.find((f) => f.filename === name);
      if (current?.loadError) throw new Error("Cannot save: file content failed to load. Reload the file first.");
      if (current?.deferred) throw new Error("Cannot save: the file's text is still loading.");
      // The version the save names: for a draft the one it was begun on; for an overwrite the one on disk now.
      const version = options?.overwrite ? await diskVersion(name) : versionToSave(draftState, name, versionOf(name));
      let saved: Awaited<ReturnType<typeof modelsApi.saveFile>>;
      try {
        saved = await modelsApi.saveFile(projectId, name, text, version);
      } catch (e) {
        if (!isApiRequestError(e) || e.status !== 409) throw e;
        // A refused save (the file changed elsewhere) reads the file again, so a reload shows it as it is now.
        await queryClient.invalidateQueries({ queryKey: modelQueries.files(projectId).queryKey });
        await queryClient.invalidateQueries({ queryKey: modelQueries.file(projectId, name).queryKey });
        throw new DraftConflict(name, "changed", describeApiError(e));
      }
      // The saved text stands in the list until it loads again, so the file never shows its old text in between.
      queryClient.setQueryData(modelQueries.files(projectId).queryKey, (old) =>
        old?.map((f) => (f.filename === name ? { ...f, content: text, deferred: false, version: saved.version } : f)),
      );
      queryClient.setQueryData(modelQueries.file(projectId, name).queryKey, (old) => (old ? { ...old, content: text, version: saved.version } : old));
      change((d) => afterSave(d, name, text, saved.version));
      await queryClient.invalidateQueries({ queryKey: modelQueries.files(projectId).queryKey });
      await queryClient.invalidateQueries({ queryKey: modelQueries.file(projectId, name).queryKey });
    },
    [queryClient, projectId, change, list, versionOf, draftState, diskVersion],
  );

  const value = React.useMemo<ModelFilesWorkspace>(() => {
    const revert = (name: string) => change((d) => withoutDraft(d, name));
    return {
      projectId,
      effectiveFiles: list.map((f) => (Object.prototype.hasOwnProperty.call(drafts, f.filename) ? { ...f, content: drafts[f.filename] } : f)),
      drafts,
      isLoading: files.isLoading,
      isFetching: files.isFetching,
      isError: files.isError,
      error: files.error,
      filesUpdatedAt: files.dataUpdatedAt,
      hasUnsavedChanges: (name) => isUnsaved(list, drafts, name),
      getLoadError: (name) => list.find((f) => f.filename === name)?.loadError,
      isTextPending: (name) => list.find((f) => f.filename === name)?.deferred === true,
      requestTexts,
      requestModelTexts,
      modelTextsWanted: ownWanted,
      modelTextsPending,
      getSavedContent: (name) => savedContent(list, name),
      getEffectiveContent: (name) => effectiveContent(list, drafts, name),
      unsavedDraftFilenames,
      hasAnyUnsavedChanges: hasAny,
      updateDraft: (name, text) => {
        const base = versionOf(name);
        change((d) => withDraft(d, name, text, base));
      },
      revertDraft: revert,
      clearDraft: revert,
      getDraftStanding: (name) => draftStanding(draftState, name, versionOf(name)),
      getOtherDraft: (name) => {
        const unsaved = (others[name] ?? []).filter((d) => d.text !== savedContent(list, name));
        return unsaved.find((d) => d.held === "open")?.held ?? unsaved[0]?.held;
      },
      refreshFiles,
      commitFile,
    };
  }, [
    projectId,
    list,
    drafts,
    draftState,
    others,
    files.isLoading,
    files.isFetching,
    files.isError,
    files.error,
    files.dataUpdatedAt,
    unsavedDraftFilenames,
    hasAny,
    change,
    versionOf,
    refreshFiles,
    commitFile,
    requestTexts,
    requestModelTexts,
    ownWanted,
    modelTextsPending,
  ]);
  return <ModelFilesContext.Provider value={value}>{children}</ModelFilesContext.Provider>;
}

export function useModelFilesWorkspace(): ModelFilesWorkspace {
  const v = React.useContext(ModelFilesContext);
  if (!v) throw new Error("useModelFilesWorkspace must be used within ModelFilesWorkspaceProvider");
  return v;
}

/**
 * The workspace for a view that reads the model's own texts (its .rvi, .rvh,
 * .rvp, .rvt and .rvc): asks for them, and counts as loading until they are
 * read, so the view never starts from an empty text.
 */
export function useModelTexts(): ModelFilesWorkspace {
  const ws = useModelFilesWorkspace();
  const { requestModelTexts } = ws;
  React.useEffect(() => requestModelTexts(), [requestModelTexts]);
  const loading = ws.isLoading || !ws.modelTextsWanted || ws.modelTextsPending;
  return React.useMemo(() => (loading === ws.isLoading ? ws : { ...ws, isLoading: loading }), [ws, loading]);
}
