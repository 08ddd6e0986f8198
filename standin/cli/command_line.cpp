#include "cli/command_line.h"

#include <CLI/CLI.hpp>
#include <ostream>

namespace vyros::cli {
namespace {

// CLI11 shows a flag that takes an optional inline value as "--name{}".
class Formatter : public CLI::Formatter {
 public:
  explicit Formatter(std::string usage) : usage_(std::move(usage)) {}
  std::string make_option_name(const CLI::Option* opt, bool positional) const override {
    std::string name = CLI::Formatter::make_option_name(opt, positional);
    for (size_t at; (at = name.find("{}")) != std::string::npos;) name.erase(at, 2);
    return name;
  }
  std::string make_usage(const CLI::App*, std::string) const override { return usage_ + "\n"; }

 private:
  std::string usage_;
};

}  // namespace

std::optional<std::vector<std::string>> parse_command_line(
    int argc, const char* const* argv, const CommandLineText& text,
    const std::vector<Option>& options, const std::map<std::string, std::string>& short_forms,
    std::ostream& out, const FilesArgument* files_argument) {
  CLI::App app{text.description, text.program};
  app.formatter(std::make_shared<Formatter>(text.usage));
  app.get_formatter()->column_width(34);
  bool takes_files = files_argument != nullptr;
  std::vector<std::string> files;
  if (takes_files) {
    app.add_option(files_argument->name, files, files_argument->help)->type_name("");
  } else {
    app.prefix_command();  // the executable and everything after it go to the guest
  }
  app.set_version_flag("-V,--version", text.version);
  app.footer(text.footer);
  std::map<const CLI::Option*, const Option*> table_entry;
  for (const Option& entry : options) {
    const Option* o = &entry;
    auto form = short_forms.find(o->name);
    std::string names = form == short_forms.end() ? o->name : form->second + "," + o->name;
    CLI::Option* added = o->value_name.empty()
                             ? app.add_flag(names + "{}")->description(o->help)
                             : app.add_option(names, o->help)->type_name(o->value_name);
    added->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    table_entry[added] = o;
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {  // --help, --version
    app.exit(e, out, out);
    return std::nullopt;
  } catch (const CLI::ExtrasError& e) {
    // Named as vyros-run names it, not in the parser's words.
    std::vector<std::string> rest = app.remaining();
    throw UsageError(rest.empty() ? std::string(e.what()) : "unknown option " + rest.front());
  } catch (const CLI::ParseError& e) {
    throw UsageError(e.what());
  }
  std::map<const CLI::Option*, size_t> used;
  for (const CLI::Option* o : app.parse_order())
    if (table_entry.count(o)) table_entry.at(o)->apply(o->results().at(used[o]++));
  if (takes_files) return files;

  std::vector<std::string> rest = app.remaining();
  bool separated = !rest.empty() && rest.front() == "--";
  if (separated) rest.erase(rest.begin());
  if (rest.empty()) throw UsageError("no executable given");
  if (!separated && rest.front().size() > 1 && rest.front()[0] == '-')
    throw UsageError("unknown option " + rest.front());
  return rest;
}

}  // namespace vyros::cli
