// A gdb remote serial protocol server for one guest process: gdb connects
// to 127.0.0.1:PORT and finds the process stopped before its first
// instruction. While it is stopped, the run waits inside the emulator (the
// virtual clock does not move); breakpoints, single steps, write
// watchpoints and gdb's interrupt are checked before every instruction.
// Faults stop the process with the signal a Unix kernel would send; once
// gdb lets it go on, the run ends with the fault. A connection that drops
// lets the program run on, as a detach does; nothing a client sends can
// crash the stand-in or stop it for longer than the client stays.
#pragma once
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "core/debug_access.h"
#include "debug/gdb_commands.h"
#include "debug/gdb_packets.h"

namespace vyros::gdb {

class Server final : public DebugObserver {
 public:
  // Listens on 127.0.0.1:port (0: a free port, see port()); the kernel must
  // be loaded, not yet run. idle is called about every 50 ms while the
  // process waits for gdb (a live window keeps answering its desktop).
  Server(Kernel& kernel, uint16_t port, std::function<void()> idle = {});
  ~Server() override;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  uint16_t port() const { return port_; }

  void before_instruction(uint32_t address, uint32_t size) override;
  void run_ending(const RunOutcome& o) override;
  void memory_accessed(uint32_t address, uint32_t size, bool write) override;

 private:
  enum class Next { Serve, Resume, Gone };
  struct Watch {
    uint32_t length;
    std::string last;  // the contents when last looked at
  };
  struct AccessWatch {  // a read (3) or access (4) watchpoint
    uint32_t length;
    uint32_t type;
    size_t handle;
  };

  void accept_gdb();
  // Sends the stop reply (unless gdb has not asked yet) and serves gdb
  // until it resumes the process or goes.
  void stop(const std::string& reply);
  Next handle(const Command& c);
  std::string stop_reply(int signal, const std::string& why = {}) const;
  std::string features(const Command& c) const;
  std::string read_memory(const Command& c) const;
  std::string insert_point(const Command& c);
  std::string remove_point(const Command& c);
  std::optional<std::string> changed_watch();
  bool interrupted();
  bool receive(int timeout_ms);  // false once the connection is gone
  void send(const std::string& payload);
  void send_raw_ack(char c);
  void write_all(const std::string& bytes);
  void disconnect();  // the program runs on

  DebugAccess cpu_;
  std::function<void()> idle_;
  int listener_ = -1;
  int connection_ = -1;
  uint16_t port_ = 0;
  bool started_ = false;  // gdb was awaited at the first instruction
  bool detached_ = false;
  bool ack_mode_ = true;
  bool awaiting_stop_ = false;  // gdb resumed the process and waits for its stop
  bool stepping_ = false;
  bool ending_ = false;
  std::optional<uint32_t> resumed_at_;  // not stopped at again until it moves on
  uint32_t polls_ = 0;
  std::string last_stop_;
  std::string last_sent_;
  PacketReader reader_;
  std::set<uint32_t> breakpoints_;
  std::map<uint32_t, Watch> watches_;
  std::map<uint32_t, AccessWatch> access_watches_;
  std::string accessed_;  // the stop reply's reason for the last access watched
};

}  // namespace vyros::gdb
