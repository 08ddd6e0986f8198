#include "debug/gdb_packets.h"

#include <cstdio>

namespace vyros::gdb {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void PacketReader::feed(std::string_view bytes) {
  pending_.erase(0, at_);
  at_ = 0;
  pending_.append(bytes);
}

std::optional<Received> PacketReader::next() {
  while (at_ < pending_.size()) {
    char c = pending_[at_++];
    switch (state_) {
      case State::Between:
        if (c == '$') {
          state_ = State::Payload;
          payload_.clear();
          sum_ = 0;
          too_long_ = false;
        } else if (c == '\x03') {
          return Received{Received::Interrupt, {}};
        } else if (c == '+') {
          return Received{Received::Ack, {}};
        } else if (c == '-') {
          return Received{Received::Nack, {}};
        }
        break;  // anything else between packets is noise
      case State::Payload:
      case State::Escaped:
        if (c == '#' && state_ == State::Payload) {
          state_ = State::Checksum1;
          break;
        }
        if (c == '$') {  // a new packet before this one ended: start over
          payload_.clear();
          sum_ = 0;
          too_long_ = false;
          state_ = State::Payload;
          break;
        }
        sum_ = uint8_t(sum_ + uint8_t(c));
        if (state_ == State::Payload && c == '}') {
          state_ = State::Escaped;
          break;
        }
        if (payload_.size() < kMaxPacket)
          payload_.push_back(state_ == State::Escaped ? char(c ^ 0x20) : c);
        else
          too_long_ = true;
        state_ = State::Payload;
        break;
      case State::Checksum1:
        checksum_ = hex_digit(c);
        state_ = State::Checksum2;
        break;
      case State::Checksum2: {
        state_ = State::Between;
        int low = hex_digit(c);
        if (too_long_) return Received{Received::TooLong, {}};
        if (checksum_ < 0 || low < 0 || (checksum_ << 4 | low) != sum_)
          return Received{Received::BadChecksum, {}};
        std::string out;
        out.swap(payload_);
        return Received{Received::Packet, std::move(out)};
      }
    }
  }
  return std::nullopt;
}

std::string frame(std::string_view payload) {
  std::string out = "$";
  uint8_t sum = 0;
  for (char c : payload) {
    if (c == '#' || c == '$' || c == '}' || c == '*') {
      out.push_back('}');
      sum = uint8_t(sum + uint8_t('}'));
      c = char(c ^ 0x20);
    }
    out.push_back(c);
    sum = uint8_t(sum + uint8_t(c));
  }
  char tail[4];
  std::snprintf(tail, sizeof tail, "#%02x", sum);
  return out + tail;
}

}  // namespace vyros::gdb
