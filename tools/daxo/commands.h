// The daxo subcommands, one source each, and what they share: options,
// failures and the texts that describe a track.
#pragma once
#include <cstdint>
#include <optional>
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
void make_parent_folder(const std::string& path);
// The libsndfile file type decode writes for an output's extension (.wav,
// .flac, .ogg or .oga, .aiff or .aif, in any case; "-": WAV); nullopt for
// any other.
std::optional<int> output_type(const std::string& path);
// What the player does past the end of a raw file that holds fewer frames
// than its header says: at this volume, or (nullopt) at any.
std::string short_file_note(const daxo::LoadResult& loaded, std::optional<int> volume);

}  // namespace daxo_command
