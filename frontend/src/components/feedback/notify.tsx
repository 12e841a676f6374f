import { useQuery } from "@tanstack/react-query";
import { useCallback, useMemo, useRef } from "react";
import { settingsQueries } from "@/api";
import { decideNotification } from "./notify-rules";
import { showToast } from "./toast-bridge";

let audio: AudioContext | null = null;

function playTone() {
  try {
    const Ctx = window.AudioContext ?? (window as unknown as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext;
    if (!Ctx) return;
    audio ??= new Ctx(); // one context for the page, so tones never pile up
    const osc = audio.createOscillator();
    const gain = audio.createGain();
    osc.type = "sine";
    osc.frequency.value = 880;
    gain.gain.value = 0.05;
    osc.connect(gain).connect(audio.destination);
    const t = audio.currentTime;
    osc.start(t);
    osc.stop(t + 0.12);
    osc.onended = () => {
      osc.disconnect();
      gain.disconnect();
    };
  } catch {
    /* no audio */
  }
}

function desktopNotify(title: string, body?: string) {
  try {
    if (typeof Notification === "undefined") return;
    const show = () => {
      try {
        new Notification(title, body ? { body } : undefined);
      } catch {
        /* ignored */
      }
    };
    if (Notification.permission === "granted") show();
    else if (Notification.permission === "default")
      void Notification.requestPermission().then(
        (p) => p === "granted" && show(),
        () => undefined,
      );
  } catch {
    /* ignored */
  }
}

type Kind = "success" | "error" | "warning" | "info";

export function useNotify() {
  const settings = useQuery({ ...settingsQueries.current(), retry: 0 });
  const ref = useRef(settings.data?.preferences?.notifications);
  ref.current = settings.data?.preferences?.notifications;
  const notify = useCallback((kind: Kind, title: string, description?: string, category = "general") => {
    const d = decideNotification(ref.current, category);
    if (!d.show) return;
    if (d.sound) playTone();
    if (d.desktop) desktopNotify(title, description);
    showToast(kind, title, description);
  }, []);
  return useMemo(
    () => ({
      success: (title: string, description?: string, category?: string) => notify("success", title, description, category),
      error: (title: string, description?: string, category?: string) => notify("error", title, description, category),
      warning: (title: string, description?: string, category?: string) => notify("warning", title, description, category),
      info: (title: string, description?: string, category?: string) => notify("info", title, description, category),
    }),
    [notify],
  );
}
