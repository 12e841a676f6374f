// Export of the settings to a backup file, and their import from one.
import { useQueryClient } from "@tanstack/react-query";
import * as React from "react";
import { describeApiError, settingsApi, settingsQueries, type JsonObject } from "@/api";
import { useConfirm } from "@/components/feedback/confirm";
import { useNotify } from "@/components/feedback/notify";
import { cn } from "@/lib/cn";
import { executablePathsIn, withoutPaths, type ExecutableTool } from "@/lib/settings-values";
import { isPlainObject } from "@/lib/storage";
import { useAppearance } from "@/theme/AppearanceProvider";
import { normalizeAppearance } from "@/theme/appearance";
import { downloadText } from "@/lib/download";

const obj = (v: unknown): JsonObject => (isPlainObject(v) ? v : {});

/**
 * The settings backup: export to a file, and import from one after testing the
 * executable paths it names. `applyMode` shows the imported theme.
 */
export function useSettingsBackup(applyMode: (theme: unknown) => void) {
  const confirm = useConfirm();
  const notify = useNotify();
  const queryClient = useQueryClient();
  const appearance = useAppearance();
  const [importing, setImporting] = React.useState(false);

  const exportSettings = async () => {
    try {
      const document = await settingsApi.exportSettings();
      downloadText("tarnlight-settings-backup.json", JSON.stringify({ ...document, appearance: appearance.settings }, null, 2));
      notify.success("Settings exported", "Backup file downloaded");
    } catch (e) {
      notify.error("Export failed", describeApiError(e));
    }
  };

  const fileInput = React.useRef<HTMLInputElement>(null);
  const importFile = async (file: File) => {
    let document: unknown;
    try {
      document = JSON.parse(await file.text());
    } catch {
      notify.error("Invalid file", "Could not parse settings JSON");
      return;
    }
    // Executable paths from a file are tested before they are used; a path
    // that fails its test is left out, so the current one stays.
    const paths = executablePathsIn(document);
    setImporting(true);
    const tests = await Promise.all(
      paths.map(async ({ tool, path }) => {
        try {
          const answer = tool === "raven" ? await settingsApi.testRaven(path) : await settingsApi.testOstrich(path);
          return { tool, path, ok: answer.success, message: answer.message };
        } catch (e) {
          return { tool, path, ok: false, message: describeApiError(e) };
        }
      }),
    );
    setImporting(false);
    const ok = await confirm({
      title: "Import settings?",
      description:
        tests.length === 0 ? (
          "This replaces your current settings with the ones in the file."
        ) : (
          <div className="flex flex-col gap-2">
            <p>This replaces your current settings with the ones in the file.</p>
            <ul className="flex flex-col gap-1.5" aria-label="Executable paths in the file">
              {tests.map((t) => (
                <li key={t.tool} className="flex flex-col">
                  <span className="text-foreground">
                    {t.tool === "raven" ? "Raven" : "Ostrich"}: <span className="font-mono text-xs break-all">{t.path}</span>
                  </span>
                  <span className={cn("text-xs", t.ok ? "text-success" : "text-destructive")}>
                    {t.ok ? t.message || "Test passed" : `Not used: ${t.message || "the test failed"}`}
                  </span>
                </li>
              ))}
            </ul>
          </div>
        ),
      confirmLabel: "Import",
      destructive: true,
    });
    if (!ok) return;
    const rest: Record<string, unknown> = isPlainObject(document) ? { ...document } : {};
    if (isPlainObject(document) && "appearance" in document) {
      const next = normalizeAppearance(document.appearance);
      if (next) appearance.replaceAppearance(next);
      delete rest.appearance;
    }
    const refused = tests.filter((t) => !t.ok).map((t) => t.tool as ExecutableTool);
    setImporting(true);
    try {
      const answer = await settingsApi.importSettings(isPlainObject(document) ? withoutPaths(rest, refused) : document);
      notify.success("Settings imported", "Your settings were restored from the backup file");
      await queryClient.invalidateQueries({ queryKey: settingsQueries.all() });
      applyMode(obj(answer.preferences).theme);
    } catch (e) {
      notify.error("Import failed", describeApiError(e));
    } finally {
      setImporting(false);
    }
  };

  return { exportSettings, importFile, importing, fileInput };
}
