#include "driver/messages.h"

#include <cstdio>
#include <cstring>

#include "console/pager.h"

namespace {

const char usage_screen[] =
    "Usage:    Bandix -option[index] k7file [in|output] (k7file=one file or archive)\n"
    "\n"
    "Option:   v[m]       : View k7file [More]\n"
    "          [n]a       : [Not] Auto\n"
    "          e[n][c][d] : Extract [in New k7file] [Code only] [Delete with index]\n"
    "          hf         : add or replace Header File\n"
    "          mr         : Merge or Replace file to k7file\n"
    "          l{d|a|b|bd}: Listing - Dump, Asm & dump, Basic or Basic & Dump\n"
    "          c{d|a|b|bd}: Creat, merge or replace file - Dump, Asm... , Basic...\n"
    "\n"
    "Index:    :n1:n2-n3 are index in k7file (n1, n2 to n3)\n"
    "\n"
    "File(s):  creat (or not) output file        : -a -na -en -ed -hf\n"
    "          creat output.xxx files (xxx=index): -e -ec -ld -la -lb -lbd\n"
    "          need an input file or list file   : -mr -cd -ca -cb -cbd\n"
    "          creat k7file if not exists        : -mr -cd -ca -cb -cbd\n"
    "          creat error.xxx files (xxx=index) : -cd -ca -cb -cbd\n"
    "\n"
    "Credits:  Bandix keeps, repairs and studies tape images of the Oric computers.\n"
    "          Written from scratch by the Bandix developers; free to use and share.";

const char examples_screen[] =
    "\n"
    "Examples: \n"
    "   Bandix -vm k7file                    Bandix -vm:1:3-5:7 k7file\n"
    "\n"
    "   Bandix -a k7file [newfile]           Bandix -a:1:7 k7file [newfile]\n"
    "\n"
    "   Bandix -e k7file [outfile]           Bandix -e:3-5:7 k7file [outfile]\n"
    "   Bandix -en k7file [newfile]          Bandix -en:7 k7file [newfile]\n"
    "   Bandix -ec k7file [outfile]          Bandix -ec:1:6 k7file [outfile]\n"
    "   Bandix -ed:3-5 k7file [newfile]\n"
    "\n"
    "   Bandix -hf file [newfile]            Bandix -hf k7file [newfile]\n"
    "   Bandix -hf:2:6 k7file [newfile]\n"
    "   Home-End-Del-Cursor-Return and ESC to change name or/and start memory.\n"
    "\n"
    "   Bandix -mr k7file file1 file2...     Bandix -mr newfile file1 file2...\n"
    "   Bandix -mr:2:7 k7file file1 file2\n"
    "\n"
    "   Bandix -ld k7file [outfile]          Bandix -ld:1:3-5 k7file [outfile]\n"
    "   Same usage: -la, -lb and -lbd\n"
    "\n"
    "   \n"
    "   \n"
    "    ";

}  // namespace

const char* message_text(MessageCode code) {
  switch (code < 0 ? -code : code) {
    case no_memory:
      return "Not enough memory.";
    case cannot_open:
      return "Can't open file or file not exists.";
    case not_a_tape:
      return "Incorect file, is not a Oric k7file.";
    case not_implemented:
      return "Option not implemented.";
    case cannot_write_new:
      return "Can't write in new file.";
    case -too_many_read:
      return "Can't read a new file Max=999.";
    case -too_many_added:
      return "Can't add a new file Max=999.";
    case cannot_write_output:
      return "Can't write in output.xxx file.";
    case -rest_kept:
      return "Can't read beyond file NNN, the rest of k7file is kept.";
    case cannot_write_stdout:
      return "Can't write on standard output.";
    case -k7_in_use:
      return "k7file is in use, waiting.";
    default:
      return "???";
  }
}

void report(ConsoleState& console, MessageCode code) {
  if (code > 0) fail(console, code);
  std::fprintf(stdout, "Warning (%i): ", -code);
  std::fputs(message_text(code), stdout);
  pager_newline(console);
}

void report_about_entry(ConsoleState& console, MessageCode code, int entry_number) {
  // Printed in pieces around the mark, so that a warning never needs memory of its own.
  const char* text = message_text(code);
  const char* mark = std::strstr(text, entry_number_mark);
  std::fprintf(stdout, "Warning (%i): ", code < 0 ? -code : code);
  if (mark != nullptr) {
    std::fwrite(text, 1, size_t(mark - text), stdout);
    std::fprintf(stdout, "%03i", entry_number);
    text = mark + std::strlen(entry_number_mark);
  }
  std::fputs(text, stdout);
  pager_newline(console);
}

void fail(ConsoleState& console, MessageCode code) {
  std::fflush(stdout);
  if (code == usage_error) {
    std::fputs(usage_screen, stderr);
    console.help_mode = true;
    pager_newline(console);
    std::fputs(examples_screen, stderr);
  } else {
    std::fprintf(stderr, "Warning (%i): ", code);
    std::fputs(message_text(code), stderr);
  }
  std::fputc('\n', stderr);
  end_run(console, code);
}
