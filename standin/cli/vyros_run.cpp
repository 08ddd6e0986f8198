// vyros-run: runs one vyros executable in the stand-in kernel.
//
//   vyros-run [options] ELF [ARGS...]
//   vyros-run --describe [--json] ELF
//
// The guest's argv[0] is the ELF path as given; everything after the ELF
// belongs to the guest. The exit statuses are listed in exit_status_help().
// The options and the run itself are a session's (cli/session.h), which
// vyros-play shares.
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/describe.h"
#include "cli/exit_status.h"
#include "cli/session.h"
#include "interrupt.h"
#include "process_guard.h"

namespace {

using vyros::RunOutcome;
using vyros::cli::UsageError;

// The numbers come from the constants that report and main return; 1 and 2 are written out here
// and in main, so change both together.
std::string exit_status_help() {
  std::ostringstream s;
  s << "exit status: the guest's own status when it exits;\n"
    << "  " << vyros::kExitFault << "  a guest fault, or the time or instruction limit reached\n"
    << "  " << vyros::kExitBadImage << "  the file is not a loadable executable\n"
    << "  " << vyros::kExitOutputFailed
    << "   a requested trace, WAV or PNG file cannot be written (checked before the\n"
    << "       run starts) or was not written, or standard output's reader has gone\n"
    << "  2    a usage error (bad option or value)\n"
    << "  1    the stand-in itself failed\n";
  return s.str();
}

int report(const RunOutcome& o, bool outputs_written) {
  // The output's own line has said why the run was stopped.
  if (o.fault == vyros::FaultKind::OutputLimit) return vyros::kExitOutputFailed;
  if (o.stop == vyros::Stop::Fault) {
    std::cerr << o.message << std::endl;
    return vyros::kExitFault;
  }
  return outputs_written ? o.exit_status & 0xFF : vyros::kExitOutputFailed;
}

void usage_error(const std::string& what) {
  std::cerr << "vyros-run: " << what << " (vyros-run --help lists the options)\n";
}

int run(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--describe")
    return vyros::describe_command({argv + 2, argv + argc}, std::cout, std::cerr);
  vyros::SessionOptions session_options;
  std::vector<vyros::cli::Option> options = vyros::session_options(session_options);
  vyros::cli::CommandLineText text{
      "vyros-run", "Runs one vyros executable (ELF, i386) in the stand-in kernel.",
      "usage: vyros-run [options] ELF [ARGS...]\n"
      "       vyros-run --describe [--json] ELF   (its description, example and package)",
      std::string("vyros-run ") + VYROS_VERSION,
      vyros::session_help() + std::string("\n") + exit_status_help()};
  auto guest_args = vyros::cli::parse_command_line(argc, argv, text, options,
                                                   vyros::session_short_forms(), std::cout);
  if (!guest_args) return 0;  // help or version
  vyros::settle_session_options(session_options);
  std::vector<vyros::NamedFile> inputs = vyros::guest_argument_files(
      session_options.kernel.root, {guest_args->begin() + 1, guest_args->end()});
  inputs.insert(inputs.begin(), {"the program", guest_args->front()});
  if (!vyros::outputs_clash_free(session_options, inputs, std::cerr)) return 2;
  if (!vyros::outputs_writable(session_options, std::cerr)) return vyros::kExitOutputFailed;

  vyros::Session session(std::move(session_options));
  RunOutcome outcome = session.run(guest_args->front(), *guest_args);
  bool outputs_written = session.finish(std::cerr);
  int status = report(outcome, outputs_written);
  vyros::end_if_interrupted();  // Ctrl-C or SIGTERM while live: ended by it
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  vyros::guard_process("vyros-run", vyros::kExitOutputFailed);
  try {
    return run(argc, argv);
  } catch (const UsageError& e) {
    usage_error(e.what());
    return 2;
  } catch (const vyros::DeviceUnavailable& e) {
    std::cerr << "vyros-run: " << e.what() << std::endl;
    return 2;
  } catch (const vyros::LoadError& e) {
    std::cerr << "vyros-run: " << e.what() << std::endl;
    return vyros::kExitBadImage;
  } catch (const std::bad_alloc&) {
    vyros::out_of_host_memory();
  } catch (const std::exception& e) {
    std::cerr << "vyros-run: " << e.what() << std::endl;
    return 1;
  }
}
