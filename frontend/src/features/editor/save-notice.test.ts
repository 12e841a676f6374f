import { describe, expect, it } from "vitest";
import { saveNotice } from "./save-notice";

describe("the notice of a save", () => {
  it.each([
    ["a\r\nb", "a\r\nb", false, "Nothing to save"],
    ["a\r\nb", "a\nb", true, "File saved"],
    [undefined, "", true, "File saved"],
    ["", "x", true, "File saved"],
  ])("on disk %j, saving %j writes %j and says %j", (saved, content, write, title) => {
    const r = saveNotice("model.rvi", saved, content);
    expect(r.write).toBe(write);
    expect(r.notice.title).toBe(title);
  });
});
