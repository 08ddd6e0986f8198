// The record of every system call of a run: streamed to a file as the run
// goes (when one is asked for) and, for tests, the first calls kept in
// memory.
#pragma once
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/trap.h"
#include "output_file.h"

namespace vyros {

class TraceLog {
 public:
  // file empty: no file. keep: how many of the first records stay in memory.
  // max_bytes, when not 0: the most the file may hold; a line that would
  // pass it is not written, and the file is not put in place.
  TraceLog(const std::filesystem::path& file, uint64_t keep, uint64_t max_bytes = 0);

  // Numbers the record (sets its seq) and adds it.
  void add(TraceRecord& record);
  const std::vector<TraceRecord>& kept() const { return kept_; }
  // Whether a line did not fit under max_bytes.
  bool limit_reached() const { return limit_reached_; }

  // Closes the file and puts it in place: false, with a one-line reason,
  // when any line could not be written (nothing is left under the name
  // then). True when there is no file.
  bool finish(std::string* error);

  static std::string line(const TraceRecord& r);

 private:
  uint64_t keep_;
  uint64_t count_ = 0;
  uint64_t max_bytes_, written_ = 0;
  bool limit_reached_ = false;
  std::vector<TraceRecord> kept_;
  std::unique_ptr<OutputFile> file_;
  std::ofstream out_;
};

}  // namespace vyros
