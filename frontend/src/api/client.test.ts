import { describe, expect, it } from "vitest";
import { ApiRequestError, buildQuery, describeApiError, extractApiErrorDetail, resolveApiOrigin, toWsOrigin } from "./client";

const loc = (href: string) => {
  const u = new URL(href);
  return { protocol: u.protocol, hostname: u.hostname, origin: u.origin };
};

describe("resolveApiOrigin", () => {
  it.each([
    [undefined, "http://127.0.0.1:9", "http://127.0.0.1:8000"],
    ["http://127.0.0.1:5180/", "http://127.0.0.1:8123/", "http://127.0.0.1:8123"],
    ["http://127.0.0.1:5180/", "http://127.0.0.1:8123///", "http://127.0.0.1:8123"],
    ["http://127.0.0.1:5180/x", undefined, "http://127.0.0.1:5180"],
    ["http://127.0.0.1:5180/x", "", "http://127.0.0.1:5180"],
    ["quillmoor://localhost/", undefined, "http://127.0.0.1:8000"],
    ["http://quillmoor.localhost/", undefined, "http://127.0.0.1:8000"],
    ["file:///tmp/index.html", undefined, "http://127.0.0.1:8000"],
  ])("page %s with variable %j gives %s", (href, injected, expected) => {
    expect(resolveApiOrigin(href ? loc(href) : undefined, injected)).toBe(expected);
  });

  it("derives the socket origin", () => {
    expect(toWsOrigin("http://127.0.0.1:8123")).toBe("ws://127.0.0.1:8123");
    expect(toWsOrigin("https://x")).toBe("wss://x");
  });
});

describe("error texts", () => {
  it.each([
    [{ detail: "Project not found" }, "Project not found"],
    [{ detail: { message: "M", errors: [{ message: "A" }, "B"] } }, "M A; B"],
    [{ detail: { errors: [{ code: 1 }] } }, '{"code":1}'],
    [{ detail: [{ msg: "X" }, 3] }, "X; 3"],
    [{ detail: {} }, undefined],
    [{ detail: 5 }, undefined],
    ["not json", undefined],
    [null, undefined],
  ])("extractApiErrorDetail(%j) is %j", (body, expected) => {
    expect(extractApiErrorDetail(body)).toBe(expected);
  });

  it("describes failures in one sentence", () => {
    expect(describeApiError(new ApiRequestError("Request failed with status code 404", 404, { detail: "Project not found" }))).toBe("Project not found");
    expect(describeApiError(new ApiRequestError("Request failed with status code 500", 500, { detail: {} }))).toBe("Request failed with status code 500");
    expect(describeApiError(new Error("boom"))).toBe("boom");
    expect(describeApiError("nope")).toBe("Something went wrong");
    expect(describeApiError(undefined)).toBe("Something went wrong");
  });
});

describe("query strings", () => {
  it.each([
    [{ scenario_ids: ["a", "b"], metrics: ["NSE"] }, "scenario_ids%5B%5D=a&scenario_ids%5B%5D=b&metrics%5B%5D=NSE"],
    [{ delete_files: "false" }, "delete_files=false"],
    [{ a: undefined, b: null, c: 0 }, "c=0"],
    [{ path: "C:/Raven files/raven.exe" }, "path=C:%2FRaven+files%2Fraven.exe"],
    [{ q: "a,b$c&d" }, "q=a,b$c%26d"],
    [{ list: ["x", undefined, "y"] }, "list%5B%5D=x&list%5B%5D=y"],
  ])("buildQuery(%j) is %s", (params, expected) => {
    expect(buildQuery(params)).toBe(expected);
  });
});
