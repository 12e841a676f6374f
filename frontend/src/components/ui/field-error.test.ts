import { describe, expect, it } from "vitest";
import { fieldErrorMessages } from "./field-error";

describe("field errors", () => {
  it.each([
    [
      [{ message: "A" }, { message: "B" }, { message: "A" }],
      ["A", "B"],
    ],
    [[{ message: "A" }, { message: "A" }], ["A"]],
    [[{}, undefined], []],
    [undefined, []],
  ])("%j shows %j", (errors, expected) => {
    expect(fieldErrorMessages(errors)).toEqual(expected);
  });
});
