// Features stay apart: a file under src/features/<a>/ imports nothing from
// src/features/<b>/, neither statically, nor re-exported, nor loaded on demand.
// What two features share lives in src/components, src/hooks or src/lib, and
// the app's own layers (app/, layout/, routes/) put the features together.
import path from "node:path";

const FEATURES = path.join("src", "features") + path.sep;

/** The feature folder a file lies in, or null outside src/features/. */
function featureOf(file) {
  const at = file.lastIndexOf(path.sep + FEATURES);
  if (at < 0) return null;
  return file.slice(at + 1 + FEATURES.length).split(path.sep)[0] || null;
}

/** The feature an import specifier reaches from `file`, or null when it reaches none. */
function targetFeature(file, specifier) {
  if (specifier.startsWith("@/features/")) return specifier.slice("@/features/".length).split("/")[0] || null;
  if (specifier.startsWith(".")) return featureOf(path.resolve(path.dirname(file), specifier));
  return null;
}

const noCrossFeatureImports = {
  meta: {
    type: "problem",
    docs: { description: "A feature imports no other feature; shared pieces live in src/components, src/hooks or src/lib." },
    schema: [],
    messages: {
      crossFeature:
        "features/{{from}} may not import features/{{to}}: move what both use to src/components, src/hooks or src/lib, or put them together in layout/ or routes/.",
    },
  },
  create(context) {
    const file = context.physicalFilename ?? context.filename;
    const from = featureOf(file);
    if (!from) return {};
    const check = (source) => {
      if (!source || source.type !== "Literal" || typeof source.value !== "string") return;
      const to = targetFeature(file, source.value);
      if (to && to !== from) context.report({ node: source, messageId: "crossFeature", data: { from, to } });
    };
    return {
      ImportDeclaration: (node) => check(node.source),
      ExportNamedDeclaration: (node) => check(node.source),
      ExportAllDeclaration: (node) => check(node.source),
      ImportExpression: (node) => check(node.source),
    };
  },
};

export default { rules: { "no-cross-feature-imports": noCrossFeatureImports } };
