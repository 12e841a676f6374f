import { describe, expect, it } from "vitest";
import { systemFigures } from "./engine-pages";

describe("the System page's figures", () => {
  it("says plainly that the status carries no memory figure or error count, rather than showing — and 0", () => {
    const shown = systemFigures({ health: "healthy", api: "quillmoor", projects_root: "/d", raven: null });
    expect(shown.memory).toBeUndefined();
    expect(shown.errors).toBeUndefined();
    expect(shown.note).toBe("The service reports no memory use or error count, so there is nothing to show for them. Its log goes to standard output.");
  });
  it.each([
    [{ system: { memory_percent: 41.6 }, metrics: { errors: 3 } }, 41.6, 3, undefined],
    [{ metrics: { errors: 0 } }, undefined, 0, "The service reports no memory use, so there is nothing to show for it. Its log goes to standard output."],
  ])("%j", (status, memory, errors, note) => {
    expect(systemFigures(status)).toEqual({
      ...(memory !== undefined ? { memory } : {}),
      ...(errors !== undefined ? { errors } : {}),
      ...(note ? { note } : {}),
    });
  });
});
