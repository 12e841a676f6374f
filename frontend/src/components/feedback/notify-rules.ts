// Which toasts the user's notification preferences let through.

const SILENCEABLE = new Set(["simulation_complete", "simulation_error", "calibration_update"]);

interface NotifyDecision {
  show: boolean;
  sound: boolean;
  desktop: boolean;
}

export function decideNotification(notifications: unknown, category: string = "general"): NotifyDecision {
  const n = (typeof notifications === "object" && notifications !== null ? notifications : {}) as Record<string, unknown>;
  if (n.enabled === false) return { show: false, sound: false, desktop: false };
  const special = SILENCEABLE.has(category);
  const show = special ? n[category] !== false : true;
  return { show, sound: show && n.sound === true, desktop: show && special && n.desktop === true };
}
