import { afterEach, describe, expect, it, vi } from "vitest";
import { reportingApi, settingsApi } from "@/api";
import { failureTeller, tellFailure } from "./tell-failure";

afterEach(() => {
  vi.unstubAllGlobals();
});

function answering(status: number, body: unknown) {
  vi.stubGlobal("fetch", async () => new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } }));
}

describe("background work the user does not wait on", () => {
  // The three saves and downloads that used to drop their failure.
  const work = [
    ["a theme saved", () => settingsApi.updatePreferences({ theme: "dark" }), "Theme not saved"],
    ["a chart style saved", () => settingsApi.updatePreferences({ visualization: { line_width: 2 } }), "Chart style not saved"],
    ["a saved report downloaded", () => reportingApi.download("report.pdf"), "Report not downloaded"],
  ] as const;

  it.each(work)("%s that the server refuses is told with the server's reason", async (_, start, title) => {
    answering(500, { detail: "The settings file could not be written" });
    const notify = { error: vi.fn() };
    await expect(tellFailure(start(), notify, title)).resolves.toBeUndefined();
    expect(notify.error.mock.calls).toEqual([[title, "The settings file could not be written"]]);
  });

  it("a server out of reach is told too, and nothing is told for work that succeeds", async () => {
    vi.stubGlobal("fetch", async () => {
      throw new TypeError("Failed to fetch");
    });
    const lost = { error: vi.fn() };
    await tellFailure(settingsApi.updatePreferences({ theme: "light" }), lost, "Theme not saved");
    expect(lost.error).toHaveBeenCalledTimes(1);
    expect(lost.error.mock.calls[0][0]).toBe("Theme not saved");

    answering(200, { preferences: {} });
    const fine = { error: vi.fn() };
    await tellFailure(settingsApi.updatePreferences({ theme: "light" }), fine, "Theme not saved");
    expect(fine.error).not.toHaveBeenCalled();
  });

  it("a teller handed to a provider tells the failure it is given with the server's reason", async () => {
    answering(500, { detail: "The settings file could not be written" });
    const notify = { error: vi.fn() };
    await settingsApi.updatePreferences({ theme: "dark" }).catch(failureTeller(notify, "Theme not saved"));
    expect(notify.error.mock.calls).toEqual([["Theme not saved", "The settings file could not be written"]]);
  });
});
