/*
 * Binds the fault switches to one FaultOptions. Each option's lambda passes its text to a setter,
 * which parses it and returns the reason for a refusal, or an empty string once the field is set.
 * checked_option turns a reason into a UsageError. A field stays unset until its option is given a
 * good value.
 */
#include "cli/fault_options.h"

#include <charconv>

#include "services/events.h"

namespace vyros::cli {

namespace {

// The whole string must be the number: "12x" stops at the x and is refused, as are a leading space
// or plus and a value too large for T.
template <class T> bool parse_number(const std::string& s, T& out) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return !s.empty() && ec == std::errc() && end == s.data() + s.size();
}

// T comes from the field, so the field's own type sets the range; a refused value leaves the field
// as it was.
template <class T> std::string set_number(std::optional<T>& field, const std::string& v) {
  T n{};
  if (!parse_number(v, n)) return "expected a whole number, got " + v;
  field = n;
  return "";
}

std::string set_time(std::optional<uint64_t>& field, const std::string& v) {
  auto t = parse_event_time(v);
  if (!t) return "bad time " + v;
  field = *t;
  return "";
}

std::string set_span(std::optional<TimeSpan>& field, const std::string& v) {
  size_t comma = v.find(',');
  // Without a comma both stay empty, so one check below covers a missing comma and a bad time on
  // either side.
  std::optional<uint64_t> from, length;
  if (comma != std::string::npos) {
    from = parse_event_time(v.substr(0, comma));
    length = parse_event_time(v.substr(comma + 1));
  }
  if (!from || !length) return "expected FROM,LENGTH (times), got " + v;
  field = TimeSpan{*from, *length};
  return "";
}

}  // namespace

// The lambdas keep a reference to f, so f must outlive the returned options.
std::vector<Option> fault_options(FaultOptions& f) {
  return {
      checked_option("--fault-short-reads", "SEED",
                     "file reads return a random part of the count (seeded)",
                     [&f](const std::string& v) { return set_number(f.short_read_seed, v); }),
      checked_option(
          "--fault-read-fails-after", "BYTES",
          "the first file read after BYTES bytes read fails (-5)",
          [&f](const std::string& v) { return set_number(f.read_fails_after_bytes, v); }),
      checked_option("--fault-audio-refuses", "FROM,LENGTH",
                     "the audio device refuses every write for LENGTH from time FROM (2 s or more "
                     "ends the run)",
                     [&f](const std::string& v) { return set_span(f.audio_refuses, v); }),
      checked_option("--fault-ticks-start", "MS",
                     "the millisecond tick counter starts at MS (4294966296: wraps at 1 s)",
                     [&f](const std::string& v) { return set_number(f.ticks_start_ms, v); }),
      checked_option(
          "--fault-size-fails-from", "TIME", "the window's content size query fails from TIME on",
          [&f](const std::string& v) { return set_time(f.size_query_fails_from_us, v); }),
  };
}

}  // namespace vyros::cli
