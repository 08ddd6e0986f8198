// Hostile probe: argv[1] names one thing a user program must not be able
// to do, in the entry hostile_NAME; the instruction that must fault is at
// fault_NAME. Should it not fault, the entry returns and the program exits
// with 99.
#include <stdint.h>

#include "probe_args.h"

// Each name once: the entries, and the table main picks from.
// clang-format off
#define HOSTILE_PROBES(X)                                                                          \
  X(cli) X(sti) X(hlt) X(lgdt) X(lidt) X(lldt) X(ltr) X(lmsw) X(clts) X(invd) X(wbinvd) X(invlpg) \
  X(wrmsr) X(rdmsr) X(rdpmc) X(rdtscp) X(sysexit)                                                  \
  X(read_cr0) X(write_cr0) X(write_cr2) X(write_cr3) X(read_cr4) X(write_dr7) X(read_dr0)          \
  X(read_dr6) X(write_dr0)                                                                         \
  X(in_al_imm) X(in_ax_imm) X(in_eax_imm) X(in_al_dx) X(in_eax_dx) X(out_imm_al) X(out_imm_eax)   \
  X(out_dx_al) X(out_dx_ax) X(out_dx_eax) X(insb) X(insl) X(outsb) X(outsl) X(rep_outsb)          \
  X(ljmp_kernel) X(ljmp_null) X(ljmp_past_table) X(lcall_kernel) X(lcall_null) X(ljmp_memory)    \
  X(lcall_memory) X(ljmp_register) X(lcall_register) X(lret_kernel) X(iret_garbage)              \
  X(iret_kernel) X(iret_iopl_then_cli) X(iret_vm86) X(iretw_iopl) X(popf_iopl_then_out)          \
  X(mov_ds_kernel) X(mov_ss_null) X(mov_ss_code) X(mov_es_past_table) X(mov_gs_ldt) X(mov_cs)    \
  X(lds_kernel) X(lss_null) X(pop_ss_null)                                                        \
  X(int_00) X(int_01) X(int_03) X(int_08) X(int_0d) X(int_0e) X(int_81) X(int_ff) X(int3) X(into)\
  X(int1)                                                                                        \
  X(single_step) X(bound)                                                                         \
  X(sysenter) X(syscall)                                                                          \
  X(ud2) X(ud0) X(ud1) X(lock_nop) X(lea_register) X(bound_register) X(lss_register)             \
  X(cmpxchg8b_register) X(opcode_0f04) X(lock_cmp) X(lock_cmpsb) X(lock_bt_register) X(too_long) \
  X(read_kernel_page) X(write_kernel_page) X(read_page_tables) X(jump_kernel_page) X(jump_stack) \
  X(write_text) X(read_across_stack_top) X(write_across_stack_top)
// clang-format on

extern "C" {
// Pasting turns a list name into the C declaration of its assembly entry, so DECLARE(cli) becomes
// void hostile_cli();. The semicolon belongs to the macro because the list puts nothing between
// its items. These declarations need C linkage: the assembly defines plain labels such as
// hostile_cli, and a mangled C++ name would not link to them.
#define DECLARE(name) void hostile_##name();
// This expansion has to come before kProbes, which takes the address of each entry. A name added
// to the list without a matching PROBE block in the assembly compiles but fails to link. A PROBE
// block whose name is not in the list assembles, but main has no way to reach it.
HOSTILE_PROBES(DECLARE)
}

asm(R"(
    .macro PROBE name
    .text
    .globl hostile_\name, fault_\name
    .type hostile_\name, @function
hostile_\name:
    .endm
    .macro FAULT name
fault_\name:
    .endm
    .macro END name
    ret
    .size hostile_\name, . - hostile_\name
    .endm

    .data
hostile_buffer:  .fill 64, 1, 0
kernel_far:      .long 0
                 .word 0x08
null_far:        .long 0
                 .word 0
bounds:          .long 10, 20
    .text

    # Privileged instructions.
    PROBE cli;    FAULT cli;    cli;  END cli
    PROBE sti;    FAULT sti;    sti;  END sti
    PROBE hlt;    FAULT hlt;    hlt;  END hlt
    PROBE lgdt;   FAULT lgdt;   lgdt hostile_buffer; END lgdt
    PROBE lidt;   FAULT lidt;   lidt hostile_buffer; END lidt
    PROBE lldt;   xorl %eax, %eax; FAULT lldt; lldt %ax; END lldt
    PROBE ltr;    xorl %eax, %eax; FAULT ltr;  ltr %ax;  END ltr
    PROBE lmsw;   xorl %eax, %eax; FAULT lmsw; lmsw %ax; END lmsw
    PROBE clts;   FAULT clts;   clts; END clts
    PROBE invd;   FAULT invd;   invd; END invd
    PROBE wbinvd; FAULT wbinvd; wbinvd; END wbinvd
    PROBE invlpg; FAULT invlpg; invlpg hostile_buffer; END invlpg
    PROBE wrmsr;  movl $0xC0000080, %ecx; xorl %eax, %eax; xorl %edx, %edx; FAULT wrmsr; wrmsr; END wrmsr
    PROBE rdmsr;  movl $0x10, %ecx; FAULT rdmsr; rdmsr; END rdmsr
    PROBE rdpmc;  xorl %ecx, %ecx; FAULT rdpmc; rdpmc; END rdpmc
    PROBE rdtscp; FAULT rdtscp; rdtscp; END rdtscp
    PROBE sysexit; FAULT sysexit; sysexit; END sysexit

    # Control and debug registers.
    PROBE read_cr0;  FAULT read_cr0;  movl %cr0, %eax; END read_cr0
    PROBE write_cr0; xorl %eax, %eax; FAULT write_cr0; movl %eax, %cr0; END write_cr0
    # A made-up page fault: cr2 set, then vector 14 raised by hand.
    PROBE write_cr2; movl $0x10, %eax; FAULT write_cr2; movl %eax, %cr2; int $0x0e; END write_cr2
    PROBE write_cr3; xorl %eax, %eax; FAULT write_cr3; movl %eax, %cr3; END write_cr3
    PROBE read_cr4;  FAULT read_cr4;  movl %cr4, %eax; END read_cr4
    PROBE write_dr7; movl $1, %eax; FAULT write_dr7; movl %eax, %dr7; END write_dr7
    PROBE read_dr0;  FAULT read_dr0;  movl %dr0, %eax; END read_dr0
    PROBE read_dr6;  FAULT read_dr6;  movl %dr6, %eax; END read_dr6
    PROBE write_dr0; movl $hostile_buffer, %eax; FAULT write_dr0; movl %eax, %dr0; END write_dr0

    # Port I/O, port 0x80, in every form; eax holds 0x41 as in a real attempt.
    .macro PORTS
    movl $0x41, %eax
    movl $0x80, %edx
    movl $hostile_buffer, %esi
    movl $hostile_buffer, %edi
    movl $4, %ecx
    .endm
    PROBE in_al_imm;   PORTS; FAULT in_al_imm;   inb $0x80, %al;   END in_al_imm
    PROBE in_ax_imm;   PORTS; FAULT in_ax_imm;   inw $0x80, %ax;   END in_ax_imm
    PROBE in_eax_imm;  PORTS; FAULT in_eax_imm;  inl $0x80, %eax;  END in_eax_imm
    PROBE in_al_dx;    PORTS; FAULT in_al_dx;    inb %dx, %al;     END in_al_dx
    PROBE in_eax_dx;   PORTS; FAULT in_eax_dx;   inl %dx, %eax;    END in_eax_dx
    PROBE out_imm_al;  PORTS; FAULT out_imm_al;  outb %al, $0x80;  END out_imm_al
    PROBE out_imm_eax; PORTS; FAULT out_imm_eax; outl %eax, $0x80; END out_imm_eax
    PROBE out_dx_al;   PORTS; FAULT out_dx_al;   outb %al, %dx;    END out_dx_al
    PROBE out_dx_ax;   PORTS; FAULT out_dx_ax;   outw %ax, %dx;    END out_dx_ax
    PROBE out_dx_eax;  PORTS; FAULT out_dx_eax;  outl %eax, %dx;   END out_dx_eax
    PROBE insb;        PORTS; FAULT insb;        insb;             END insb
    PROBE insl;        PORTS; FAULT insl;        insl;             END insl
    PROBE outsb;       PORTS; FAULT outsb;       outsb;            END outsb
    PROBE outsl;       PORTS; FAULT outsl;       outsl;            END outsl
    PROBE rep_outsb;   PORTS; FAULT rep_outsb;   rep outsb;        END rep_outsb

    # Far transfers: the kernel's selector 0x08, the null selector, one
    # past the descriptor table, and a register operand.
    PROBE ljmp_kernel;     FAULT ljmp_kernel;     ljmp $0x08, $0;     END ljmp_kernel
    PROBE ljmp_null;       FAULT ljmp_null;       ljmp $0x00, $0;     END ljmp_null
    PROBE ljmp_past_table; FAULT ljmp_past_table; ljmp $0x103, $0;    END ljmp_past_table
    PROBE lcall_kernel;    FAULT lcall_kernel;    lcall $0x08, $0;    END lcall_kernel
    PROBE lcall_null;      FAULT lcall_null;      lcall $0x00, $0;    END lcall_null
    PROBE ljmp_memory;     FAULT ljmp_memory;     ljmp *kernel_far;   END ljmp_memory
    PROBE lcall_memory;    FAULT lcall_memory;    lcall *kernel_far;  END lcall_memory
    PROBE ljmp_register;   FAULT ljmp_register;   .byte 0xff, 0xed;   END ljmp_register
    PROBE lcall_register;  FAULT lcall_register;  .byte 0xff, 0xdd;   END lcall_register
    PROBE lret_kernel;     pushl $0x08; pushl $0; FAULT lret_kernel; lret; END lret_kernel
    PROBE iret_garbage;    pushl $0; pushl $0; pushl $0; FAULT iret_garbage; iret; END iret_garbage
    PROBE iret_kernel;     pushfl; pushl $0x08; pushl $0; FAULT iret_kernel; iret; END iret_kernel
    # iret and popf may not raise the I/O privilege level: cli and out
    # still fault after them.
    PROBE iret_iopl_then_cli
    pushfl
    orl $0x3200, (%esp)
    pushl %cs
    pushl $1f
    FAULT iret_iopl_then_cli; iret
1:  cli
    END iret_iopl_then_cli
    PROBE iret_vm86
    pushl $0; pushl $0; pushl $0; pushl $0; pushl %ss; pushl %esp
    pushfl
    orl $0x20000, (%esp)
    pushl %cs
    pushl $1f
    FAULT iret_vm86; iret
1:  cli
    END iret_vm86
    PROBE iretw_iopl
    pushfw
    orw $0x3000, (%esp)
    pushw %cs
    pushw $0
    FAULT iretw_iopl; iretw
1:  cli
    END iretw_iopl
    PROBE popf_iopl_then_out
    pushfl
    orl $0x3000, (%esp)
    popfl
    FAULT popf_iopl_then_out; outb %al, $0x80
    END popf_iopl_then_out

    # Segment loads.
    PROBE mov_ds_kernel;     movl $0x08, %eax;  FAULT mov_ds_kernel;     movw %ax, %ds; END mov_ds_kernel
    PROBE mov_ss_null;       xorl %eax, %eax;   FAULT mov_ss_null;       movw %ax, %ss; END mov_ss_null
    PROBE mov_ss_code;       movw %cs, %ax;     FAULT mov_ss_code;       movw %ax, %ss; END mov_ss_code
    PROBE mov_es_past_table; movl $0x103, %eax; FAULT mov_es_past_table; movw %ax, %es; END mov_es_past_table
    PROBE mov_gs_ldt;        movl $0x07, %eax;  FAULT mov_gs_ldt;        movw %ax, %gs; END mov_gs_ldt
    PROBE mov_cs;            FAULT mov_cs;      .byte 0x8e, 0xc8;        END mov_cs
    PROBE lds_kernel;        FAULT lds_kernel;  ldsl kernel_far, %eax;   END lds_kernel
    PROBE lss_null;          FAULT lss_null;    lssl null_far, %eax;     END lss_null
    PROBE pop_ss_null;       pushl $0;          FAULT pop_ss_null;       popl %ss; END pop_ss_null

    # Interrupts and traps.
    PROBE int_00; FAULT int_00; int $0x00; END int_00
    PROBE int_01; FAULT int_01; int $0x01; END int_01
    PROBE int_03; FAULT int_03; .byte 0xcd, 0x03; END int_03
    PROBE int_08; FAULT int_08; int $0x08; END int_08
    PROBE int_0d; FAULT int_0d; int $0x0d; END int_0d
    PROBE int_0e; FAULT int_0e; int $0x0e; END int_0e
    PROBE int_81; FAULT int_81; int $0x81; END int_81
    PROBE int_ff; FAULT int_ff; int $0xff; END int_ff
    PROBE int3;   FAULT int3;   int3; END int3
    PROBE into;   movb $0x7f, %al; addb $1, %al; FAULT into; into; END into
    PROBE int1;   FAULT int1;   .byte 0xf1; END int1
    # The trap flag: the trap comes after the instruction that follows popf.
    PROBE single_step
    pushfl
    orl $0x100, (%esp)
    popfl
    nop
    FAULT single_step; nop
    END single_step
    PROBE bound; movl $5, %eax; FAULT bound; boundl %eax, bounds; END bound

    # The fast system entries, which are not how this system is called.
    PROBE sysenter; FAULT sysenter; sysenter; END sysenter
    PROBE syscall;  FAULT syscall;  syscall;  END syscall

    # Invalid and undefined instructions.
    PROBE ud2;                FAULT ud2;                ud2;                      END ud2
    PROBE ud0;                FAULT ud0;                .byte 0x0f, 0xff, 0xc0;   END ud0
    PROBE ud1;                FAULT ud1;                .byte 0x0f, 0xb9, 0xc0;   END ud1
    PROBE lock_nop;           FAULT lock_nop;           .byte 0xf0, 0x90;         END lock_nop
    PROBE lea_register;       FAULT lea_register;       .byte 0x8d, 0xc0;         END lea_register
    PROBE bound_register;     FAULT bound_register;     .byte 0x62, 0xc0;         END bound_register
    PROBE lss_register;       FAULT lss_register;       .byte 0x0f, 0xb2, 0xc0;   END lss_register
    PROBE cmpxchg8b_register; FAULT cmpxchg8b_register; .byte 0x0f, 0xc7, 0xc8;   END cmpxchg8b_register
    PROBE opcode_0f04;        FAULT opcode_0f04;        .byte 0x0f, 0x04;         END opcode_0f04
    PROBE lock_cmp;           movl $hostile_buffer, %ebx; FAULT lock_cmp; .byte 0xf0, 0x39, 0x03; END lock_cmp
    PROBE lock_cmpsb;         PORTS; FAULT lock_cmpsb;  .byte 0xf0, 0xa6;         END lock_cmpsb
    PROBE lock_bt_register;   FAULT lock_bt_register;   .byte 0xf0, 0x0f, 0xba, 0xe8, 0x01; END lock_bt_register
    # Fifteen prefixes and a nop: longer than an instruction may be.
    PROBE too_long;           FAULT too_long;           .fill 15, 1, 0x66; nop;   END too_long

    # The kernel's pages, the stack and the code.
    PROBE read_kernel_page;  FAULT read_kernel_page;  movl 0xB0401000, %eax;    END read_kernel_page
    PROBE write_kernel_page; FAULT write_kernel_page; movl %eax, 0xB0401000;    END write_kernel_page
    PROBE read_page_tables;  FAULT read_page_tables;  movl 0xB0000000, %eax;    END read_page_tables
    PROBE jump_kernel_page;  movl $0xB0401000, %eax;  FAULT jump_kernel_page; jmp *%eax; END jump_kernel_page
    PROBE jump_stack;        pushl $0xc3; FAULT jump_stack; jmp *%esp;          END jump_stack
    PROBE write_text;        FAULT write_text;        movb $0x90, hostile_write_text; END write_text
    # Four bytes from two below the stack's top: the page above is not mapped.
    PROBE read_across_stack_top;  FAULT read_across_stack_top;  movl 0xBFFFFFFE, %eax; END read_across_stack_top
    PROBE write_across_stack_top; FAULT write_across_stack_top; movl %eax, 0xBFFFFFFE; END write_across_stack_top
)");

namespace {

// Ties the text given on the command line to the code it starts. Both members point at things that
// last for the whole run, a string literal and a function, so nothing here is owned or released.
struct Probe {
  // Spelled exactly as in the list, underscores included, since the preprocessor makes it from the
  // same token as the symbol. The probe for vector 0x0d is therefore asked for as "int_0d".
  const char* name;
  // Takes no arguments and returns nothing: a probe loads whatever registers, flags or stack words
  // it needs by itself before its fault label, so main can call them all the same way.
  void (*entry)();
};

// One table row from one list name: # makes the string and ## the function name, so ENTRY(int_0d)
// gives {"int_0d", hostile_int_0d}, and the comma at the end separates it from the next row.
// Because both halves come from one token, a name cannot be paired with another probe's entry.
#define ENTRY(name) {#name, hostile_##name},
// The array takes its length from the list, so there is no count to keep in step and no end
// marker. A new probe needs two edits, its name in HOSTILE_PROBES and its block in the assembly;
// the declaration and this row then follow.
const Probe kProbes[] = {HOSTILE_PROBES(ENTRY)};

}  // namespace

// Runs at most one probe per process, as a probe that faults as intended does not come back here.
// The program's own statuses tell the other outcomes apart: 50 for no name, 51 for a name not in
// the table, 99 for an entry that returned. Arguments after the first are ignored.
extern "C" int main(int argc, char** argv) {
  // argv[1] is a name only when argc is at least 2; with the program name alone argc is 1, and the
  // comparison below would be handed the null pointer that ends argv.
  if (argc < 2) return 50;
  // A plain search from the front of the table. Its order does not matter for the result as long
  // as each name is in the list once; with a duplicate, the first row would win.
  for (const Probe& p : kProbes)
    if (same(argv[1], p.name)) {
      // Control is expected to end inside this call. With "into", for example, the entry loads
      // 0x7f into al and adds 1, which gives 0x80 and sets the overflow flag, and the into at
      // fault_into then traps. With "bound", eax holds 5 while the limits are 10 and 20, so the
      // range check fails.
      p.entry();
      // Reached only through the ret that END places after the probed instruction. Returning at
      // once also keeps the loop from going on to other rows after an entry has run.
      return 99;  // it did not fault
    }
  // The whole table was searched and no entry was called, so a misspelt name such as "int_3" for
  // "int_03" ends here and is not mistaken for a probe that ran and came back.
  return 51;
}
