import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { RvcVisualForm } from "./rvc-form";

describe("the .rvc form", () => {
  it.each([
    ["", false, true],
    ["", true, false],
    [":HRUStateVariableTable\n:EndHRUStateVariableTable\n", true, false],
  ])("text %j, read-only %j: offers the default template %j", (text, readOnly, offered) => {
    const html = renderToStaticMarkup(<RvcVisualForm text={text} readOnly={readOnly} onChange={() => {}} />);
    expect(html.includes("Apply default template")).toBe(offered);
    expect(html.includes("apply the default template") || html.includes("Apply the default template")).toBe(offered);
  });
});
