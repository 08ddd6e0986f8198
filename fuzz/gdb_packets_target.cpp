// Fuzz target: the gdb server's packet reader and command parser on bytes
// as a client might send them, cut into pieces of the sizes the input's
// first byte picks. Oracles: no crash and no hang; every packet read
// comes out the same when framed again and read back; a parsed memory
// command asks for no more than a reply holds and carries the bytes it
// names; hex decodes back to what it encodes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "debug/gdb_commands.h"
#include "debug/gdb_packets.h"
#include "guest_fuzzer.h"

namespace gdb = vyros::gdb;
using vyros::fuzz::finding;

namespace {

void check_command(const std::string& payload) {
  gdb::Command c = gdb::parse_command(payload);
  if (c.kind == gdb::Command::ReadMemory && c.length > gdb::kMaxPacket / 2)
    finding("memory read of " + std::to_string(c.length) + " bytes taken");
  if (c.kind == gdb::Command::WriteMemory && c.data.size() != c.length)
    finding("memory write whose data is not its length");
  std::string hex = gdb::to_hex(payload);
  if (gdb::from_hex(hex) != payload) finding("hex does not decode back");
}

void check_round_trip(const std::string& payload) {
  gdb::PacketReader again;
  again.feed(gdb::frame(payload));
  auto r = again.next();
  if (!r || r->kind != gdb::Received::Packet || r->payload != payload)
    finding("a packet framed again does not read back the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t piece = size_t(data[0] % 32) + 1;
  gdb::PacketReader reader;
  for (size_t at = 1; at < size; at += piece) {
    size_t n = std::min(piece, size - at);
    reader.feed(std::string_view(reinterpret_cast<const char*>(data + at), n));
    while (auto r = reader.next()) {
      if (r->kind != gdb::Received::Packet) continue;
      if (r->payload.size() > gdb::kMaxPacket) finding("a packet over the largest size");
      check_command(r->payload);
      check_round_trip(r->payload);
    }
  }
  return 0;
}
