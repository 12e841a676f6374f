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

/** A zone whose files import neither app/ nor the given folders built on them. */
function importsBelow(files, folders, message) {
  const group = folders.flatMap((f) => [`@/${f}`, `@/${f}/*`, `../${f}`, `../${f}/*`, `../../${f}`, `../../${f}/*`]);
  return { files: [files], rules: { "no-restricted-imports": ["error", { patterns: [noAppImports, { group, message }] }] } };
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
  // One way down: app/ boots the interface and uses everything; the features
  // and the shared folders never reach back into it.
  {
    files: ["src/{features,components,hooks,lib,api,theme,layout}/**/*.{ts,tsx}"],
    rules: { "no-restricted-imports": ["error", { patterns: [noAppImports] }] },
  },
  // The shared folders import one another one way only (lib, api, theme,
  // components, hooks): theme/ uses neither the components nor the hooks,
  // which style themselves with it, and the components use no hook.
  importsBelow(
    "src/theme/**/*.{ts,tsx}",
    ["components", "hooks", "features", "layout", "routes"],
    "theme/ sits below the shared components and hooks: take what it needs of them as a prop where the app composes the providers.",
  ),
  importsBelow(
    "src/components/**/*.{ts,tsx}",
    ["hooks"],
    "The shared components sit below hooks/: read the API's queries directly or take the value as a prop.",
  ),
  {
    files: ["vite.config.ts", "vite-plugin-api-globals.ts", "*.test.ts"],
    languageOptions: { globals: globals.node },
  },
);
