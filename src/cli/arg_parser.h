#pragma once
// A small command-line parser with the features the two commands need:
// subcommands (one hidden, taking every remaining argument), long options
// with one value ("--x v" or "--x=v"), flags, options whose value may be left
// out, repeatable list options, hidden options, environment fallbacks,
// typed conversions, requires/conflicts relations and, beside each value,
// where it came from. It writes nothing itself: help, version and usage
// errors come back as text with the exit status they end with.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/result.h"

namespace vostrel::cli {

enum class Origin { kDefault, kEnvironment, kCommandLine };

// A converted value. Options whose value may be left out hold monostate when
// given without one.
using Value = std::variant<std::monostate, std::string, uint64_t, bool, std::vector<uint64_t>>;

// Converts one raw value. The error text is the reason alone ("invalid digit
// found in string"); it may be empty when the possible values say enough.
using Converter = std::function<Result<Value>(std::string_view raw)>;

enum class Arity {
  kFlag,           // no value; true when given, false by default
  kOne,            // exactly one value per occurrence
  kOptionalValue,  // one value or none ("--log" alone, or before another option)
};

struct PossibleValue {
  std::string name;
  std::string help;  // shown in the long help when not empty
};

struct OptionDef {
  std::string id;          // identifier in the parse result, e.g. "output_db_url"
  std::string long_name;   // without the dashes, e.g. "output-db"
  std::string value_name;  // e.g. "OUTPUT_DB_URL"; unused for flags
  Arity arity = Arity::kOne;
  Converter convert;
  std::vector<PossibleValue> possible_values;
  std::optional<std::string> default_text;  // converted like a typed value
  std::optional<std::string> env_name;      // named in the help, its value never shown
  std::optional<std::string> env_value;     // read when the definition was built
  bool hidden = false;
  bool secret = false;      // its value is never quoted in messages
  bool accumulate = false;  // may repeat; list values are appended
  bool required = false;
  std::string help;
  std::string long_help;  // empty: the help text serves both
  std::vector<std::string> required_ids;   // ids that must be given with it
  std::vector<std::string> conflicts;  // ids that must not be given with it
};

struct CommandDef {
  std::string name;
  std::string about;
  std::string long_about;
  bool hidden = false;
  std::vector<OptionDef> options;
  // Takes every argument after the command name, also ones that look like
  // options; the command then has no help flag of its own.
  bool takes_all_arguments = false;
  std::string trailing_value_name;
};

struct ProgramDef {
  std::string name;
  std::string version;
  std::string long_version;
  std::string about;
  std::string long_about;
  std::vector<CommandDef> commands;
  // Applied to every argument that a message quotes (for example to mask
  // passwords in URLs typed in the wrong place).
  std::function<std::string(std::string_view)> redact;
};

struct OptionMatch {
  Origin origin = Origin::kDefault;
  Value value;
};

class ArgMatches {
 public:
  const std::string& command() const { return command_; }
  // None when the option has no value at all (not given, no default).
  const OptionMatch* find(std::string_view id) const;
  std::optional<Origin> origin(std::string_view id) const;
  bool from_command_line(std::string_view id) const { return origin(id) == Origin::kCommandLine; }
  // Every argument after a command that takes them all.
  const std::vector<std::string>& trailing() const { return trailing_; }

  // Typed views; none when absent or of another kind.
  std::optional<std::string> text(std::string_view id) const;
  std::optional<uint64_t> number(std::string_view id) const;
  std::optional<bool> boolean(std::string_view id) const;
  std::optional<std::vector<uint64_t>> numbers(std::string_view id) const;

 private:
  friend class Parser;
  std::string command_;
  std::map<std::string, OptionMatch, std::less<>> options_;
  std::vector<std::string> trailing_;
};

// The end of a run that the parser decides: help, version or a usage error.
struct ParseExit {
  std::string text;
  bool to_stdout = false;
  int status = 2;
};

using ParseOutcome = std::variant<ArgMatches, ParseExit>;

// Parses `args` (without the program name). No arguments at all: the short
// help on standard error with status 2. Help and version: standard output,
// status 0. Usage errors: standard error, status 2.
ParseOutcome parse_arguments(const ProgramDef& program, const std::vector<std::string>& args);

std::string render_program_help(const ProgramDef& program, bool long_form);
std::string render_command_help(const ProgramDef& program, const CommandDef& command, bool long_form);

}  // namespace vostrel::cli
