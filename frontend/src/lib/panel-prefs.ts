// Panel preferences of the frame: which side columns are shown, their widths
// and the console height, kept in local storage.
import { isPlainObject, storageGet, storageSet } from "@/lib/storage";

const PANEL_PREFS_KEY = "quillmoor:shell-panels:v1";

export interface PanelPrefs {
  left: boolean;
  right: boolean;
  leftWidth: number;
  rightWidth: number;
  consoleHeight: number;
  [key: string]: unknown;
}

export const DEFAULT_PANEL_PREFS: PanelPrefs = { left: true, right: true, leftWidth: 264, rightWidth: 264, consoleHeight: 200 };

const COLUMN_MIN = 208;
const COLUMN_MAX = 420;

/**
 * The files column's width until the user drags it: 18 % of the window, at
 * least the default and at most the largest width a drag allows (264 px up to
 * 1466 px of window, 346 px at 1920 px, 420 px from 2334 px).
 */
export function autoFilesColumnWidth(windowWidth: number): number {
  if (!Number.isFinite(windowWidth) || windowWidth <= 0) return DEFAULT_PANEL_PREFS.leftWidth;
  return Math.min(COLUMN_MAX, Math.max(DEFAULT_PANEL_PREFS.leftWidth, Math.round(windowWidth * 0.18)));
}

/** The width the files column is drawn at: the dragged width once the user has set one, else the window's share. */
export function filesColumnWidth(prefs: PanelPrefs, windowWidth: number): number {
  return prefs.leftWidthSet === true ? prefs.leftWidth : autoFilesColumnWidth(windowWidth);
}

/** Stored fields laid over the defaults, taken as they are; unknown fields are carried along. */
export function parsePanelPrefs(raw: string | null): PanelPrefs {
  if (raw === null) return { ...DEFAULT_PANEL_PREFS };
  try {
    const value: unknown = JSON.parse(raw);
    return isPlainObject(value) ? ({ ...DEFAULT_PANEL_PREFS, ...value } as PanelPrefs) : { ...DEFAULT_PANEL_PREFS };
  } catch {
    return { ...DEFAULT_PANEL_PREFS };
  }
}

export const loadPanelPrefs = () => parsePanelPrefs(storageGet(PANEL_PREFS_KEY));
export const savePanelPrefs = (prefs: PanelPrefs) => storageSet(PANEL_PREFS_KEY, JSON.stringify(prefs));

function clampColumnWidth(width: number): number {
  return Math.min(COLUMN_MAX, Math.max(COLUMN_MIN, width));
}

/** New width while dragging: the right column grows when the pointer moves left. */
export function draggedColumnWidth(side: "left" | "right", startWidth: number, startX: number, x: number): number {
  const dx = x - startX;
  return clampColumnWidth(side === "left" ? startWidth + dx : startWidth - dx);
}

export function draggedConsoleHeight(startHeight: number, startY: number, y: number, windowHeight: number): number {
  const max = 0.6 * windowHeight;
  if (max < 100) return 100;
  return Math.min(max, Math.max(100, startHeight - (y - startY)));
}

export const LAST_OPENED_KEY = "tarnlight-project-last-opened";

export function recordLastOpened(raw: string | null, projectId: string, now: Date): string {
  let map: Record<string, unknown> = {};
  if (raw !== null) {
    try {
      const v: unknown = JSON.parse(raw);
      if (isPlainObject(v)) map = v;
    } catch {
      /* unreadable: start empty */
    }
  }
  map[projectId] = now.toISOString();
  return JSON.stringify(map);
}

/** The history index kept by the router in each entry's state; an entry without one counts as 0. */
export function historyIndex(state: unknown): number {
  if (isPlainObject(state) && typeof state.idx === "number") return state.idx;
  return 0;
}

export function nextHighestIndex(highest: number, current: number, action: "PUSH" | "REPLACE" | "POP"): number {
  return action === "PUSH" ? current : Math.max(highest, current);
}
