#include "driver/messages.h"

#include <cstdio>
#include <cstdlib>

#include "console/pager.h"
#include "driver/state.h"

namespace {

const char* message_text(int n) {
  switch (n) {
    case 2:
      return "Not enough memory.";
    case 3:
      return "Can't open file or file not exists.";
    case 4:
      return "Incorect file, is not a Oric k7file.";
    case 5:
      return "Option not implemented.";
    case 6:
      return "Can't write in new file.";
    case 7:
      return "Can't read a new file Max=999.";
    case 8:
      return "Can't add a new file Max=999.";
    case 9:
      return "Can't write in output.xxx file.";
    default:
      return "???";
  }
}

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

void report(MessageCode code) {
  std::FILE* stream = code > 0 ? stderr : stdout;
  int n = code < 0 ? -code : code;
  if (code > 0) std::fflush(stdout);
  if (n != 1) std::fprintf(stream, "Warning (%i): ", n);
  if (n == 1) {
    std::fputs(usage_screen, stderr);
    run.console.help_mode = true;
    pager_newline(run.console);
    std::fputs(examples_screen, stderr);
  } else {
    std::fputs(message_text(n), stream);
  }
  if (code < 0) {
    pager_newline(run.console);
    return;
  }
  std::fputc('\n', stream);
  end_run_now(code);
}

void fail(MessageCode code) {
  report(code);
  end_run_now(code);
}

void end_run_now(int status) {
  release_all();
  std::exit(status);
}
