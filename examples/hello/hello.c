// hello: the smallest vyros program. It greets its caller and prints the
// arguments it was given, one a line, as a shell passes them.
//
//   vyros-cc hello.c -o hello && vyros-run hello one "two words"
#include <stdio.h>

int main(int argc, char** argv) {
  printf("Hello from vyros!\n");
  // argv[0] is the program as it was started; the arguments follow.
  for (int i = 1; i < argc; ++i) printf("argument %d: %s\n", i, argv[i]);
  return 0;
}
