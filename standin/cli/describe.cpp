#include "cli/describe.h"

#include <nlohmann/json.hpp>
#include <ostream>

#include "cli/option.h"
#include "core/kernel.h"
#include "core/program_records.h"

namespace vyros {
namespace {

void print_text(const ProgramRecords& r, std::ostream& out) {
  out << "description: " << r.description << "\n"
      << "example: " << r.example << "\n"
      << "package: " << r.package << "\n"
      << "package version: " << r.package_version << "\n";
}

void print_json(const ProgramRecords& r, std::ostream& out) {
  nlohmann::ordered_json j = {{"description", r.description},
                              {"example", r.example},
                              {"package", {{"name", r.package}, {"version", r.package_version}}}};
  out << j.dump(2) << "\n";
}

}  // namespace

int describe_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  bool json = !args.empty() && args.front() == "--json";
  if (args.size() != (json ? 2u : 1u))
    throw cli::UsageError("--describe takes one program: vyros-run --describe [--json] PROG");
  const std::string& path = args.back();
  try {
    ProgramRecords records = read_program_records(ElfImage::read_file(path));
    json ? print_json(records, out) : print_text(records, out);
    return 0;
  } catch (const LoadError& e) {
    err << "vyros-run: " << e.what() << "\n";
  } catch (const RecordError& e) {
    err << "vyros-run: " << path << ": " << e.what() << "\n";
  }
  return 1;
}

}  // namespace vyros
