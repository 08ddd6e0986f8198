// Process entry. The kernel starts a program here with this stack:
//
//   esp + 0       argument count
//   esp + 4 ...   argument pointers, then a null pointer
//
// _start calls main(argc, argv) on a 16-byte aligned stack and ends the
// process with main's result through _exit. No environment is passed.

extern "C" int main(int argc, char** argv);
extern "C" [[noreturn]] void _exit(int status);

asm(R"(
    .section .text.start, "ax", @progbits
    .globl _start
    .type _start, @function
_start:
    xorl  %ebp, %ebp          # outermost frame: no caller to unwind to
    movl  (%esp), %eax        # eax = argc
    leal  4(%esp), %ecx       # ecx = argv, just above the count
    andl  $-16, %esp          # align so main's frame starts 16-byte aligned
    subl  $8, %esp            # two pad words: after the pushes esp % 16 == 0
    pushl %ecx                # main's second argument: argv
    pushl %eax                # main's first argument: argc
    call  main
    movl  %eax, (%esp)        # main's result becomes _exit's only argument
    call  _exit
.hang:
    jmp   .hang               # _exit never returns; stay here if it does
    .size _start, . - _start
)");
