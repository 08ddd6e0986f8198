// The scanning engine's rules (vsscanf), written out on the host from their
// definition, as the oracle of the formats fuzz target.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vyros::fuzz {

struct ScanOutcome {
  int32_t count = 0;
  // The destinations after the scan, each starting as the caller gave it.
  std::vector<std::vector<uint8_t>> destinations;
  bool out_of_destinations = false;  // the format asked for more than given
};

ScanOutcome rule_sscanf(const std::string& input, const std::string& format,
                        std::vector<std::vector<uint8_t>> destinations);

}  // namespace vyros::fuzz
