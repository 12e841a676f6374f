import { describe, expect, it } from "vitest";
import { redirectsFrom } from "./references";

const f = (filename: string, content = "") => ({ filename, content });

describe("redirectsFrom finds each redirected file in the list", () => {
  it.each([
    {
      name: "a file listed under two spellings: the first listed is read",
      files: [f("m.rvt", ":RedirectToFile data/met.rvt\n"), f("./data/met.rvt", "# first"), f("data/met.rvt", "# second")],
      read: ["./data/met.rvt"],
      status: ["ok"],
    },
    {
      name: "a path with .. and backslashes is the listed file's",
      files: [f("m.rvt", ":RedirectToFile data\\x\\..\\met.rvt\n"), f("data/met.rvt")],
      read: ["data/met.rvt"],
      status: ["ok"],
    },
    {
      name: "a name not listed is missing, one above the folder outside",
      files: [f("m.rvt", ":RedirectToFile gone.rvt\n:RedirectToFile ../up.rvt\n"), f("up.rvt")],
      read: [],
      status: ["missing", "outside"],
    },
  ])("$name", ({ files, read, status }) => {
    const found = redirectsFrom("m.rvt", files);
    expect(found.read.map((x) => x.filename)).toEqual(read);
    expect(found.references.map((r) => r.status)).toEqual(status);
  });

  it("a hundred redirects each read their own file, in the order written, and a later list is looked up afresh", () => {
    const names = Array.from({ length: 100 }, (_, i) => `data_obs/flow_${i + 1}.rvt`);
    const main = f("m.rvt", names.map((n) => `:RedirectToFile ${n}\n`).join(""));
    const files = [main, ...[...names].reverse().map((n) => f(n, `# ${n}`))];
    expect(redirectsFrom("m.rvt", files).read.map((x) => x.content)).toEqual(names.map((n) => `# ${n}`));
    // The same main file with one of its files gone from the list, then back.
    const fewer = files.filter((x) => x.filename !== names[49]);
    expect(redirectsFrom("m.rvt", fewer).references[49]?.status).toBe("missing");
    expect(redirectsFrom("m.rvt", files).references[49]?.status).toBe("ok");
  });
});
