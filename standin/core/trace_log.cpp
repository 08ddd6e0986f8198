#include "trace_log.h"

#include <cstdio>

namespace vyros {

TraceLog::TraceLog(const std::filesystem::path& file, uint64_t keep, uint64_t max_bytes)
    : keep_(keep), max_bytes_(max_bytes) {
  if (file.empty()) return;
  file_ = std::make_unique<OutputFile>(file);
  out_.open(file_->temp_path(), std::ios::binary | std::ios::trunc);
}

void TraceLog::add(TraceRecord& record) {
  record.seq = count_++;
  if (file_ && out_ && !limit_reached_) {
    std::string text = line(record) + '\n';
    written_ += text.size();
    limit_reached_ = max_bytes_ && written_ > max_bytes_;
    if (!limit_reached_) out_ << text;
  }
  if (kept_.size() < keep_) kept_.push_back(record);
}

bool TraceLog::finish(std::string* error) {
  if (!file_) return true;
  out_.close();
  if (limit_reached_) {
    if (error)
      *error = "cannot write trace to " + file_->destination().string() +
               ": it reached --max-output-bytes " + std::to_string(max_bytes_) +
               ", and the run was stopped there";
    file_.reset();
    return false;
  }
  bool ok = !out_.fail() && file_->commit(error);
  if (!ok && error && error->empty())
    *error = "cannot write trace to " + file_->destination().string();
  file_.reset();
  return ok;
}

std::string TraceLog::line(const TraceRecord& r) {
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "%llu t=%lluus pid=%d %u %s(0x%x, 0x%x, 0x%x, 0x%x, 0x%x, 0x%x) = %d%s",
                (unsigned long long)r.seq, (unsigned long long)r.time_us, r.pid, r.nr,
                r.name.c_str(), r.slot[0], r.slot[1], r.slot[2], r.slot[3], r.slot[4], r.slot[5],
                r.result, r.served ? "" : " (not served)");
  return buf;
}

}  // namespace vyros
