// An image that carries the whole runtime library: host tests call its
// functions one by one. Run as a program it just ends with status 0.
extern "C" int main(int, char**) { return 0; }

// direction_flag_after(fn, a, b, c): calls fn(a, b, c) and gives the
// direction flag as fn left it, 1 when set; the calling convention wants it
// clear on return, and every string instruction after the call relies on
// that. Clears it again before returning.
asm(R"(
    .text
    .globl direction_flag_after
    .type direction_flag_after, @function
direction_flag_after:
    pushl 16(%esp)
    pushl 16(%esp)
    pushl 16(%esp)
    call  *16(%esp)
    addl  $12, %esp
    pushfl
    popl  %eax
    shrl  $10, %eax
    andl  $1, %eax
    cld
    ret
    .size direction_flag_after, . - direction_flag_after
)");
