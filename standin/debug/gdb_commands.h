// The commands of gdb's remote serial protocol that the stand-in serves,
// read from a packet's payload. Anything not understood is Unknown
// (answered with an empty reply, as the protocol asks); a known command
// whose arguments do not parse, or ask for more than a packet holds, is
// Malformed (answered with an error). Parsing never fails otherwise.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vyros::gdb {

struct Command {
  enum Kind {
    Unknown,
    Malformed,
    StopReason,      // ?
    ReadRegisters,   // g
    WriteRegisters,  // G data
    ReadRegister,    // p number
    WriteRegister,   // P number=data
    ReadMemory,      // m address,length
    WriteMemory,     // M address,length:hex  X address,length:binary
    InsertPoint,     // Z number,address,length (number: 0 software, 1 hardware, 2 write, 3 read, 4
                     // access)
    RemovePoint,     // z number,address,length
    Step,            // s, S, vCont;s
    Continue,        // c, C, vCont;c
    VContQuery,      // vCont?
    Kill,            // k, vKill
    Detach,          // D
    Supported,       // qSupported
    Attached,        // qAttached
    Offsets,         // qOffsets
    Features,        // qXfer:features:read:annex:address,length
    CurrentThread,   // qC
    FirstThreads,    // qfThreadInfo
    NextThreads,     // qsThreadInfo
    Acknowledge,     // H..., T..., qSymbol: answered OK
    NoAck,           // QStartNoAckMode
  };
  Kind kind = Unknown;
  uint32_t number = 0;
  uint32_t address = 0;
  uint32_t length = 0;
  std::string data;                   // bytes, decoded
  std::string annex;                  // Features
  std::optional<uint32_t> resume_at;  // Step, Continue: an address to go on from
};

Command parse_command(std::string_view payload);

// Bytes as lower-case hex digits, and back (nullopt for anything else).
std::string to_hex(std::string_view bytes);
std::optional<std::string> from_hex(std::string_view hex);

}  // namespace vyros::gdb
