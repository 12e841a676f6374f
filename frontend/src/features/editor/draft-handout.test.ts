import { describe, expect, it } from "vitest";
import { DraftHandOut } from "./draft-handout";

/** A scheduler whose timers run only when told. */
function manual() {
  let next = 1;
  const timers = new Map<number, { run: () => void; ms: number }>();
  return {
    scheduler: { set: (run: () => void, ms: number) => (timers.set(next, { run, ms }), next++), clear: (h: unknown) => timers.delete(h as number) },
    fire: () => [...timers.entries()].forEach(([h, t]) => (timers.delete(h), t.run())),
    delays: () => [...timers.values()].map((t) => t.ms),
  };
}

describe("draft hand-out", () => {
  it("hands each text out when the next one arrives, and the last one after the delay", () => {
    const m = manual();
    const out: string[] = [];
    const h = new DraftHandOut((t) => out.push(t), m.scheduler);
    h.push("a", "");
    h.push("ab", "");
    h.push("abc", "");
    expect(out).toEqual(["a", "ab"]);
    expect(m.delays()).toEqual([150]);
    m.fire();
    expect(out).toEqual(["a", "ab", "abc"]);
    expect(["a", "abc"].map((t) => h.isEcho(t))).toEqual([true, true]);
    expect(h.isEcho("x")).toBe(false);
  });

  it.each([
    ["a text equal to the draft waits for nothing", (h: DraftHandOut) => h.push("same", "same"), []],
    ["closing the form hands out the waiting text", (h: DraftHandOut) => (h.push("b", "a"), h.flush()), ["b"]],
    ["a change from elsewhere drops the waiting text", (h: DraftHandOut) => (h.push("b", "a"), h.cancel(), h.flush()), []],
  ])("%s", (_what, act, expected) => {
    const m = manual();
    const out: string[] = [];
    act(new DraftHandOut((t) => out.push(t), m.scheduler));
    m.fire();
    expect(out).toEqual(expected);
  });
});
