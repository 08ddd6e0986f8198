// daxo info: the header fields as the player checks them, then whether it
// loads and streams the file; as text, JSON or one line.
#include <iostream>
#include <nlohmann/json.hpp>

#include "commands.h"

namespace daxo_command {
namespace {

// What info finds in a file: the header fields up to the first refused
// one, the player's load result, and what a coded file takes of the heap.
struct Report {
  std::vector<daxo::FieldCheck> fields;
  daxo::LoadResult result;
  uint64_t heap_bytes = 0;  // coded files
  // Stays 0 unless the load succeeds, as does heap_bytes.
  uint64_t stored_frames = 0;
};

// Throws Failure only when check_path gives no result at all. A file the player refuses still
// yields a report, with the reason in result.
Report examine(const std::string& path) {
  std::string error;
  std::optional<daxo::LoadResult> checked = daxo::check_path(path, &error);
  if (!checked) throw Failure(error);
  Report rep;
  rep.result = std::move(*checked);
  const daxo::LoadResult& r = rep.result;
  // Without a header there is nothing to check, so fields stays empty and the text report is just
  // the "loads: no" line.
  if (!r.header) return rep;
  rep.fields = daxo::check_header(*r.header);
  if (r.ok) {
    rep.stored_frames = r.stored_frames;
    // The heap figure needs both sizes: the coded payload from the header and the PCM held in the
    // load result.
    if (!r.raw) rep.heap_bytes = daxo::coded_heap_bytes(r.header->payload_size, r.pcm.size());
  }
  return rep;
}

// Loading alone is not enough: a file can load and still carry a stream_problem. The exit status
// and the JSON "plays" key both rest on this test.
bool plays(const Report& rep) { return rep.result.ok && rep.result.stream_problem.empty(); }

void print_text(const Report& rep) {
  const daxo::LoadResult& r = rep.result;
  for (const daxo::FieldCheck& f : rep.fields) std::cout << f.name << ": " << f.value << "\n";
  if (!r.ok) {
    std::cout << "loads: no (" << r.reason << ")\n";
    return;
  }
  std::cout << "format: " << format_text(r.format) << ", " << (r.raw ? "raw" : "run-length coded")
            << "\n"
            << "duration: " << seconds_text(r.duration_ms) << " (" << r.out_frames
            << " frames at 48000 Hz)\n";
  if (!r.raw)
    std::cout << "heap: " << rep.heap_bytes << " of " << daxo::kPlayerHeapSize << " bytes\n";
  // With 900 frames stored and src_frames 1000 the note appears; with equal counts it does not.
  if (rep.stored_frames < r.src_frames)
    std::cout << "note: the file holds " << rep.stored_frames << " of " << r.src_frames
              << " frames; " << short_file_note(r, std::nullopt) << "\n";
  std::cout << "loads: yes\n";
  if (r.raw)
    std::cout << "streams: " << (r.stream_problem.empty() ? "yes" : "no (" + r.stream_problem + ")")
              << "\n";
}

void print_json(const std::string& path, const Report& rep) {
  const daxo::LoadResult& r = rep.result;
  nlohmann::ordered_json j;
  j["file"] = path;
  j["header"] = nlohmann::ordered_json::object();
  // ordered_json keeps insertion order, so the keys follow the order of the checks. JSON takes
  // f.number where the text report takes f.value.
  for (const daxo::FieldCheck& f : rep.fields) j["header"][f.name] = f.number;
  j["loads"] = r.ok;
  // A refused file has "reason" and none of the format keys, so a reader must test "loads" first;
  // "plays" is written either way.
  if (!r.ok) {
    j["reason"] = r.reason;
  } else {
    j["format"] = {{"sample_rate", r.format.sample_rate},
                   {"bits", r.format.bits},
                   {"channels", r.format.channels},
                   {"coding", r.raw ? "raw" : "rle"}};
    j["out_frames"] = r.out_frames;
    j["duration_ms"] = r.duration_ms;
    j["stored_frames"] = rep.stored_frames;
    if (!r.raw) j["heap_bytes"] = rep.heap_bytes;
  }
  j["plays"] = plays(rep);
  if (r.ok && r.raw && !r.stream_problem.empty()) j["stream_problem"] = r.stream_problem;
  std::cout << j.dump(2) << "\n";
}

void print_summary(const std::string& path, const Report& rep) {
  const daxo::LoadResult& r = rep.result;
  std::cout << path << ": ";
  if (!r.ok) {
    std::cout << "the player refuses it (" << r.reason << ")\n";
    return;
  }
  std::cout << format_text(r.format) << ", " << (r.raw ? "raw" : "run-length coded") << ", "
            << seconds_text(r.duration_ms);
  if (!r.stream_problem.empty()) std::cout << "; " << r.stream_problem;
  std::cout << "\n";
}

}  // namespace

int info(const InfoOptions& o) {
  // A Failure thrown here leaves before any output, while a refused file gets its report and then
  // status 1.
  Report rep = examine(o.file);
  if (o.json) {
    print_json(o.file, rep);
  } else if (o.summary) {
    print_summary(o.file, rep);
  } else {
    print_text(rep);
  }
  return plays(rep) ? 0 : 1;
}

}  // namespace daxo_command
