// Saved states of a loaded program and their restoring, for fuzzers that
// start every input from the same state.
#include <cstring>

#include "kernel_impl.h"

namespace vyros {

// Holds the CPU context, the clock, next_fixed_tsc and a copy of each writable mapping, as they
// stood at one moment. The constructor takes all but the memory, which Kernel::snapshot() adds
// afterwards.
class Kernel::Snapshot {
 public:
  Snapshot(uc_engine* uc, const Clock& c, uint64_t tsc) : clock(c), next_fixed_tsc(tsc) {
    if (uc_context_alloc(uc, &context) != UC_ERR_OK || uc_context_save(uc, context) != UC_ERR_OK)
      throw std::runtime_error("cannot save the CPU state");
  }
  ~Snapshot() { uc_context_free(context); }
  // Not copyable: the destructor frees context, so a copy would free it a second time.
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;

  struct Contents {
    uint32_t base;
    std::vector<uint8_t> bytes;
  };
  uc_context* context = nullptr;
  std::vector<Contents> memory;  // each writable mapping
  Clock clock;
  uint64_t next_fixed_tsc;
};

std::shared_ptr<const Kernel::Snapshot> Kernel::snapshot() {
  Impl& k = *impl_;
  auto s = std::make_shared<Snapshot>(k.uc, k.clock, k.next_fixed_tsc);
  k.space->take_written_pages([](uint32_t) {});  // from here on, writes are marked
  for (const AddressSpace::Mapping& m : k.space->mappings())
    if (m.perms & UC_PROT_WRITE) {
      const uint8_t* bytes = k.space->host(m.base);
      s->memory.push_back({m.base, std::vector<uint8_t>(bytes, bytes + m.size)});
    }
  return s;
}

// Copies back only the pages marked as written, so the cost follows what the guest touched and not
// the size of its memory.
void Kernel::restore(const Snapshot& s) {
  Impl& k = *impl_;
  // The lower bound is tested first because the unsigned subtraction would wrap for a page below
  // the mapping.
  k.space->take_written_pages([&](uint32_t page) {
    for (const Snapshot::Contents& c : s.memory)
      if (page >= c.base && page - c.base < c.bytes.size())
        std::memcpy(k.space->host(page), c.bytes.data() + (page - c.base), kPage);
  });
  uc_context_restore(k.uc, s.context);
  k.clock = s.clock;
  k.next_fixed_tsc = s.next_fixed_tsc;
  k.pending.reset();
}

}  // namespace vyros
