// The command line of bandix-cassette: its two verbs, their options and operands, parsed
// into one record that the run acts on. Nothing here prints: a wrong command line is
// told by its result and a message for the run to print.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class CassetteVerb { none, write, read, help, version };

// The exit statuses, which the manual page documents.
enum CassetteStatus : int {
  status_clean = 0,       // every byte clean
  status_doubtful = 1,    // written, with doubtful bytes or conflicts between recordings
  status_usage = 2,       // wrong usage
  status_nothing = 3,     // nothing found, nothing written
  status_bad_input = 4,   // an input cannot be read or is not a valid WAV or K7 file
  status_bad_output = 5,  // the output cannot be written
};

struct WriteOptions {
  std::vector<uint16_t> entries;  // entry numbers, 1 up; empty for every entry
  bool slow = false;
  uint32_t rate = 44100;
  double level = 0.75;
  bool invert = false;
  uint32_t lead_in = 259;   // 0x16 bytes before the 0x24
  uint32_t stop_bits = 4;   // one bits after each byte's parity
  uint32_t name_gap = 100;  // one bits after the name
  double pause = 1.0;       // seconds of silence between entries
  double tail = 1.0;        // seconds of silence at the end
};

struct ReadOptions {
  std::string map_path;  // empty: the error map is not written to a file
  int channel = -1;      // 0 up; -1 for the one that carries the signal
  bool force = false;
  bool quiet = false;
};

struct CassetteCommand {
  CassetteVerb verb = CassetteVerb::none;
  CassetteVerb help_of = CassetteVerb::none;  // --help after a verb: that verb's help
  WriteOptions write;
  ReadOptions read;
  std::vector<std::string> inputs;  // write: the K7 file; read: the recordings
  std::string output;               // write: the WAV file; read: the K7 file
};

// Parses argv[1..argc-1]; false with message set (no program name, no line end) for a
// command line that is wrong.
bool parse_cassette_command(int argc, const char* const* argv, CassetteCommand& command,
                            std::string& message);

// Parses an index list such as 1:3-5 into entry numbers 1 to 999, in order; false when it
// is not one.
bool parse_entry_list(const std::string& text, std::vector<uint16_t>& entries);
