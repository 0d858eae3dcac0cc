#include "cassette_cli/run.h"

#include <cstdio>
#include <string>

#include "cassette_cli/options.h"
#include "platform/standard_streams.h"

namespace {

constexpr char usage_text[] =
    "Usage: bandix-cassette write [OPTION]... K7FILE WAVFILE\n"
    "  or:  bandix-cassette read [OPTION]... WAVFILE... K7FILE\n";

constexpr char help_text[] =
    "Turns the entries of an Oric tape image (K7 file) into a cassette signal that an Oric\n"
    "loads, and recordings of cassettes back into a tape image, naming every doubtful byte.\n"
    "\n"
    "write: the K7 file's entries as a WAV file (16-bit mono PCM).\n"
    "  -e, --entries=LIST   the entries to write, as 1:3-5 (default: every entry)\n"
    "  -s, --slow           the slow speed (default: fast)\n"
    "  -r, --rate=HZ        sample rate, 8000 to 192000 (default 44100)\n"
    "  -l, --level=X        level as a fraction of full scale, 0 < X <= 1 (default 0.75)\n"
    "  -i, --invert         inverted polarity\n"
    "      --lead-in=N      synchronisation bytes before each entry, 4 to 65535 (default 259)\n"
    "      --stop-bits=N    stop bits after each byte, 3 to 16 (default 4)\n"
    "      --name-gap=N     one bits after the name, 0 to 65535 (default 100)\n"
    "      --pause=SECONDS  silence between entries (default 1)\n"
    "      --tail=SECONDS   silence at the end, at least 1 (default 1)\n"
    "\n"
    "read: one or more recordings (WAV files) as one K7 file; recordings of the same tape\n"
    "merge, each byte taken from where it is clean. Every doubtful byte is listed in the\n"
    "error map, on standard output (standard error when K7FILE is -).\n"
    "  -m, --map=FILE       also write the error map to FILE\n"
    "  -c, --channel=N      the channel to read, from 1 (default: the one with the signal)\n"
    "  -f, --force          replace an existing K7FILE\n"
    "  -q, --quiet          print no error map\n"
    "\n"
    "  -h, --help           this help, then exit\n"
    "  -V, --version        the version, then exit\n"
    "A FILE of - is standard input or output.\n"
    "\n"
    "Exit status: 0 every byte clean; 1 written, with doubtful bytes or conflicts between\n"
    "recordings; 2 wrong usage; 3 nothing found, nothing written; 4 an input cannot be read\n"
    "or is not a valid WAV or K7 file; 5 the output cannot be written.\n";

int usage_error(const std::string& message) {
  std::fprintf(stderr, "bandix-cassette: %s\nTry 'bandix-cassette --help'.\n", message.c_str());
  return status_usage;
}

}  // namespace

int cassette_main(int argc, char** argv) {
  if (!prepare_standard_streams()) return status_bad_output;
  CassetteCommand command;
  std::string message;
  if (!parse_cassette_command(argc, argv, command, message)) return usage_error(message);
  switch (command.verb) {
    case CassetteVerb::help:
      std::fputs(usage_text, stdout);
      std::fputs(help_text, stdout);
      return std::fflush(stdout) == 0 ? status_clean : status_bad_output;
    case CassetteVerb::version:
      std::fputs("bandix-cassette " BANDIX_VERSION "\n", stdout);
      return std::fflush(stdout) == 0 ? status_clean : status_bad_output;
    default:
      std::fprintf(stderr, "bandix-cassette: %s: not written yet\n", command.output.c_str());
      return status_bad_output;
  }
}
