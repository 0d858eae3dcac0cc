// Makes the page from its sources and the program Emscripten built: build-web/index.html,
// one file that holds everything (it opens from file:// too), and the same page as
// separate files in build-web/files/. Nothing in either is fetched from elsewhere.
// node web/build.mjs BUILD_FOLDER PROGRAM_FOLDER
import { readFileSync, writeFileSync, mkdirSync, copyFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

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

// The page's script: the zip library, the example tape, then the page's own code.
const pageScript =
  "/* The zip library fflate, bundled, under its licence:\n\n" + zipLicence.replace(/\*\//g, "* /").trim() + "\n*/\n" +
  zipLibrary.trim() + "\n" +
  "var exampleTapeBase64 = " + JSON.stringify(example.toString("base64")) + ";\n" +
  read(join(here, "page.js"));

// An inline script ends at the first "</script" it holds, whatever the context.
function inline(code) {
  if (/<\/script|<!--/i.test(code)) throw new Error("a script holds </script or <!--");
  return "<script>\n" + code + "\n</script>";
}

const withStyle = template.replace("/*STYLE*/", () => style);
const single = withStyle.replace("<!--SCRIPTS-->", () =>
  [
    inline("var bandixProgramBase64 = " + JSON.stringify(wasm.toString("base64")) + ";"),
    inline(program),
    inline(pageScript),
  ].join("\n"),
);
const separate = withStyle.replace(
  "<!--SCRIPTS-->",
  () => '<script src="bandix.js"></script>\n<script src="page.js"></script>',
);

mkdirSync(join(out, "files"), { recursive: true });
writeFileSync(join(out, "index.html"), single);
writeFileSync(join(out, "files", "index.html"), separate);
writeFileSync(join(out, "files", "page.js"), pageScript);
copyFileSync(join(programFolder, "bandix.js"), join(out, "files", "bandix.js"));
copyFileSync(join(programFolder, "bandix.wasm"), join(out, "files", "bandix.wasm"));
console.log(join(out, "index.html") + " (" + single.length + " bytes), " + join(out, "files") + "/");
