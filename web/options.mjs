// The program's option table (src/driver/options.h) read when the page is built, so that
// the page knows each option word as the program does: its family, and the flags of its
// row (whether it writes a new K7 file, names its output with argument 3, takes merge
// sources, selects every entry without an index list...), with its usage line.
import { readFileSync } from "node:fs";

export function optionTable(header) {
  const source = readFileSync(header, "utf8");
  const struct = /struct OptionRow \{([\s\S]*?)\n\};/.exec(source);
  const table = /option_rows\[\] = \{([\s\S]*?)\n\};/.exec(source);
  if (!struct || !table) throw new Error(header + ": no OptionRow or option_rows");
  // The row's own flags, as the struct declares them; the help's flags are not the row's.
  const flags = [...struct[1].matchAll(/^\s*bool (\w+) = false;/gm)].map((m) => m[1]);
  const rows = [];
  for (const text of table[1].split(/\n\s*\{(?=\.word = )/).slice(1)) {
    const word = /^\.word = "([A-Z]+)"/.exec(text);
    const family = /\.family = Family::(\w+)/.exec(text);
    if (!word || !family) throw new Error(header + ": a row without word or family: " + text.slice(0, 40));
    const helpAt = text.indexOf(".help = ");
    const own = helpAt < 0 ? text : text.slice(0, helpAt);
    const row = { word: word[1], family: family[1] };
    for (const flag of flags) row[flag] = new RegExp("\\." + flag + " = true").test(own);
    const usage = /\.usage = \{"([^"]*)", "([^"]*)"\}/.exec(text);
    row.usage = usage ? { form: usage[1], meaning: usage[2] } : null;
    rows.push(row);
  }
  if (rows.length === 0) throw new Error(header + ": no option rows");
  return rows;
}
