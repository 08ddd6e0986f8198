// Loading a program: its image mapped, the initial stack with its
// arguments, the stop page, the code screened, and the CPU in user mode.
#include "kernel_impl.h"
#include "privilege.h"

namespace vyros {
namespace {

constexpr uint8_t kIret = 0xCF, kHlt = 0xF4;

// The stand-in keeps scratch memory, the stop page, its own pages and the
// stack between kScratchBase and kStackTop, and the last page unmapped, so
// that no instruction or access wraps around from the end of the address
// space to its start.
bool in_reserved_area(const Segment& s) {
  uint64_t end = uint64_t(s.vaddr) + s.memsz;
  return (end > kScratchBase && s.vaddr < kStackTop) || end > kLastPage;
}

// The arguments may take at most a quarter of the stack, as on other
// systems: the program needs the rest.
bool arguments_fit(const std::vector<std::string>& argv) {
  uint64_t need = (argv.size() + 2) * 4 + 32;  // count, pointers, null, alignment
  for (const std::string& a : argv) need += a.size() + 1;
  return need <= kStackSize / 4;
}

}  // namespace

void Kernel::Impl::load(const std::string& elf_path, const std::vector<std::string>& argv) {
  if (loaded) throw LoadError(elf_path + ": a program is already loaded");
  load_started = std::chrono::steady_clock::now();  // the load counts toward the time limit
  image = ElfImage::read_file(elf_path);
  for (const Segment& s : image.segments)
    if (in_reserved_area(s))
      throw LoadError(elf_path + ": load segment at " + hex8(s.vaddr) +
                      " overlaps the stand-in's stack, scratch area or last page");
  if (!arguments_fit(argv)) throw LoadError(elf_path + ": arguments too long for the stack");
  map_image();
  build_stack(argv);
  map_stop_page();
  space->seal();
  enter_user_mode(uc, *space, kStopPage, kReturnAddress);
  screen_code();
  install_hooks();
  fresh_registers(initial_esp, image.entry);
  if (uc_context_alloc(uc, &first_state) != UC_ERR_OK ||
      uc_context_save(uc, first_state) != UC_ERR_OK)
    throw std::runtime_error("cannot save the CPU state");
  loaded = true;
}

void Kernel::Impl::map_image() {
  for (const PageRun& r : image.pages)
    map(r.base, r.size,
        (r.read ? UC_PROT_READ : 0) | (r.write ? UC_PROT_WRITE : 0) | (r.exec ? UC_PROT_EXEC : 0));
  for (const Segment& s : image.segments)
    if (s.filesz) copy_in(s.vaddr, image.bytes.data() + s.offset, s.filesz);
}

void Kernel::Impl::build_stack(const std::vector<std::string>& argv) {
  map(kStackTop - kStackSize, kStackSize, UC_PROT_READ | UC_PROT_WRITE);
  std::vector<uint32_t> pointers;
  uint32_t sp = kStackTop;
  for (auto it = argv.rbegin(); it != argv.rend(); ++it) {
    sp -= uint32_t(it->size() + 1);
    copy_in(sp, it->c_str(), uint32_t(it->size() + 1));
    pointers.insert(pointers.begin(), sp);
  }
  // [esp] = argc, then the pointers and a null; esp itself 16-byte aligned.
  std::vector<uint32_t> words;
  words.push_back(uint32_t(argv.size()));
  words.insert(words.end(), pointers.begin(), pointers.end());
  words.push_back(0);
  sp = ((sp - uint32_t(words.size() * 4)) & ~15u) - (config.initial_stack_skew & 12u);
  copy_in(sp, words.data(), uint32_t(words.size() * 4));
  initial_esp = sp;
  call_stack_top = (sp - 64) & ~15u;
}

void Kernel::Impl::map_stop_page() {
  map(kStopPage, kPage, UC_PROT_READ | UC_PROT_EXEC);
  std::vector<uint8_t> code(kPage, kHlt);
  code[0] = kIret;
  copy_in(kStopPage, code.data(), kPage);
}

// Finds the screened instructions. The emulator stops in front of each
// one it cannot translate, and at the return address of call(): it must
// not even translate the block holding such an instruction. (At every
// start the emulator translates anew the code at each of its stops, so
// there are no more stops than needed. Only at mapped addresses: a stop
// on an unmapped page makes the emulator raise a page fault of its own.)
// The others are caught by a hook at their address, just before they run.
// A program with more than kMaxStops is refused.
void Kernel::Impl::screen_code() {
  for (size_t i = 0; i < image.pages.size();) {
    if (!image.pages[i].exec) {
      ++i;
      continue;
    }
    // Adjacent executable runs are screened as one: an instruction may
    // run over from one into the next.
    uint32_t base = image.pages[i].base;
    uint64_t end = uint64_t(base) + image.pages[i].size;
    for (++i; i < image.pages.size() && image.pages[i].exec && image.pages[i].base == end; ++i)
      end += image.pages[i].size;
    screened.add(space->host(base), uint32_t(end - base), base);
  }
  if (uc_ctl_exits_enable(uc) != UC_ERR_OK)
    throw std::runtime_error("cannot set the emulator's stops");
  if (!set_stops())
    throw LoadError("more than " + std::to_string(kMaxStops) +
                    " instructions the emulator cannot translate, too many to stop at");
}

// The return address of call() and every untranslatable instruction;
// false, and the stops as they were, past kMaxStops of them.
bool Kernel::Impl::set_stops() {
  const std::vector<uint32_t>& at = screened.untranslatable();
  if (at.size() > kMaxStops) return false;
  std::vector<uint64_t> exits = {kReturnAddress};
  exits.insert(exits.end(), at.begin(), at.end());
  if (uc_ctl_set_exits(uc, exits.data(), exits.size()) != UC_ERR_OK)
    throw std::runtime_error("cannot set the emulator's stops");
  return true;
}

}  // namespace vyros
