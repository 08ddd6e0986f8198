// daxo encode: reads an audio file, converts it and writes the DAXO file
// the player can play, in the coding that suits it.
#include <iostream>

#include "commands.h"
#include "encode_file.h"

namespace daxo_command {
namespace {

daxo::CodingChoice coding_choice(const std::string& name) {
  if (name == "raw") return daxo::CodingChoice::Raw;
  if (name == "rle") return daxo::CodingChoice::RunLength;
  return daxo::CodingChoice::Auto;
}

std::string steps_text(const std::vector<std::string>& steps) {
  std::string text;
  for (const std::string& s : steps) text += (text.empty() ? " (" : ", ") + s;
  return text.empty() ? "" : text + ")";
}

}  // namespace

int encode(const EncodeOptions& o) {
  daxo::EncodeRequest request{o.input, o.output, o.settings, coding_choice(o.coding), o.force};
  std::string error;
  auto result = daxo::encode_file(request, warn, &error);
  if (!result) throw Failure(error);
  // With the file on standard output, the summary goes beside it.
  std::ostream& summary = o.output == "-" ? std::cerr : std::cout;
  summary << o.output << ": " << format_text(result->format) << ", "
          << (result->coding == daxo::Coding::RunLength ? "run-length coded" : "raw") << ", "
          << result->frames << " frames" << steps_text(result->steps) << "\n";
  return 0;
}

}  // namespace daxo_command
