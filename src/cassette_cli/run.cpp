/*
 * Carries out one command line of bandix-cassette and turns each outcome into an exit status.
 * cassette_main parses the arguments and hands the command to write_verb or read_verb, or prints
 * the help or the version itself. write_verb loads a K7 file whole, then encodes and writes the
 * signal block by block; read_verb decodes every recording into memory, merges them and writes one
 * K7 file with its error map. The helpers print a failure through fail_with and return its status,
 * so a caller only passes on what is not status_clean.
 */
#include "cassette_cli/run.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "cassette/decoder.h"
#include "cassette/encoder.h"
#include "cassette/recovered.h"
#include "cassette/wav_reader.h"
#include "cassette/wav_writer.h"
#include "cassette_cli/options.h"
#include "cassette_cli/output_file.h"
#include "platform/signals.h"
#include "platform/standard_streams.h"
#include "tape/source.h"

namespace {

constexpr char usage_text[] =
    "Usage: bandix-cassette write [OPTION]... K7FILE WAVFILE\n"
    "  or:  bandix-cassette read [OPTION]... WAVFILE... K7FILE\n";

// The defaults and the exit statuses repeat the values in WriteOptions and CassetteStatus, such as
// 259 for the lead-in and 0.75 for the level; a change to one needs the same change here.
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

// The name a message gives a file: standard input or output for "-".
std::string shown_name(const std::string& path, bool output) {
  if (path != "-") return path;
  return output ? "standard output" : "standard input";
}

// Prints one line and gives status back, so that a caller can report and return in one statement.
// The text in what continues the file's name and has no line end: for "-" as an input, "is no K7
// file" becomes "bandix-cassette: standard input: is no K7 file". The output flag matters for "-"
// alone.
int fail_with(int status, const std::string& path, bool output, const std::string& what) {
  std::fprintf(stderr, "bandix-cassette: %s: %s\n", shown_name(path, output).c_str(), what.c_str());
  return status;
}

// The entries of a K7 file, read whole; their data may lie in the source's bytes, which
// stay as long as it does.
struct LoadedTape {
  TapeSource source;
  std::vector<EntryPointer> entries;
  LoadedTape() = default;
  // A copy would close the same source a second time in its destructor.
  LoadedTape(const LoadedTape&) = delete;
  LoadedTape& operator=(const LoadedTape&) = delete;
  ~LoadedTape() {
    // Members are destroyed after this body has run, so without the clear the entries would
    // outlive the bytes that their data may lie in.
    entries.clear();
    close_tape_source(source);
  }
};

// Reads the K7 file at path ("-": standard input); the exit status of a failure, with its
// message printed, or status_clean.
int load_tape(const std::string& path, LoadedTape& tape) {
  std::FILE* stream = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (stream == nullptr) {
    return fail_with(status_bad_input, path, false,
                     std::string("cannot be opened: ") + std::strerror(errno));
  }
  open_tape_source(tape.source, stream, SourceUse::entries);
  ReadStatus status = ReadStatus::entry_read;
  // Entry numbers go up to 999. A loop that stops on this count leaves status at entry_read;
  // end_source_reading is given that status, and entry_read coming back from it is reported as a
  // file with more entries than that.
  while (tape.entries.size() < 999) {
    EntryPointer entry = new_entry();
    if (entry == nullptr) {
      status = ReadStatus::no_memory;
      break;
    }
    uint64_t offset = tape.source.offset;
    status = read_source_entry(tape.source, *entry);
    if (status != ReadStatus::entry_read) {
      // Puts the offset back to where the failed entry began, so that the message names that
      // place: an entry that starts at 5000 and fails at 5040 is reported as the bytes from offset
      // 5000.
      tape.source.offset = offset;
      break;
    }
    tape.entries.push_back(std::move(entry));
  }
  // Read before end_source_reading is given the source, so the message below keeps the place where
  // the loop stopped.
  uint64_t offset = tape.source.offset;
  status = end_source_reading(tape.source, status, int(tape.entries.size()));
  switch (status) {
    case ReadStatus::entry_read:
      return fail_with(status_bad_input, path, false, "holds more than 999 entries");
    case ReadStatus::end_of_file:
      return status_clean;
    case ReadStatus::not_an_entry:
      // With no entry read, the file as a whole is called no K7 file. After at least one, the
      // message points at the bytes that stopped the reading; the load fails all the same, and the
      // entries before them are not used.
      if (tape.entries.empty()) return fail_with(status_bad_input, path, false, "is no K7 file");
      return fail_with(status_bad_input, path, false,
                       "the bytes from offset " + std::to_string(offset) + " are no tape entry");
    case ReadStatus::no_memory:
      return fail_with(status_bad_input, path, false, "is too large for the memory there is");
    case ReadStatus::read_error:
      break;
  }
  return fail_with(status_bad_input, path, false, "cannot be read");
}

// Opens the output, with the message and status of a failure; status_clean when opened.
int open_output(OutputFile& output, const std::string& path, bool replace) {
  switch (open_output_file(output, path, replace)) {
    case OutputOpening::opened:
      return status_clean;
    case OutputOpening::exists:
      return fail_with(status_bad_output, path, true, "exists; --force replaces it");
    case OutputOpening::failed:
      break;
  }
  return fail_with(status_bad_output, path, true,
                   std::string("cannot be written: ") + std::strerror(errno));
}

// Everything that can be refused without touching the output comes first: loading, the choice of
// entries, the length of the signal and the buffers. An existing WAV file is therefore still as it
// was when one of these fails.
int write_verb(const CassetteCommand& command) {
  const std::string& k7_path = command.inputs[0];
  const WriteOptions& options = command.write;
  LoadedTape tape;
  int status = load_tape(k7_path, tape);
  if (status != status_clean) return status;
  if (tape.entries.empty()) return fail_with(status_nothing, k7_path, false, "holds no entry");
  // Holds plain pointers into tape.entries, so tape must live, with its entries unchanged, until
  // the last sample is encoded.
  std::vector<const TapeEntry*> chosen;
  if (options.entries.empty()) {
    for (const EntryPointer& entry : tape.entries) chosen.push_back(entry.get());
  } else {
    // The signal follows the order of the list, and a number given twice is chosen twice. Numbers
    // start at 1, which the index below relies on: entry 3 is tape.entries[2]. A number beyond the
    // tape is the command line's mistake, hence status_usage and not status_bad_input.
    for (uint16_t number : options.entries) {
      if (number > tape.entries.size()) {
        return fail_with(status_usage, k7_path, false,
                         "holds no entry " + std::to_string(number) + " (it holds " +
                             std::to_string(tape.entries.size()) + ")");
      }
      chosen.push_back(tape.entries[number - 1].get());
    }
  }
  EncodeSettings settings;
  settings.slow = options.slow;
  settings.rate = options.rate;
  settings.level = options.level;
  settings.invert = options.invert;
  settings.lead_in = options.lead_in;
  settings.stop_bits = options.stop_bits;
  settings.name_gap = options.name_gap;
  settings.pause = options.pause;
  settings.tail = options.tail;
  // The header goes out before the first sample and states the length, and standard output cannot
  // be rewound to fill it in later. The total is therefore computed ahead, from the same entries
  // and settings that the encoder gets below; the two must stay the same.
  uint64_t total = encoded_samples(chosen.data(), chosen.size(), settings);
  uint8_t header[wav_header_size];
  if (!wav_header(settings.rate, total, header)) {
    return fail_with(status_bad_output, command.output, true,
                     "the signal is too long for a WAV file; choose fewer entries or a lower rate");
  }
  // Half a megabyte a write: few enough calls that the writing costs little more than the bytes.
  constexpr size_t block = 1 << 18;
  std::unique_ptr<int16_t[]> samples(new (std::nothrow) int16_t[block]);
  std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[2 * block]);
  if (samples == nullptr || bytes == nullptr) {
    return fail_with(status_bad_output, command.output, true, "no memory to make the signal");
  }
  OutputFile output;
  // Replaces an existing WAV file without asking: the write verb has no --force.
  status = open_output(output, command.output, true);
  if (status != status_clean) return status;
  bool written = write_output(output, header, sizeof header);
  SignalEncoder encoder;
  start_encoding(encoder, chosen.data(), chosen.size(), settings);
  // written is tested before more samples are made, so a failed write ends the loop at once. A
  // result of 0 from encode_samples means that the signal is complete.
  for (size_t made; written && (made = encode_samples(encoder, samples.get(), block)) > 0;) {
    // Samples as they are held are already the file's bytes where the processor is
    // little-endian, as WAV files are.
    if constexpr (std::endian::native == std::endian::little) {
      written = write_output(output, samples.get(), 2 * made);
    } else {
      wav_sample_bytes(samples.get(), made, bytes.get());
      written = write_output(output, bytes.get(), 2 * made);
    }
  }
  if (!written || !finish_output(output)) {
    // errno is saved first, since the clean-up in drop_output may change it before the message is
    // made.
    int error = errno;
    drop_output(output);
    return fail_with(status_bad_output, command.output, true,
                     std::string("cannot be written: ") + std::strerror(error));
  }
  drop_output(output);
  return status_clean;
}

// Tells an error from the end of the file: 0 is the end, SIZE_MAX an error. Bytes that arrived
// before an error are still handed over; the stream's error mark stays set, so a later call that
// gets nothing reports it.
size_t read_stream(void* context, uint8_t* into, size_t room) {
  std::FILE* stream = static_cast<std::FILE*>(context);
  size_t got = std::fread(into, 1, room, stream);
  if (got == 0 && std::ferror(stream)) return SIZE_MAX;
  return got;
}

// Gives the phrase that fail_with puts after the file's name, and an empty one for ok.
std::string wav_problem(const WavReader& reader) {
  switch (reader.status) {
    case WavStatus::ok:
      return "";
    case WavStatus::read_error:
      return std::string("cannot be read: ") + std::strerror(errno);
    case WavStatus::not_wav:
      return "is no WAV file (no RIFF WAVE header)";
    case WavStatus::truncated:
      // data_left counts the declared bytes that were not read: with 1000 declared and 400 left,
      // the message says that the file holds 600. A data_size of 0 means that there are no such
      // figures to give.
      if (reader.data_size > 0) {
        return "is truncated: its data chunk declares " + std::to_string(reader.data_size) +
               " bytes, of which the file holds " +
               std::to_string(reader.data_size - reader.data_left) + "";
      }
      return "is truncated: it ends within a chunk";
    case WavStatus::sizes_disagree:
      return "has chunk sizes that disagree: a chunk runs past the end of the RIFF chunk";
    case WavStatus::no_format:
      return "has no format chunk before its data";
    case WavStatus::bad_format:
      return "has a format chunk whose sizes disagree";
    case WavStatus::no_channels:
      return "declares no channel";
    case WavStatus::no_rate:
      return "declares a sample rate of 0";
    case WavStatus::rate_too_low:
      return "has a sample rate of " + std::to_string(reader.rate) +
             " Hz; 8000 Hz at least is needed";
    case WavStatus::unsupported:
      return "has a sample format that cannot be read (" + std::to_string(reader.bits) + "-bit " +
             (reader.is_float ? "float" : "PCM or other") + ", " + std::to_string(reader.channels) +
             " channels)";
  }
  return "cannot be read";
}

// Decodes the recording at path into recording; status_clean, or the status of a
// failure with its message printed.
int decode_recording(const std::string& path, int channel, Recording& recording) {
  std::FILE* stream = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (stream == nullptr) {
    return fail_with(status_bad_input, path, false,
                     std::string("cannot be opened: ") + std::strerror(errno));
  }
  std::unique_ptr<WavReader> reader(new (std::nothrow) WavReader);
  if (reader == nullptr) return fail_with(status_bad_input, path, false, "no memory to read it");
  ByteSource source = {stream, read_stream};
  int status = status_clean;
  bool decoded = decode_wav(*reader, source, channel, recording);
  // Standard input was not opened here and stays open.
  if (stream != stdin) std::fclose(stream);
  // The file's own faults are told before a wrong channel, because the channel count means
  // something only once the format has been read. channel counts from 0 and the option from 1:
  // --channel=3 arrives as 2, and a stereo file answers that it has 2 channels and that
  // --channel=3 names none. The default of -1 never fails this test.
  if (reader->status != WavStatus::ok) {
    status = fail_with(status_bad_input, path, false, wav_problem(*reader));
  } else if (channel >= int(reader->channels)) {
    status = fail_with(status_usage, path, false,
                       "has " + std::to_string(reader->channels) + " channel" +
                           (reader->channels == 1 ? "" : "s") +
                           "; --channel=" + std::to_string(channel + 1) + " names none");
  } else if (!decoded) {
    status = fail_with(status_bad_input, path, false, "no memory to read it");
  }
  return status;
}

int read_verb(const CassetteCommand& command) {
  const ReadOptions& options = command.read;
  OutputFile output;
  // Opened before any recording is decoded, so an existing K7 file without --force is refused at
  // once and not after the long work. From here on, each failure has to drop the output before it
  // returns.
  int status = open_output(output, command.output, options.force);
  if (status != status_clean) return status;
  std::vector<Recording> recordings;
  for (const std::string& path : command.inputs) {
    Recording recording;
    status = decode_recording(path, options.channel, recording);
    if (status != status_clean) {
      drop_output(output);
      return status;
    }
    // One is added for each input and a failure returns, so recordings[r] always belongs to
    // command.inputs[r]; the messages below count on that.
    recordings.push_back(std::move(recording));
  }
  Recording tape = merge_recordings(recordings);
  bool found = false;
  // Entries that are lost whole do not count as found: a tape made up of nothing else writes no
  // file.
  for (const RecoveredEntry& entry : tape) found |= !entry.lost_whole;
  if (!found) {
    drop_output(output);
    for (size_t r = 0; r < recordings.size(); ++r) {
      fail_with(status_nothing, command.inputs[r], false,
                recordings[r].empty() ? "no tape signal found"
                                      : "a tape signal, but no entry could be read from it");
    }
    return status_nothing;
  }
  size_t kept = 0;
  for (size_t e = 0; e < tape.size(); ++e) {
    // Keeps the first 999 entries that are not lost whole, and leaves the lost ones in the tape
    // without counting them. The e-- makes the loop look again at the same index, where the next
    // entry has moved after the erase; e is at least 999 by then, so it cannot wrap below 0.
    if (!tape[e].lost_whole && ++kept > 999) tape.erase(tape.begin() + long(e--));
  }
  std::vector<uint8_t> bytes;
  for (const RecoveredEntry& entry : tape) append_stored_entry(entry, bytes);
  std::string map = error_map_text(tape);
  // The map file is finished before the K7 file is put in place, so a map that cannot be written
  // leaves no new K7 file. In the other order, the run would fail with the tape image already
  // there.
  if (!options.map_path.empty()) {
    OutputFile map_file;
    status = open_output(map_file, options.map_path, true);
    if (status != status_clean) {
      drop_output(output);
      return status;
    }
    if (!write_output(map_file, map.data(), map.size()) || !finish_output(map_file)) {
      int error = errno;
      drop_output(map_file);
      drop_output(output);
      return fail_with(status_bad_output, options.map_path, true,
                       std::string("cannot be written: ") + std::strerror(error));
    }
    drop_output(map_file);
  }
  if (!write_output(output, bytes.data(), bytes.size()) || !finish_output(output)) {
    int error = errno;
    drop_output(output);
    return fail_with(status_bad_output, command.output, true,
                     std::string("cannot be written: ") + std::strerror(error));
  }
  drop_output(output);
  if (!options.quiet) {
    // With the K7 bytes on standard output, a map printed there would be mixed into the tape
    // image.
    std::FILE* shown = output.to_standard_output ? stderr : stdout;
    std::fputs(map.c_str(), shown);
    // The K7 file is in place by now and stays; only the status tells that the map did not get
    // out.
    if (std::fflush(shown) != 0) return status_bad_output;
  }
  // --quiet silences the map but not this status, so a script can still tell a doubtful tape from
  // a clean one.
  return has_doubtful_bytes(tape) ? status_doubtful : status_clean;
}

// The parser's message comes without program name and line end, which are added here.
int usage_error(const std::string& message) {
  std::fprintf(stderr, "bandix-cassette: %s\nTry 'bandix-cassette --help'.\n", message.c_str());
  return status_usage;
}

}  // namespace

int cassette_main(int argc, char** argv) {
  // Comes before anything that prints or opens a file, the usage error included.
  if (!prepare_standard_streams()) return status_bad_output;
  CassetteCommand command;
  std::string message;
  if (!parse_cassette_command(argc, argv, command, message)) return usage_error(message);
  switch (command.verb) {
    case CassetteVerb::help:
      std::fputs(usage_text, stdout);
      std::fputs(help_text, stdout);
      // fputs may only fill the buffer; the flush is what shows whether the text got out.
      return std::fflush(stdout) == 0 ? status_clean : status_bad_output;
    case CassetteVerb::version:
      // The literals are joined by the compiler, so BANDIX_VERSION has to be a string literal
      // itself.
      std::fputs("bandix-cassette " BANDIX_VERSION "\n", stdout);
      return std::fflush(stdout) == 0 ? status_clean : status_bad_output;
    case CassetteVerb::write:
      return write_verb(command);
    case CassetteVerb::read:
      return read_verb(command);
    default:
      return status_usage;
  }
}
