// The processor's privilege setup. The guest is a user program: it runs at
// the user privilege level (ring 3), where each privileged instruction
// (cli, hlt, lgdt, lidt, wrmsr, invlpg, a move to or from a control or
// debug register, ...) and each far transfer or segment load through a
// selector it may not use is a general-protection fault, and where the
// kernel's pages are out of its reach. Only the flat user segments are
// open to it.
#pragma once
#include <unicorn/unicorn.h>

#include <cstdint>

#include "address_space.h"

namespace vyros {

// Selectors of the user segments: code, and data and stack.
constexpr uint16_t kUserCodeSelector = 0x13;
constexpr uint16_t kUserDataSelector = 0x1B;

// Puts the descriptor table on the kernel's page and switches the CPU to
// the user privilege level, the only switch there is: the kernel's
// privilege has no code to go back to (system calls are served from the
// emulator's interrupt hook, which leaves the privilege as it is). Runs
// the emulator on the iret at iret_at, an executable address, which lands
// at landing, where the emulator must stop (the run's end address). Before
// any other code runs; throws std::runtime_error when the CPU would not
// switch.
void enter_user_mode(uc_engine* uc, AddressSpace& space, uint32_t iret_at, uint32_t landing);

}  // namespace vyros
