// The page's JavaScript as `make lint` checks it: the recommended rules, with the globals
// of each place a script runs (the page, the worker, node for the build and the tests)
// and the names the page's scripts share.
import js from "@eslint/js";
import globals from "globals";

const shared = { bandixDecode: "readonly", bandixProgram: "readonly", bandixOptions: "readonly" };

export default [
  { ignores: ["node_modules/"] },
  js.configs.recommended,
  {
    rules: {
      "no-unused-vars": ["error", { args: "after-used", caughtErrors: "none" }],
      eqeqeq: "error",
      "no-var": "off",
      "prefer-const": "error",
    },
  },
  {
    files: ["decode.js", "program.js", "page.js", "cassette.js"],
    rules: { "no-redeclare": ["error", { builtinGlobals: false }] },
    languageOptions: {
      sourceType: "script",
      globals: { ...globals.browser, ...shared, bandixProgramBase64: "readonly", exampleTapeBase64: "readonly" },
    },
  },
  // The names each script gives the others.
  { files: ["decode.js"], rules: { "no-unused-vars": ["error", { varsIgnorePattern: "^bandixDecode$" }] } },
  { files: ["program.js"], rules: { "no-unused-vars": ["error", { varsIgnorePattern: "^bandixProgram$" }] } },
  { files: ["cassette.js"], rules: { "no-unused-vars": ["error", { varsIgnorePattern: "^bandixCassette$" }] } },
  {
    files: ["worker.js", "cassette_worker.js"],
    languageOptions: { sourceType: "script", globals: { ...globals.worker, createBandix: "readonly", fflate: "readonly" } },
  },
  {
    files: ["*.mjs", "tests/*.mjs"],
    languageOptions: { sourceType: "module", globals: { ...globals.node } },
  },
  // What the tests run in the page itself.
  { files: ["tests/*.mjs"], languageOptions: { globals: { ...globals.browser, ...globals.node } } },
];
