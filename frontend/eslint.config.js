import js from "@eslint/js";
import globals from "globals";
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";
import featureBoundaries from "./eslint-rules/feature-boundaries.js";

// Text from model files, Raven, projects and users is only ever rendered as
// text: raw HTML insertion is refused everywhere.
const noRawHtml = [
  "error",
  {
    selector: "JSXAttribute[name.name='dangerouslySetInnerHTML']",
    message: "Render text as text: raw HTML insertion (dangerouslySetInnerHTML) is not allowed.",
  },
  {
    selector: "Property[key.name='dangerouslySetInnerHTML']",
    message: "Render text as text: raw HTML insertion (dangerouslySetInnerHTML) is not allowed.",
  },
  {
    selector: "MemberExpression[property.name=/^(innerHTML|outerHTML)$/]",
    message: "Render text as text: innerHTML/outerHTML are not allowed; use textContent or React.",
  },
  {
    selector: "MemberExpression[property.value=/^(innerHTML|outerHTML)$/]",
    message: "Render text as text: innerHTML/outerHTML are not allowed; use textContent or React.",
  },
  {
    selector: "CallExpression[callee.property.name=/^(insertAdjacentHTML|createContextualFragment|write|writeln)$/]",
    message: "Render text as text: HTML string insertion is not allowed.",
  },
];

// Query keys are made by the factories next to the API methods (src/api/), so
// every view that shares a cache entry names it the same way. A key written in
// place is refused, also when it is marked `as const`.
const inlineKeyMessage = "Take the query key from its area's factory in src/api/ (for example settingsQueries.current()).";
const inlineKeyDataMessage = "Take the query key from its area's factory in src/api/ (for example settingsQueries.current().queryKey).";
const cacheDataCall = "CallExpression[callee.property.name=/^(get|set)Quer(y|ies)Data$/]";
const noInlineQueryKeys = [
  { selector: "Property[key.name='queryKey'] > ArrayExpression", message: inlineKeyMessage },
  { selector: "Property[key.name='queryKey'] > TSAsExpression > ArrayExpression", message: inlineKeyMessage },
  { selector: `${cacheDataCall} > ArrayExpression.arguments`, message: inlineKeyDataMessage },
  { selector: `${cacheDataCall} > TSAsExpression.arguments > ArrayExpression`, message: inlineKeyDataMessage },
];

const noAppImports = {
  group: ["@/app", "@/app/*", "../app", "../app/*", "../../app", "../../app/*", "../../../app/*"],
  message: "app/ boots the interface: features and shared folders never import it.",
};

/**
 * A zone whose files import neither app/ nor the given folders built on them
 * (a test may put several folders together). no-restricted-imports reads
 * static imports only, so a selector refuses a dynamic import() of them too.
 */
function importsBelow(files, folders, message) {
  const group = folders.flatMap((f) => [`@/${f}`, `@/${f}/*`, `../${f}`, `../${f}/*`, `../../${f}`, `../../${f}/*`, `../../../${f}`, `../../../${f}/*`]);
  const patterns = group.length > 0 ? [noAppImports, { group, message }] : [noAppImports];
  const dynamicImport = (names, text) => ({ selector: `ImportExpression[source.value=/^(@\\/|(\\.\\.\\/)+)(${names.join("|")})(\\/|$)/]`, message: text });
  const dynamic = [dynamicImport(["app"], noAppImports.message), ...(folders.length > 0 ? [dynamicImport(folders, message)] : [])];
  // These rules replace the ones set for all of src/, so the zone repeats them.
  const syntax = files.startsWith("src/api/") ? noRawHtml : [...noRawHtml, ...noInlineQueryKeys];
  return {
    files: [files],
    ignores: ["**/*.test.{ts,tsx}"],
    rules: { "no-restricted-imports": ["error", { patterns }], "no-restricted-syntax": [...syntax, ...dynamic] },
  };
}

export default tseslint.config(
  { ignores: ["dist", "node_modules"] },
  {
    files: ["**/*.{ts,tsx}"],
    extends: [js.configs.recommended, ...tseslint.configs.recommended],
    languageOptions: { ecmaVersion: 2022, globals: globals.browser },
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "warn",
      "no-restricted-syntax": noRawHtml,
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
    },
  },
  {
    files: ["src/features/**/*.{ts,tsx}"],
    plugins: { "feature-boundaries": featureBoundaries },
    rules: { "feature-boundaries/no-cross-feature-imports": "error" },
  },
  {
    files: ["src/**/*.{ts,tsx}"],
    ignores: ["src/api/**"],
    rules: { "no-restricted-syntax": [...noRawHtml, ...noInlineQueryKeys] },
  },
  // One way down: the folders of src/ are layered app → routes → layout →
  // features → hooks → components → theme → api → lib, and each imports only
  // the folders after it, so no two folders loop. app/ boots the interface
  // and uses everything; the features and the shared folders never reach
  // back into it.
  importsBelow("src/routes/**/*.{ts,tsx}", [], "routes/ sits below app/ only."),
  importsBelow(
    "src/layout/**/*.{ts,tsx}",
    ["routes"],
    "layout/ sits below routes/: take what it needs of the route table as a prop where the app composes them.",
  ),
  importsBelow(
    "src/features/**/*.{ts,tsx}",
    ["layout", "routes"],
    "The features sit below layout/ and routes/, which put them together: move the shared piece to src/components, src/hooks or src/lib, or take it as a prop.",
  ),
  importsBelow(
    "src/hooks/**/*.{ts,tsx}",
    ["features", "layout", "routes"],
    "hooks/ sits below the features, layout/ and routes/, which build on it: move the shared piece down or take it as an argument.",
  ),
  // theme/ uses neither the components nor the hooks, which style themselves
  // with it, and the components use no hook.
  importsBelow(
    "src/components/**/*.{ts,tsx}",
    ["hooks", "features", "layout", "routes"],
    "The shared components sit below hooks/: read the API's queries directly or take the value as a prop.",
  ),
  importsBelow(
    "src/theme/**/*.{ts,tsx}",
    ["components", "hooks", "features", "layout", "routes"],
    "theme/ sits below the shared components and hooks: take what it needs of them as a prop where the app composes the providers.",
  ),
  importsBelow(
    "src/api/**/*.{ts,tsx}",
    ["theme", "components", "hooks", "features", "layout", "routes"],
    "api/ sits below the interface's views and styles: it speaks to the server and uses lib/ only.",
  ),
  importsBelow(
    "src/lib/**/*.{ts,tsx}",
    ["api", "theme", "components", "hooks", "features", "layout", "routes"],
    "lib/ holds plain helpers and imports nothing else of the interface.",
  ),
  {
    files: ["vite.config.ts", "vite-plugin-api-globals.ts", "*.test.ts"],
    languageOptions: { globals: globals.node },
  },
);
