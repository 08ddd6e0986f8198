// The framing of gdb's remote serial protocol: `$payload#cc` packets with
// a two-digit checksum, `}` escapes, the acknowledgements `+` and `-`, and
// the interrupt byte 0x03 sent outside any packet. The reader takes bytes
// as they come from the socket, in pieces of any size, and never holds
// more than one packet's worth of them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vyros::gdb {

// The largest packet taken (and offered in qSupported's PacketSize).
constexpr size_t kMaxPacket = 16384;

struct Received {
  enum Kind {
    Packet,       // payload holds the unescaped packet
    Interrupt,    // 0x03 between packets
    Ack,          // '+'
    Nack,         // '-': resend the last reply
    BadChecksum,  // a packet whose checksum does not match (answer '-')
    TooLong,      // a packet over kMaxPacket, dropped (answer '-')
  };
  Kind kind;
  std::string payload;
};

class PacketReader {
 public:
  // Takes in bytes; what they complete comes out of next().
  void feed(std::string_view bytes);
  std::optional<Received> next();

 private:
  enum class State { Between, Payload, Escaped, Checksum1, Checksum2 };
  std::string pending_;  // fed, not yet read
  size_t at_ = 0;
  State state_ = State::Between;
  std::string payload_;
  uint8_t sum_ = 0;
  bool too_long_ = false;
  int checksum_ = 0;
};

// A reply framed for sending: `$` payload with `#`, `$`, `}` and `*`
// escaped, `#` and the checksum.
std::string frame(std::string_view payload);

}  // namespace vyros::gdb
