/*
 * Turns raw arguments into an ArgMatches, or into a ParseExit carrying the text, stream and status
 * to finish with. Parser picks the command from the first argument, then parse_command stores the
 * command-line values, fills the gaps from the environment and the defaults, and lets
 * check_relations judge conflicts and missing options last. Every stored value keeps its origin,
 * because the relation checks treat a default differently from something the user gave. The help
 * renderers work from the same definitions as the parser, and usage errors reuse their usage line.
 */
#include "cli/arg_parser.h"

#include <algorithm>
#include <set>

#include "util/gcc_diagnostics.h"
#include "util/utf8.h"

namespace vostrel::cli {

// Null means that no source supplied the option: not the command line, the environment or a
// default.
const OptionMatch* ArgMatches::find(std::string_view id) const {
  const auto it = options_.find(id);
  return it == options_.end() ? nullptr : &it->second;
}

std::optional<Origin> ArgMatches::origin(std::string_view id) const {
  const OptionMatch* m = find(id);
  return m ? std::optional<Origin>(m->origin) : std::nullopt;
}

// This and the typed getters below return nullopt both for an absent option and for one holding
// another type, so asking with the wrong getter looks the same as "not given". An option given
// without its optional value also reads as absent here; find or origin tells the two apart.
std::optional<std::string> ArgMatches::text(std::string_view id) const {
  const OptionMatch* m = find(id);
  if (m == nullptr || !std::holds_alternative<std::string>(m->value)) return std::nullopt;
  return std::get<std::string>(m->value);
}

std::optional<uint64_t> ArgMatches::number(std::string_view id) const {
  const OptionMatch* m = find(id);
  if (m == nullptr || !std::holds_alternative<uint64_t>(m->value)) return std::nullopt;
  return std::get<uint64_t>(m->value);
}

std::optional<bool> ArgMatches::boolean(std::string_view id) const {
  const OptionMatch* m = find(id);
  if (m == nullptr || !std::holds_alternative<bool>(m->value)) return std::nullopt;
  return std::get<bool>(m->value);
}

std::optional<std::vector<uint64_t>> ArgMatches::numbers(std::string_view id) const {
  const OptionMatch* m = find(id);
  if (m == nullptr || !std::holds_alternative<std::vector<uint64_t>>(m->value)) return std::nullopt;
  return std::get<std::vector<uint64_t>>(m->value);
}

namespace {

constexpr std::string_view kHelpCommandAbout = "Print this message or the help of the given subcommand(s)";

// "--output <OUTPUT>", "--log [<FILE>]", "--no-cache".
std::string option_usage(const OptionDef& o) {
  std::string out = "--" + o.long_name;
  switch (o.arity) {
    case Arity::kFlag: break;
    case Arity::kOne: out += " <" + o.value_name + ">"; break;
    case Arity::kOptionalValue: out += " [<" + o.value_name + ">]"; break;
  }
  return out;
}

// A null command gives the program's own line. Required options are spelled out one by one, even
// hidden ones, while the visible optional ones collapse into a single [OPTIONS].
std::string usage_line(const ProgramDef& p, const CommandDef* c) {
  std::string out = "Usage: " + p.name;
  if (c == nullptr) return out + " <COMMAND>";
  out += " " + c->name;
  if (c->takes_all_arguments) return out + " [" + c->trailing_value_name + "]...";
  const bool has_optional = std::any_of(c->options.begin(), c->options.end(),
                                        [](const OptionDef& o) { return !o.hidden && !o.required; });
  if (has_optional) out += " [OPTIONS]";
  for (const OptionDef& o : c->options) {
    VOSTREL_GCC12_FALSE_WARNING_BEGIN("-Wrestrict")
    if (o.required) out += " " + option_usage(o);
    VOSTREL_GCC12_FALSE_WARNING_END
  }
  return out;
}

std::string join_names(const std::vector<PossibleValue>& values) {
  std::string out;
  for (const PossibleValue& v : values) {
    if (!out.empty()) out += ", ";
    out += v.name;
  }
  return out;
}

// Blank lines get no indent, which avoids trailing spaces. Each line is ended with a break, so a
// text that already ends in one gains an empty line; append_long_option strips the last break of
// its notes for that reason.
void append_indented(std::string& out, std::string_view text, std::string_view indent) {
  size_t start = 0;
  while (start <= text.size()) {
    // find returns npos on the last line; min turns that into the end of the text.
    const size_t nl = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, nl - start);
    if (!line.empty()) {
      out += indent;
      out += line;
    }
    out += '\n';
    start = nl + 1;
  }
}

// One "  text  help" row per entry, the help column aligned.
void append_rows(std::string& out, const std::vector<std::pair<std::string, std::string>>& rows) {
  // Width counts bytes, not screen columns. With a longest left part of 10, one of 6 gets 4 + 2 =
  // 6 spaces before its help.
  size_t width = 0;
  for (const auto& [left, right] : rows) width = std::max(width, left.size());
  for (const auto& [left, right] : rows) {
    out += left;
    if (!right.empty()) {
      out += std::string(width - left.size() + 2, ' ');
      out += right;
    }
    out += '\n';
  }
}

std::string short_help_of(const OptionDef& o) {
  std::string out = o.help;
  // A flag's default is left out because a flag takes no value to show.
  if (o.default_text && o.arity != Arity::kFlag) out += " [default: " + *o.default_text + "]";
  if (o.env_name) out += " [env: " + *o.env_name + "]";
  if (!o.possible_values.empty()) out += " [possible values: " + join_names(o.possible_values) + "]";
  return out;
}

void append_long_option(std::string& out, const OptionDef& o) {
  out += "      " + option_usage(o) + "\n";
  append_indented(out, o.long_help.empty() ? o.help : o.long_help, "          ");
  std::string notes;
  if (o.env_name) notes += "[env: " + *o.env_name + "]\n";
  if (o.default_text && o.arity != Arity::kFlag) notes += "[default: " + *o.default_text + "]\n";
  // One value with help of its own is enough to switch from the single bracketed line to a list
  // with a row per value.
  const bool describe_values = std::any_of(o.possible_values.begin(), o.possible_values.end(),
                                           [](const PossibleValue& v) { return !v.help.empty(); });
  if (!o.possible_values.empty()) {
    if (describe_values) {
      size_t width = 0;
      for (const PossibleValue& v : o.possible_values) width = std::max(width, v.name.size());
      if (!notes.empty()) notes += "\n";
      notes += "Possible values:\n";
      for (const PossibleValue& v : o.possible_values) {
        // For names of 4 and 1 bytes the padding after the colon is 1 and 4 spaces, so the help
        // texts line up.
        notes += "- " + v.name + ":" + std::string(width - v.name.size() + 1, ' ') + v.help + "\n";
      }
    } else {
      notes += "[possible values: " + join_names(o.possible_values) + "]\n";
    }
  }
  if (!notes.empty()) {
    out += '\n';
    // Without its final break the text does not produce a second blank line here.
    append_indented(out, std::string_view(notes).substr(0, notes.size() - 1), "          ");
  }
  out += '\n';
}

}  // namespace

std::string render_program_help(const ProgramDef& p, bool long_form) {
  std::string out = (long_form && !p.long_about.empty() ? p.long_about : p.about) + "\n\n";
  out += usage_line(p, nullptr) + "\n\nCommands:\n";
  std::vector<std::pair<std::string, std::string>> rows;
  for (const CommandDef& c : p.commands) {
    if (!c.hidden) rows.emplace_back("  " + c.name, c.about);
  }
  // Added by hand because run() handles `help` itself and it has no CommandDef.
  rows.emplace_back("  help", std::string(kHelpCommandAbout));
  append_rows(out, rows);
  out += "\nOptions:\n";
  if (long_form) {
    out += "  -h, --help\n          Print help (see a summary with '-h')\n\n";
    out += "  -V, --version\n          Print version\n";
  } else {
    append_rows(out, {{"  -h, --help", "Print help (see more with '--help')"}, {"  -V, --version", "Print version"}});
  }
  return out;
}

std::string render_command_help(const ProgramDef& p, const CommandDef& c, bool long_form) {
  std::string out;
  const std::string& about = long_form && !c.long_about.empty() ? c.long_about : c.about;
  if (!about.empty()) out += about + "\n\n";
  out += usage_line(p, &c) + "\n";
  // Such a command has no options of its own to list: parse_command passes everything after its
  // name through unread.
  if (c.takes_all_arguments) return out;
  out += "\nOptions:\n";
  if (long_form) {
    for (const OptionDef& o : c.options) {
      if (!o.hidden) append_long_option(out, o);
    }
    out += "  -h, --help\n          Print help (see a summary with '-h')\n";
    return out;
  }
  std::vector<std::pair<std::string, std::string>> rows;
  for (const OptionDef& o : c.options) {
    if (!o.hidden) rows.emplace_back("      " + option_usage(o), short_help_of(o));
  }
  rows.emplace_back("  -h, --help", "Print help (see more with '--help')");
  append_rows(out, rows);
  return out;
}

// Serves one parse. It keeps references to the program and the arguments, so both must outlive it,
// and a successful run moves matches_ out, so run() must not be called twice.
class Parser {
 public:
  Parser(const ProgramDef& program, const std::vector<std::string>& args) : p_(program), args_(args) {}

  // Only the first argument is looked at here, and program-wide options count in that position
  // alone; whatever follows `-h` or `--version` is ignored. No arguments at all print the short
  // help on standard error with status 2, as a usage error would.
  ParseOutcome run() {
    if (args_.empty()) return ParseExit{render_program_help(p_, false), false, 2};
    const std::string& first = args_[0];
    if (first == "-h") return ParseExit{render_program_help(p_, false), true, 0};
    if (first == "--help") return ParseExit{render_program_help(p_, true), true, 0};
    if (first == "-V") return ParseExit{p_.name + " " + p_.version + "\n", true, 0};
    if (first == "--version") return ParseExit{p_.name + " " + p_.long_version + "\n", true, 0};
    if (first == "help") return help_command();
    // A lone "-" is too short for this test and is reported as an unrecognized subcommand instead.
    if (first.size() > 1 && first[0] == '-') return usage_error(nullptr, "unexpected argument '" + shown(first) + "' found");
    const CommandDef* command = find_command(first);
    if (command == nullptr) return usage_error(nullptr, "unrecognized subcommand '" + shown(first) + "'");
    return parse_command(*command);
  }

 private:
  // Hidden commands are found too; hiding affects only the help listing.
  const CommandDef* find_command(std::string_view name) const {
    for (const CommandDef& c : p_.commands) {
      if (c.name == name) return &c;
    }
    return nullptr;
  }

  // Prepares user text for a message. Arguments may hold arbitrary bytes, so they are repaired to
  // valid UTF-8 before the optional redact function sees them.
  std::string shown(std::string_view raw) const {
    std::string text = utf8::repair(raw);
    return p_.redact ? p_.redact(text) : text;
  }

  ParseExit usage_error(const CommandDef* c, const std::string& message) const {
    return ParseExit{"error: " + message + "\n\n" + usage_line(p_, c) + "\n\nFor more information, try '--help'.\n",
                     false, 2};
  }

  // args_[0] is "help" itself, so at most one command name may follow it.
  ParseOutcome help_command() const {
    if (args_.size() == 1) return ParseExit{render_program_help(p_, true), true, 0};
    const CommandDef* c = find_command(args_[1]);
    if (c == nullptr) return usage_error(nullptr, "unrecognized subcommand '" + shown(args_[1]) + "'");
    if (args_.size() > 2) return usage_error(nullptr, "unexpected argument '" + shown(args_[2]) + "' found");
    return ParseExit{render_command_help(p_, *c, true), true, 0};
  }

  // Matches the whole name; abbreviated option names are not accepted.
  static const OptionDef* find_option(const CommandDef& c, std::string_view long_name) {
    for (const OptionDef& o : c.options) {
      if (o.long_name == long_name) return &o;
    }
    return nullptr;
  }
  // Conflicts and requirements refer to options by id, which need not equal the long name.
  static const OptionDef* find_by_id(const CommandDef& c, std::string_view id) {
    for (const OptionDef& o : c.options) {
      if (o.id == id) return &o;
    }
    return nullptr;
  }

  // Decides whether the next argument can serve as a value. "-" alone can, but "-5" cannot and has
  // to be written as `--name=-5`.
  static bool looks_like_option(std::string_view a) { return a.size() > 1 && a[0] == '-'; }

  // Returns nothing on success, when the value has been stored, and the finished usage error
  // otherwise. Values from the command line, the environment and the defaults all pass through
  // here, so a bad environment value fails like a typed one and the message names the variable.
  std::optional<ParseExit> convert_into(const CommandDef& c, const OptionDef& o, std::string_view raw, Origin origin) {
    auto converted = o.convert(raw);
    if (!converted.ok()) {
      std::string message = "invalid value ";
      // The raw text is quoted only for options not marked secret.
      if (!o.secret) message += "'" + shown(raw) + "' ";
      message += "for '" + option_usage(o) + "'";
      if (origin == Origin::kEnvironment && o.env_name) message += " (from " + *o.env_name + ")";
      if (!converted.error().message().empty()) message += ": " + converted.error().message();
      if (!o.possible_values.empty()) message += "\n  [possible values: " + join_names(o.possible_values) + "]";
      return usage_error(&c, message);
    }
    store(o, std::move(converted).value(), origin);
    return std::nullopt;
  }

  // Repeated number lists of an accumulating option are joined: [1, 2] followed by [5] gives [1,
  // 2, 5]. In every other case the newer value replaces the older, and the origin is that of the
  // latest store.
  void store(const OptionDef& o, Value value, Origin origin) {
    auto [it, inserted] = matches_.options_.try_emplace(o.id, OptionMatch{origin, {}});
    OptionMatch& m = it->second;
    if (!inserted && o.accumulate && std::holds_alternative<std::vector<uint64_t>>(m.value) &&
        std::holds_alternative<std::vector<uint64_t>>(value)) {
      auto& into = std::get<std::vector<uint64_t>>(m.value);
      const auto& more = std::get<std::vector<uint64_t>>(value);
      into.insert(into.end(), more.begin(), more.end());
    } else {
      m.value = std::move(value);
    }
    m.origin = origin;
  }

  ParseOutcome parse_command(const CommandDef& c) {
    matches_.command_ = c.name;
    if (c.takes_all_arguments) {
      // Copied as they stand, so even `-h` after such a command reaches it as an argument.
      matches_.trailing_.assign(args_.begin() + 1, args_.end());
      return std::move(matches_);
    }
    for (size_t i = 1; i < args_.size(); ++i) {
      const std::string& a = args_[i];
      // Arguments are handled in order, so help wins only if nothing before it was in error.
      if (a == "-h") return ParseExit{render_command_help(p_, c, false), true, 0};
      if (a == "--help") return ParseExit{render_command_help(p_, c, true), true, 0};
      if (a == "--") {
        // No command here takes positional arguments, so `--` is accepted only as the last
        // argument.
        if (i + 1 < args_.size()) return usage_error(&c, "unexpected argument '" + shown(args_[i + 1]) + "' found");
        break;
      }
      if (!a.starts_with("--")) return usage_error(&c, "unexpected argument '" + shown(a) + "' found");
      const size_t eq = a.find('=');
      // Split at the first '=' only: `--output=a=b` has it at index 8, giving the name "output"
      // from 6 characters and the value "a=b".
      const std::string_view name = std::string_view(a).substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      const OptionDef* o = find_option(c, name);
      if (o == nullptr) {
        // Cut at '=' so that the value of an unknown option is not repeated in the message.
        return usage_error(&c, "unexpected argument '" + shown(eq == std::string::npos ? a : a.substr(0, eq)) + "' found");
      }
      // Checked before the value is read, so a second use is refused even when it repeats the same
      // value.
      if (given_.count(o->id) != 0 && !o->accumulate) {
        return usage_error(&c, "the argument '" + option_usage(*o) + "' cannot be used multiple times");
      }
      given_.insert(o->id);
      std::optional<std::string_view> value;
      // `--name=` supplies an empty value, which is not the same as supplying none.
      if (eq != std::string::npos) value = std::string_view(a).substr(eq + 1);
      switch (o->arity) {
        case Arity::kFlag:
          if (value) {
            return usage_error(&c, "unexpected value '" + shown(*value) + "' for '" + option_usage(*o) +
                                       "' found; no more were expected");
          }
          store(*o, true, Origin::kCommandLine);
          break;
        case Arity::kOne:
          if (!value) {
            if (i + 1 >= args_.size() || looks_like_option(args_[i + 1])) {
              return usage_error(&c, "a value is required for '" + option_usage(*o) + "' but none was supplied");
            }
            // Advancing i consumes the value, so the loop does not read it again as an option.
            value = args_[++i];
          }
          if (auto exit = convert_into(c, *o, *value, Origin::kCommandLine)) return *exit;
          break;
        case Arity::kOptionalValue:
          // An option-like argument is left for the next round, so the option then counts as given
          // without a value.
          if (!value && i + 1 < args_.size() && !looks_like_option(args_[i + 1])) value = args_[++i];
          if (!value) {
            // monostate records that the option was present but bare.
            store(*o, std::monostate{}, Origin::kCommandLine);
          } else if (auto exit = convert_into(c, *o, *value, Origin::kCommandLine)) {
            return *exit;
          }
          break;
      }
    }
    for (const OptionDef& o : c.options) {
      // Runs after the whole command line, so typed values win over the environment, and the
      // environment over defaults. An option with none of these stays absent, which is what the
      // required check looks for.
      if (matches_.find(o.id) != nullptr) continue;
      if (o.env_value) {
        if (auto exit = convert_into(c, o, *o.env_value, Origin::kEnvironment)) return *exit;
      } else if (o.arity == Arity::kFlag) {
        store(o, false, Origin::kDefault);
      } else if (o.default_text) {
        if (auto exit = convert_into(c, o, *o.default_text, Origin::kDefault)) return *exit;
      }
    }
    return check_relations(c);
  }

  // Given explicitly: on the command line or through the environment, never by default.
  bool given(std::string_view id) const {
    const auto origin = matches_.origin(id);
    return origin == Origin::kCommandLine || origin == Origin::kEnvironment;
  }

  // Judges the options against each other once all values are in, conflicts before missing ones,
  // so a command line with both problems reports the conflict.
  ParseOutcome check_relations(const CommandDef& c) {
    for (const OptionDef& o : c.options) {
      // Only a typed option can start a conflict, but its counterpart may come from the
      // environment. Two options both set through the environment are therefore let through.
      if (!matches_.from_command_line(o.id)) continue;
      for (const std::string& other : o.conflicts) {
        const OptionDef* d = find_by_id(c, other);
        // An id that this command does not define is skipped.
        if (d != nullptr && given(other)) {
          return usage_error(&c, "the argument '" + option_usage(o) + "' cannot be used with '" + option_usage(*d) + "'");
        }
      }
    }
    std::vector<const OptionDef*> missing;
    // Keeps each option once, since it can be both required itself and named by several others.
    auto add_missing = [&](const OptionDef* d) {
      if (std::find(missing.begin(), missing.end(), d) == missing.end()) missing.push_back(d);
    };
    for (const OptionDef& o : c.options) {
      // A default satisfies this test, whereas required_ids below accept only a value given
      // explicitly.
      if (o.required && matches_.find(o.id) == nullptr) add_missing(&o);
    }
    for (const OptionDef& o : c.options) {
      if (!matches_.from_command_line(o.id)) continue;
      for (const std::string& other : o.required_ids) {
        const OptionDef* d = find_by_id(c, other);
        if (d != nullptr && !given(other)) add_missing(d);
      }
    }
    if (!missing.empty()) {
      std::string message = "the following required arguments were not provided:";
      for (const OptionDef* d : missing) message += "\n  " + option_usage(*d);
      return usage_error(&c, message);
    }
    // The explicit move is needed because matches_ is a member, which a plain return would copy.
    return std::move(matches_);
  }

  const ProgramDef& p_;
  const std::vector<std::string>& args_;
  ArgMatches matches_;
  std::set<std::string, std::less<>> given_;
};

ParseOutcome parse_arguments(const ProgramDef& program, const std::vector<std::string>& args) {
  return Parser(program, args).run();
}

}  // namespace vostrel::cli
