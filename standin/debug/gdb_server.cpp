#include "debug/gdb_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "debug/gdb_registers.h"

namespace vyros::gdb {
namespace {

constexpr uint32_t kPollEvery = 1u << 16;  // instructions between looks for gdb's interrupt
constexpr int kIdleMs = 50;
constexpr uint32_t kMaxWatch = 64;  // bytes one watchpoint covers at most

std::string hex2(unsigned v) {
  char b[4];
  std::snprintf(b, sizeof b, "%02x", v & 0xFF);
  return b;
}

std::string hex_word(uint32_t v) {
  char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  return to_hex(std::string_view(b, 4));
}

int open_listener(uint16_t port, uint16_t* bound) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("--gdb: cannot open a socket");
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    std::string why = std::strerror(errno);
    close(fd);
    throw std::runtime_error("--gdb: cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                             why);
  }
  *bound = ntohs(a.sin_port);
  return fd;
}

}  // namespace

Server::Server(Kernel& kernel, uint16_t port, std::function<void()> idle)
    : cpu_(kernel, *this, DebugAccess::Watch::Instructions), idle_(std::move(idle)) {
  listener_ = open_listener(port, &port_);
}

Server::~Server() {
  if (connection_ >= 0) close(connection_);
  if (listener_ >= 0) close(listener_);
}

void Server::accept_gdb() {
  while (connection_ < 0) {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, kIdleMs) > 0) connection_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection_ < 0 && idle_) idle_();
  }
  close(listener_);  // one debugger, once
  listener_ = -1;
  int one = 1;
  setsockopt(connection_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void Server::before_instruction(uint32_t address, uint32_t) {
  if (detached_) return;
  if (!started_) {
    started_ = true;
    accept_gdb();
    return stop(stop_reply(SIGTRAP));
  }
  if (resumed_at_ && *resumed_at_ != address) resumed_at_.reset();
  if (!watches_.empty())
    if (auto hit = changed_watch()) return stop(stop_reply(SIGTRAP, *hit));
  if (!accessed_.empty()) {  // by the instruction before this one
    std::string why;
    why.swap(accessed_);
    return stop(stop_reply(SIGTRAP, why));
  }
  if (stepping_) return stop(stop_reply(SIGTRAP));
  if (!resumed_at_ && breakpoints_.count(address)) return stop(stop_reply(SIGTRAP));
  if (++polls_ % kPollEvery == 0 && interrupted()) return stop(stop_reply(SIGINT));
}

void Server::run_ending(const RunOutcome& o) {
  if (detached_ || ending_) return;
  ending_ = true;
  if (!started_) {  // it ended before its first instruction: gdb still sees why
    started_ = true;
    accept_gdb();
    awaiting_stop_ = false;
  }
  if (o.stop == Stop::Fault && o.fault != FaultKind::Killed) {
    int signal = fault_signal(o);
    stop(stop_reply(signal));
    if (detached_) return;
    last_stop_ = "X" + hex2(unsigned(signal));
  } else {
    last_stop_ = "W" + hex2(unsigned(o.exit_status));
  }
  if (awaiting_stop_) send(last_stop_);
  disconnect();
}

std::string Server::stop_reply(int signal, const std::string& why) const {
  // esp, ebp and eip come with it, so gdb need not ask for them.
  return "T" + hex2(unsigned(signal)) + why + "04:" + hex_word(cpu_.reg(CpuReg::Esp)) +
         ";05:" + hex_word(cpu_.reg(CpuReg::Ebp)) + ";08:" + hex_word(cpu_.reg(CpuReg::Eip)) +
         ";thread:1;";
}

void Server::stop(const std::string& reply) {
  stepping_ = false;
  last_stop_ = reply;
  if (awaiting_stop_) send(reply);
  awaiting_stop_ = false;
  resumed_at_ = cpu_.reg(CpuReg::Eip);
  for (;;) {
    while (auto r = reader_.next()) {
      Next next = Next::Serve;
      switch (r->kind) {
        case Received::Packet:
          if (ack_mode_) send_raw_ack('+');
          next = handle(parse_command(r->payload));
          break;
        case Received::Nack:
          if (!last_sent_.empty()) write_all(last_sent_);
          break;
        case Received::BadChecksum:
        case Received::TooLong:
          if (ack_mode_) send_raw_ack('-');
          break;
        case Received::Interrupt:  // already stopped
        case Received::Ack: break;
      }
      if (next == Next::Resume) {
        awaiting_stop_ = true;
        return;
      }
      if (next == Next::Gone || connection_ < 0) return;
    }
    if (!receive(kIdleMs)) return disconnect();
  }
}

Server::Next Server::handle(const Command& c) {
  switch (c.kind) {
    case Command::Unknown: send(""); return Next::Serve;
    case Command::Malformed: send("E01"); return Next::Serve;
    case Command::StopReason: send(last_stop_); return Next::Serve;
    case Command::ReadRegisters: send(to_hex(read_registers(cpu_))); return Next::Serve;
    case Command::WriteRegisters:
      send(write_registers(cpu_, c.data) ? "OK" : "E01");
      return Next::Serve;
    case Command::ReadRegister: {
      std::string v = read_register(cpu_, c.number);
      send(v.empty() ? "E01" : to_hex(v));
      return Next::Serve;
    }
    case Command::WriteRegister:
      send(write_register(cpu_, c.number, c.data) ? "OK" : "E01");
      return Next::Serve;
    case Command::ReadMemory: send(read_memory(c)); return Next::Serve;
    case Command::WriteMemory:
      send(cpu_.write(c.address, std::vector<uint8_t>(c.data.begin(), c.data.end())) ? "OK"
                                                                                     : "E14");
      return Next::Serve;
    case Command::InsertPoint: send(insert_point(c)); return Next::Serve;
    case Command::RemovePoint: send(remove_point(c)); return Next::Serve;
    case Command::Step:
    case Command::Continue:
      if (c.resume_at) cpu_.set_reg(CpuReg::Eip, *c.resume_at);
      stepping_ = c.kind == Command::Step;
      return Next::Resume;
    case Command::VContQuery: send("vCont;c;C;s;S"); return Next::Serve;
    case Command::Kill:
      ending_ = true;
      cpu_.end_run("killed by the debugger");
      disconnect();
      return Next::Gone;
    case Command::Detach:
      send("OK");
      disconnect();
      return Next::Gone;
    case Command::Supported: {
      char s[96];
      std::snprintf(s, sizeof s, "PacketSize=%zx;qXfer:features:read+;QStartNoAckMode+",
                    kMaxPacket);
      send(s);
      return Next::Serve;
    }
    case Command::Attached: send("0"); return Next::Serve;  // the stand-in started it
    case Command::Offsets: send("Text=0;Data=0;Bss=0"); return Next::Serve;
    case Command::Features: send(features(c)); return Next::Serve;
    case Command::CurrentThread: send("QC1"); return Next::Serve;
    case Command::FirstThreads: send("m1"); return Next::Serve;
    case Command::NextThreads: send("l"); return Next::Serve;
    case Command::Acknowledge: send("OK"); return Next::Serve;
    case Command::NoAck:
      send("OK");
      ack_mode_ = false;
      return Next::Serve;
  }
  return Next::Serve;
}

std::string Server::features(const Command& c) const {
  if (c.annex != "target.xml") return "E00";
  const std::string& xml = target_description();
  if (c.address >= xml.size()) return "l";
  std::string part = xml.substr(c.address, std::min<size_t>(c.length, kMaxPacket / 2));
  return (c.address + part.size() < xml.size() ? "m" : "l") + part;
}

std::string Server::read_memory(const Command& c) const {
  std::vector<uint8_t> bytes = cpu_.read(c.address, c.length);
  if (bytes.empty() && c.length > 0) return "E14";
  return to_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string Server::insert_point(const Command& c) {
  if (c.number <= 1) {  // software or hardware breakpoint: the same check here
    breakpoints_.insert(c.address);
    return "OK";
  }
  if (c.length == 0 || c.length > kMaxWatch) return "E01";
  std::vector<uint8_t> now = cpu_.read(c.address, c.length);
  if (now.size() != c.length) return "E14";
  if (c.number == 2) {
    watches_[c.address] = Watch{c.length, std::string(now.begin(), now.end())};
  } else {
    remove_point(c);
    size_t handle = cpu_.watch_accesses(c.address, c.length, c.number == 4);
    access_watches_[c.address] = AccessWatch{c.length, c.number, handle};
  }
  return "OK";
}

std::string Server::remove_point(const Command& c) {
  if (c.number <= 1) {
    breakpoints_.erase(c.address);
  } else if (c.number == 2) {
    watches_.erase(c.address);
  } else if (auto it = access_watches_.find(c.address); it != access_watches_.end()) {
    cpu_.unwatch(it->second.handle);
    access_watches_.erase(it);
  }
  return "OK";
}

// The stop comes before the next instruction, after the access, as a
// data breakpoint's does.
void Server::memory_accessed(uint32_t address, uint32_t size, bool) {
  if (detached_ || !accessed_.empty()) return;
  for (const auto& [at, w] : access_watches_) {
    if (uint64_t(address) + size <= at || address >= uint64_t(at) + w.length) continue;
    char s[32];
    std::snprintf(s, sizeof s, "%s:%x;", w.type == 3 ? "rwatch" : "awatch", at);
    accessed_ = s;
    return;
  }
}

// A write watchpoint whose memory the last instruction (or system call)
// changed: "watch:ADDRESS;" for the stop reply.
std::optional<std::string> Server::changed_watch() {
  for (auto& [address, w] : watches_) {
    std::vector<uint8_t> now = cpu_.read(address, w.length);
    std::string bytes(now.begin(), now.end());
    if (bytes == w.last) continue;
    w.last = bytes;
    char s[32];
    std::snprintf(s, sizeof s, "watch:%x;", address);
    return std::string(s);
  }
  return std::nullopt;
}

// Whether gdb has sent its interrupt while the process runs (also in the
// bytes that came with its last command). Packets gdb should not send
// while the process runs are dropped.
bool Server::interrupted() {
  if (connection_ < 0) return false;
  pollfd p{connection_, POLLIN, 0};
  if (poll(&p, 1, 0) > 0 && !receive(0)) {
    disconnect();
    return false;
  }
  bool interrupt = false;
  while (auto r = reader_.next()) interrupt = interrupt || r->kind == Received::Interrupt;
  return interrupt;
}

bool Server::receive(int timeout_ms) {
  if (connection_ < 0) return false;
  pollfd p{connection_, POLLIN, 0};
  int ready = poll(&p, 1, timeout_ms);
  if (ready == 0) {
    if (idle_) idle_();
    return true;
  }
  if (ready < 0) return errno == EINTR;
  char buffer[4096];
  ssize_t n = recv(connection_, buffer, sizeof buffer, 0);
  if (n <= 0) return n < 0 && errno == EINTR;
  reader_.feed(std::string_view(buffer, size_t(n)));
  return true;
}

void Server::send(const std::string& payload) {
  last_sent_ = frame(payload);
  write_all(last_sent_);
}

void Server::send_raw_ack(char c) { write_all(std::string(1, c)); }

void Server::write_all(const std::string& bytes) {
  size_t at = 0;
  while (connection_ >= 0 && at < bytes.size()) {
    ssize_t n = ::send(connection_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return disconnect();
    at += size_t(n);
  }
}

void Server::disconnect() {
  if (connection_ >= 0) close(connection_);
  connection_ = -1;
  detached_ = true;
  cpu_.stop_watching();
}

}  // namespace vyros::gdb
