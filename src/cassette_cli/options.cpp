/*
 * Turns the command line into a CassetteCommand, or into a message that says why it cannot. A
 * table gives each option its names, its verb and whether it takes a value. parse_cassette_command
 * goes through the words once, looks options up in that table, and has take_value or take_flag
 * store them as they come. Because each option is checked against the verb read so far, the verb
 * must stand before the options that belong to it. Operands are gathered on the way and divided
 * into inputs and output only at the end.
 */
#include "cassette_cli/options.h"

#include <charconv>
#include <cstring>

namespace {

enum class OptionId {
  entries,
  slow,
  rate,
  level,
  invert,
  lead_in,
  stop_bits,
  name_gap,
  pause,
  tail,
  map,
  channel,
  force,
  quiet,
  help,
  version,
};

// One option. takes_value sends it to take_value or to take_flag, so a new row also needs a case
// in the matching one; without it the default there accepts the option and stores nothing.
struct OptionRow {
  const char* long_name;
  char short_name;  // 0 for none
  bool takes_value;
  CassetteVerb verb;  // none: either verb
  OptionId id;
};

constexpr OptionRow option_rows[] = {
    {"entries", 'e', true, CassetteVerb::write, OptionId::entries},
    {"slow", 's', false, CassetteVerb::write, OptionId::slow},
    {"rate", 'r', true, CassetteVerb::write, OptionId::rate},
    {"level", 'l', true, CassetteVerb::write, OptionId::level},
    {"invert", 'i', false, CassetteVerb::write, OptionId::invert},
    {"lead-in", 0, true, CassetteVerb::write, OptionId::lead_in},
    {"stop-bits", 0, true, CassetteVerb::write, OptionId::stop_bits},
    {"name-gap", 0, true, CassetteVerb::write, OptionId::name_gap},
    {"pause", 0, true, CassetteVerb::write, OptionId::pause},
    {"tail", 0, true, CassetteVerb::write, OptionId::tail},
    {"map", 'm', true, CassetteVerb::read, OptionId::map},
    {"channel", 'c', true, CassetteVerb::read, OptionId::channel},
    {"force", 'f', false, CassetteVerb::read, OptionId::force},
    {"quiet", 'q', false, CassetteVerb::read, OptionId::quiet},
    {"help", 'h', false, CassetteVerb::none, OptionId::help},
    {"version", 'V', false, CassetteVerb::none, OptionId::version},
};

// Meant for write and read only: any verb but write comes out as "read".
const char* verb_name(CassetteVerb verb) {
  return verb == CassetteVerb::write ? "write" : "read";
}

// Reads text as a decimal number from low to high. The whole text must be digits: "12x", " 12",
// "+12" and "-1" are refused, and so is a number too large for 64 bits. value may be changed even
// on false, so it counts only on true.
bool whole_number(const std::string& text, uint64_t low, uint64_t high, uint64_t& value) {
  const char* end = text.data() + text.size();
  auto [rest, error] = std::from_chars(text.data(), end, value);
  return !text.empty() && error == std::errc() && rest == end && value >= low && value <= high;
}

bool decimal_number(const std::string& text, double& value) {
  const char* end = text.data() + text.size();
  // The fixed format takes no exponent, so "1e3" stops at the e and is refused. "nan" does parse
  // and is caught by the comparison with itself; "inf" passes here and falls to the upper bounds
  // in take_value.
  auto [rest, error] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
  return !text.empty() && error == std::errc() && rest == end && value == value;
}

// Takes the value of one option; false with message set when it is not one.
bool take_value(const OptionRow& row, const std::string& value, CassetteCommand& command,
                std::string& message) {
  WriteOptions& write = command.write;
  uint64_t number = 0;
  double decimal = 0;
  // Always gives false, so a case can set the message and leave in one statement, as in "--rate:
  // '5' is not a rate of 8000 to 192000".
  auto refuse = [&](const char* wanted) {
    message = "--" + std::string(row.long_name) + ": '" + value + "' is not " + wanted;
    return false;
  };
  switch (row.id) {
    case OptionId::entries:
      if (!parse_entry_list(value, write.entries)) return refuse("an index list such as 1:3-5");
      return true;
    case OptionId::rate:
      if (!whole_number(value, 8000, 192000, number)) return refuse("a rate of 8000 to 192000");
      write.rate = uint32_t(number);
      return true;
    case OptionId::level:
      if (!decimal_number(value, decimal) || decimal <= 0 || decimal > 1) {
        return refuse("a level above 0 and at most 1");
      }
      write.level = decimal;
      return true;
    case OptionId::lead_in:
      if (!whole_number(value, 4, 65535, number)) return refuse("a count of 4 to 65535");
      write.lead_in = uint32_t(number);
      return true;
    case OptionId::stop_bits:
      if (!whole_number(value, 3, 16, number)) return refuse("a count of 3 to 16");
      write.stop_bits = uint32_t(number);
      return true;
    case OptionId::name_gap:
      if (!whole_number(value, 0, 65535, number)) return refuse("a count of 0 to 65535");
      write.name_gap = uint32_t(number);
      return true;
    case OptionId::pause:
      if (!decimal_number(value, decimal) || decimal < 0 || decimal > 3600) {
        return refuse("a number of seconds from 0 to 3600");
      }
      write.pause = decimal;
      return true;
    case OptionId::tail:
      if (!decimal_number(value, decimal) || decimal < 1 || decimal > 3600) {
        return refuse("a number of seconds from 1 to 3600");
      }
      write.tail = decimal;
      return true;
    case OptionId::map:
      if (value.empty()) return refuse("a file name");
      command.read.map_path = value;
      return true;
    case OptionId::channel:
      if (!whole_number(value, 1, 65535, number)) return refuse("a channel number from 1");
      // Channels count from 1 on the command line and from 0 in the command. Whether the recording
      // has that channel cannot be known here.
      command.read.channel = int(number) - 1;
      return true;
    default:
      return true;
  }
}

void take_flag(const OptionRow& row, CassetteCommand& command) {
  switch (row.id) {
    case OptionId::slow:
      command.write.slow = true;
      break;
    case OptionId::invert:
      command.write.invert = true;
      break;
    case OptionId::force:
      command.read.force = true;
      break;
    case OptionId::quiet:
      command.read.quiet = true;
      break;
    default:
      break;
  }
}

// Names must match in full; a shortened one such as --ent is unknown. The pointer goes into the
// static table and stays valid.
const OptionRow* find_long(const std::string& name) {
  for (const OptionRow& row : option_rows) {
    if (name == row.long_name) return &row;
  }
  return nullptr;
}

const OptionRow* find_short(char name) {
  for (const OptionRow& row : option_rows) {
    if (row.short_name != 0 && row.short_name == name) return &row;
  }
  return nullptr;
}

}  // namespace

// Reads items joined by colons, each a number or a range from 1 to 999: "1:3-5" gives 1, 3, 4, 5.
// Order and repeats are kept, so "2:2:1" gives 2, 2, 1. On false, entries may already hold the
// items before the bad one.
bool parse_entry_list(const std::string& text, std::vector<uint16_t>& entries) {
  entries.clear();
  size_t at = 0;
  // With <= a colon at the end leaves one more, empty item, which whole_number refuses; an empty
  // text is refused the same way. After the last item at is one past the size, and the loop ends.
  while (at <= text.size()) {
    size_t end = text.find(':', at);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(at, end - at);
    size_t dash = item.find('-');
    uint64_t first = 0;
    uint64_t last = 0;
    if (dash == std::string::npos) {
      if (!whole_number(item, 1, 999, first)) return false;
      last = first;
    } else if (!whole_number(item.substr(0, dash), 1, 999, first) ||
               !whole_number(item.substr(dash + 1), first, 999, last)) {
      return false;
    }
    for (uint64_t n = first; n <= last; ++n) entries.push_back(uint16_t(n));
    at = end + 1;
  }
  return !entries.empty();
}

bool parse_cassette_command(int argc, const char* const* argv, CassetteCommand& command,
                            std::string& message) {
  // Clears what the caller's command held, so nothing carries over from an earlier parse.
  command = CassetteCommand{};
  CassetteVerb verb = CassetteVerb::none;
  std::vector<std::string> operands;
  bool options_end = false;
  bool asked_help = false;
  bool asked_version = false;
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    // A lone "-" is an operand, as it names standard input, and so is an empty word. Whatever
    // passes this test starts with "-" and has at least one more character, which the look at
    // word[1] below relies on.
    if (options_end || word == "-" || word.empty() || word[0] != '-') {
      // The first operand must be the verb, even after "--". Later words are plain operands, so a
      // file may itself be named write.
      if (verb == CassetteVerb::none && operands.empty()) {
        if (word == "write") {
          verb = CassetteVerb::write;
          continue;
        }
        if (word == "read") {
          verb = CassetteVerb::read;
          continue;
        }
        message = "'" + word + "' is no verb: write or read";
        return false;
      }
      operands.push_back(word);
      continue;
    }
    if (word == "--") {
      options_end = true;
      continue;
    }
    // One option word: --name, --name=value, -x, -xVALUE, or several flags as -xyz.
    std::vector<std::pair<const OptionRow*, std::string>> taken;
    if (word[1] == '-') {
      size_t equals = word.find('=');
      std::string name =
          word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
      const OptionRow* row = find_long(name);
      if (row == nullptr) {
        message = "unknown option '" + word + "'";
        return false;
      }
      if (!row->takes_value && equals != std::string::npos) {
        message = "option '--" + name + "' takes no value";
        return false;
      }
      std::string value;
      if (row->takes_value) {
        if (equals != std::string::npos) {
          value = word.substr(equals + 1);
        } else if (i + 1 < argc) {
          // The next word is taken as the value whatever it looks like: "--map -q" names a file
          // "-q". Advancing i keeps it from being parsed again.
          value = argv[++i];
        } else {
          message = "option '--" + name + "' needs a value";
          return false;
        }
      }
      taken.emplace_back(row, value);
    } else {
      for (size_t k = 1; k < word.size(); ++k) {
        const OptionRow* row = find_short(word[k]);
        if (row == nullptr) {
          message = "unknown option '-" + std::string(1, word[k]) + "'";
          return false;
        }
        if (!row->takes_value) {
          taken.emplace_back(row, std::string());
          continue;
        }
        // What follows the letter is its value: "-r44100" gives 44100, and "-sr 44100" sets slow
        // and then takes the next word. An equals sign is not special here, so "-r=8000" has the
        // value "=8000", which is no rate.
        std::string value = word.substr(k + 1);
        if (value.empty()) {
          if (i + 1 >= argc) {
            message = "option '-" + std::string(1, word[k]) + "' needs a value";
            return false;
          }
          value = argv[++i];
        }
        taken.emplace_back(row, value);
        // The rest of the word was the value, so its letters must not be looked up as options.
        break;
      }
    }
    for (auto& [row, value] : taken) {
      // Help and version are only noted here and skip the check of the verb, so they may stand
      // before it.
      if (row->id == OptionId::help) {
        asked_help = true;
        continue;
      }
      if (row->id == OptionId::version) {
        asked_version = true;
        continue;
      }
      // Before the verb has been read it is still none, so "--slow write" is refused as well as
      // "read --slow".
      if (row->verb != CassetteVerb::none && row->verb != verb) {
        message = "option '--" + std::string(row->long_name) + "' belongs to the verb " +
                  verb_name(row->verb);
        return false;
      }
      if (row->takes_value) {
        if (!take_value(*row, value, command, message)) return false;
      } else {
        take_flag(*row, command);
      }
    }
  }
  command.verb = verb;
  // Help and version are answered whatever else the command line holds.
  if (asked_help) {
    // Keeps the verb given, if any, so that help can be about it. This comes before the checks of
    // verb and operands, so --help alone succeeds, and it wins over --version.
    command.help_of = verb;
    command.verb = CassetteVerb::help;
    return true;
  }
  if (asked_version) {
    command.verb = CassetteVerb::version;
    return true;
  }
  if (verb == CassetteVerb::none) {
    message = "no verb: write or read";
    return false;
  }
  // write needs exactly two operands; read needs at least two, with no upper limit.
  if (operands.size() < 2 || (verb == CassetteVerb::write && operands.size() > 2)) {
    message = verb == CassetteVerb::write ? "write takes one K7 file and one WAV file"
                                          : "read takes one or more WAV files and one K7 file";
    return false;
  }
  // The last operand is the output and the rest are inputs, in the order given.
  command.output = operands.back();
  operands.pop_back();
  command.inputs = operands;
  int from_standard_input = 0;
  // Adds 1 for each input that is "-". The output has been taken off already, so a "-" there is
  // not counted.
  for (const std::string& input : command.inputs) from_standard_input += input == "-";
  if (from_standard_input > 1) {
    message = "standard input can be read only once";
    return false;
  }
  return true;
}
