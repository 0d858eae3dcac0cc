// The page's JavaScript as `make lint` checks it, and the script of its figures: the
// recommended rules, with the globals of each place a script runs (the page, the worker,
// node for the build, the tests and the figures) and the names the page's scripts share.
// Its folders are named from the top of the sources, where `make lint` runs it.
import js from "@eslint/js";
import globals from "globals";

const shared = { bandixDecode: "readonly", bandixProgram: "readonly", bandixOptions: "readonly" };

const web = (config) => ({ basePath: "web", ...config });

export default [
  { ignores: ["web/node_modules/"] },
  js.configs.recommended,
  {
    rules: {
      "no-unused-vars": ["error", { args: "after-used", caughtErrors: "none" }],
      eqeqeq: "error",
      "no-var": "off",
      "prefer-const": "error",
    },
  },
  web({
    files: ["decode.js", "program.js", "page.js", "cassette.js"],
    rules: { "no-redeclare": ["error", { builtinGlobals: false }] },
    languageOptions: {
      sourceType: "script",
      globals: { ...globals.browser, ...shared, bandixProgramBase64: "readonly", exampleTapeBase64: "readonly" },
    },
  }),
  // The names each script gives the others.
  web({ files: ["decode.js"], rules: { "no-unused-vars": ["error", { varsIgnorePattern: "^bandixDecode$" }] } }),
  web({ files: ["program.js"], rules: { "no-unused-vars": ["error", { varsIgnorePattern: "^bandixProgram$" }] } }),
  web({ files: ["cassette.js"], rules: { "no-unused-vars": ["error", { varsIgnorePattern: "^bandixCassette$" }] } }),
  web({
    files: ["worker.js", "cassette_worker.js"],
    languageOptions: { sourceType: "script", globals: { ...globals.worker, createBandix: "readonly", fflate: "readonly" } },
  }),
  web({
    files: ["*.mjs", "tests/*.mjs"],
    languageOptions: { sourceType: "module", globals: { ...globals.node } },
  }),
  // What the tests and the figures run in the page itself.
  web({ files: ["tests/*.mjs"], languageOptions: { globals: { ...globals.browser, ...globals.node } } }),
  {
    basePath: "bench",
    files: ["bench_web.mjs"],
    languageOptions: { sourceType: "module", globals: { ...globals.browser, ...globals.node } },
  },
];
