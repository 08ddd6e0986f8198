// An audio file made into a DAXO file: converted (encoding.h), given the
// coding the player can use, and written as the samples come, so that a
// raw file of any length takes no more memory than a short one.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "daxo.h"
#include "encoding.h"

namespace daxo {

enum class CodingChoice {
  Auto,       // run-length coded when smaller and the player loads it, else raw
  Raw,        // raw, refused when the player cannot stream it
  RunLength,  // run-length coded, refused when it does not fit the player's heap
};

struct EncodeRequest {
  std::string input;   // any file libsndfile reads; "-": standard input
  std::string output;  // its folder is created; "-": standard output
  EncodeSettings settings;
  CodingChoice coding = CodingChoice::Auto;
  bool force = false;  // write a file the player would refuse, with a warning
  // When set, the file goes here instead of to output (which then only
  // names it in messages): for tracks small enough to hold.
  std::vector<uint8_t>* into = nullptr;
};

struct EncodeResult {
  Format format;
  Coding coding = Coding::Raw;
  uint64_t frames = 0;
  std::vector<std::string> steps;  // what the conversion did (Encoder::steps)
};

// Converts and writes the file; nullopt with a one-line reason when the
// input cannot be read, the player would refuse the file (unless force),
// or the output cannot be written; nothing is then left at the output.
// warn gets one line per lossy step and per forced refusal.
std::optional<EncodeResult> encode_file(const EncodeRequest&,
                                        const std::function<void(const std::string&)>& warn,
                                        std::string* error);

}  // namespace daxo
