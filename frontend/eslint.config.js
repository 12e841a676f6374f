import js from "@eslint/js";
import globals from "globals";
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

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
// every view that shares a cache entry names it the same way.
const noInlineQueryKeys = [
  {
    selector: "Property[key.name='queryKey'] > ArrayExpression",
    message: "Take the query key from its area's factory in src/api/ (for example settingsQueries.current()).",
  },
  {
    selector: "CallExpression[callee.property.name=/^(get|set)Quer(y|ies)Data$/] > ArrayExpression.arguments",
    message: "Take the query key from its area's factory in src/api/ (for example settingsQueries.current().queryKey).",
  },
];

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
    files: ["src/**/*.{ts,tsx}"],
    ignores: ["src/api/**"],
    rules: { "no-restricted-syntax": [...noRawHtml, ...noInlineQueryKeys] },
  },
  {
    files: ["vite.config.ts", "vite-plugin-api-globals.ts", "*.test.ts"],
    languageOptions: { globals: globals.node },
  },
);
