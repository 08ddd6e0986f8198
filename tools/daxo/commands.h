// The daxo subcommands, one source each, and what they share: options,
// failures and the texts that describe a track.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "daxo.h"
#include "encoding.h"

namespace daxo_command {

// A failure with its one-line message; the command exits with status 1.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct EncodeOptions {
  std::string input, output, coding = "auto";
  daxo::EncodeSettings settings;
  bool force = false;
};
struct DecodeOptions {
  std::string input, output;
  bool as_played = false;
  int volume = 100;
};
struct InfoOptions {
  std::string file;
  bool json = false, summary = false;
};

// Each returns the exit status, or throws Failure.
int encode(const EncodeOptions&);
int decode(const DecodeOptions&);
int info(const InfoOptions&);

void warn(const std::string& line);            // "daxo: warning: ..." on standard error
std::string format_text(const daxo::Format&);  // "44100 Hz, 16-bit, stereo"
std::string seconds_text(uint64_t ms);         // "8.000 s"
std::vector<uint8_t> read_file(const std::string& path);
void make_parent_folder(const std::string& path);

}  // namespace daxo_command
