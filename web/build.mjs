// Makes the page from its sources and the program Emscripten built: build-web/index.html,
// one file that holds everything (it opens from file:// too), and the same page as
// separate files in build-web/files/. Nothing in either is fetched from elsewhere. The
// page's script is the program's option table, read from its sources, then the decoding
// of its output, the running of it and the page itself; the worker's script is the zip
// library, the program's own loader and the worker.
// node web/build.mjs BUILD_FOLDER PROGRAM_FOLDER
import { readFileSync, writeFileSync, mkdirSync, copyFileSync, rmSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { deflateSync } from "node:zlib";
import { optionTable } from "./options.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const [out, programFolder] = process.argv.slice(2);
if (!out || !programFolder) {
  console.error("usage: node web/build.mjs BUILD_FOLDER PROGRAM_FOLDER");
  process.exit(2);
}

const read = (path) => readFileSync(path, "utf8");
const template = read(join(here, "index.html"));
const style = read(join(here, "style.css"));
const program = read(join(programFolder, "bandix.js"));
const wasm = readFileSync(join(programFolder, "bandix.wasm"));
const zipLibrary = read(join(here, "node_modules", "fflate", "umd", "index.js"));
const zipLicence = read(join(here, "node_modules", "fflate", "LICENSE"));
const example = readFileSync(join(here, "..", "examples", "demo.tap"));
const options = optionTable(join(here, "..", "src", "driver", "options.h"));

const pageScript =
  "var bandixOptions = " + JSON.stringify(options) + ";\n" +
  "var exampleTapeBase64 = " + JSON.stringify(example.toString("base64")) + ";\n" +
  ["decode.js", "program.js", "page.js", "cassette.js"].map((name) => read(join(here, name))).join("\n");
const workerScript =
  "/* The zip library fflate, bundled, under its licence:\n\n" + zipLicence.replace(/\*\//g, "* /").trim() + "\n*/\n" +
  zipLibrary.trim() + "\n" + program + "\n" + read(join(here, "worker.js")) + "\n" +
  read(join(here, "cassette_worker.js"));

// An inline script ends at the first "</script" it holds, whatever the context.
function inline(code, type) {
  if (/<\/script|<!--/i.test(code)) throw new Error("a script holds </script or <!--");
  return (type ? '<script type="' + type + '" id="worker-source">\n' : "<script>\n") + code + "\n</script>";
}

const withStyle = template.replace("/*STYLE*/", () => style);
// The worker's script rides in the one-file page as text, which the page makes a worker of.
const single = withStyle.replace("<!--SCRIPTS-->", () =>
  [
    inline(workerScript, "text/plain"),
    // Deflated first: base64 text of the program gzips no smaller than the program, of its
    // deflated bytes no larger than they are.
    inline("var bandixProgramBase64 = " + JSON.stringify(deflateSync(wasm, { level: 9 }).toString("base64")) + ";"),
    inline(pageScript),
  ].join("\n"),
);
const separate = withStyle.replace("<!--SCRIPTS-->", () => '<script src="page.js"></script>');

rmSync(join(out, "files"), { recursive: true, force: true });
mkdirSync(join(out, "files"), { recursive: true });
writeFileSync(join(out, "index.html"), single);
writeFileSync(join(out, "files", "index.html"), separate);
writeFileSync(join(out, "files", "page.js"), pageScript);
writeFileSync(join(out, "files", "worker.js"), workerScript);
copyFileSync(join(programFolder, "bandix.wasm"), join(out, "files", "bandix.wasm"));
console.log(join(out, "index.html") + " (" + single.length + " bytes), " + join(out, "files") + "/");
