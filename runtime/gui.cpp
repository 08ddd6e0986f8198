// Out-of-line definitions of the window system call wrappers, for callers
// that do not see or inline the header's definitions.
#define VYROS_WRAPPER inline __attribute__((used))
#include <gui.h>
