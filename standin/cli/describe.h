// vyros-run --describe [--json] PROG: what the system's shell learns from a
// program's command and package records.
#pragma once
#include <iosfwd>
#include <string>
#include <vector>

namespace vyros {

// The arguments after --describe. Prints the records to out and returns 0,
// or one line to err and 1 when the file or a record cannot be read; a
// wrong command line throws cli::UsageError.
int describe_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace vyros
