// Opening a file named in the address: `file` (an exact name) or `focus` (a
// kind's extension, creating `model` plus it from the starter when missing).
import * as React from "react";
import { useLocation, useNavigate } from "react-router";
import { describeApiError, modelsApi } from "@/api";
import { useNotify } from "@/components/feedback/notify";
import { useModelTexts } from "@/hooks/model-files";
import { MODEL_FILE_KINDS, starterContentFor } from "@/lib/model-kinds";

/** Handles the address's request once the files have loaded; true while one is pending. */
export function useOpenByParameter(projectId: string, calendar: unknown): boolean {
  const { search, pathname } = useLocation();
  const navigate = useNavigate();
  const files = useModelTexts();
  const notify = useNotify();
  const handled = React.useRef<string | null>(null);
  const params = new URLSearchParams(search);
  const file = params.get("file");
  const focus = params.get("focus");
  const request = file !== null ? `file:${file}` : focus !== null ? `focus:${focus}` : null;
  const ready = !files.isLoading && !files.isError;

  React.useEffect(() => {
    if (!request || !ready || handled.current === request) return;
    handled.current = request;
    const base = `/project/${encodeURIComponent(projectId)}`;
    const openFile = (name: string, extra = "") => void navigate(`${base}/file/${encodeURIComponent(name)}${extra}`, { replace: true });
    const drop = (key: string) => {
      const next = new URLSearchParams(search);
      next.delete(key);
      const q = next.toString();
      void navigate(`${pathname}${q ? `?${q}` : ""}`, { replace: true });
    };
    const names = files.effectiveFiles.map((f) => f.filename);
    if (file !== null) {
      if (!names.includes(file)) return drop("file");
      const role = params.get("rvtRole");
      const attach = params.get("rvtAttach");
      const carry =
        file.endsWith(".rvt") && (role === "forcing" || role === "observation") && attach
          ? `?${new URLSearchParams({ rvtRole: role, rvtAttach: attach })}`
          : "";
      return openFile(file, carry);
    }
    const t = (focus ?? "").trim();
    const ext = t.startsWith(".") ? t : `.${t}`;
    if (!MODEL_FILE_KINDS.some((k) => k.extension === ext)) return drop("focus");
    const found = names.find((n) => n.endsWith(ext));
    if (found) return openFile(found);
    const name = `model${ext}`;
    modelsApi
      .saveFile(projectId, name, starterContentFor(name, new Date().toISOString().slice(0, 10), calendar))
      .then(() => files.refreshFiles())
      .then(() => openFile(name))
      .catch((e: unknown) => {
        handled.current = null;
        notify.error("Could not create file", describeApiError(e));
      });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [request, ready]);

  return request !== null && handled.current !== request;
}
