// cat: copies each file named on its command line to standard output, in
// order, or standard input where a name is "-" or none is given.
//
//   vyros-run --root files cat /notes.txt - /more.txt < typed.txt
//
// A file that cannot be opened is named on standard error; the others are
// still copied and the status is 1.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

// Names a file that could not be copied on descriptor 2. (The runtime's
// stderr stream shares descriptor 1 with stdout, where the message would
// mix with the copied bytes.)
static void complain(const char* name, const char* why) {
  char line[512];
  int n = snprintf(line, sizeof line, "cat: %s: %s\n", name, why);
  if (n > (int)sizeof line - 1) n = (int)sizeof line - 1;
  write(2, line, (size_t)n);
}

// Copies descriptor fd to standard output; 0 when all of it was copied.
static int copy(int fd) {
  char buffer[4096];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got == 0) return 0;  // the end of the file
    if (got < 0) return -1;
    // A write may take less than it was given: write the rest.
    for (ssize_t done = 0; done < got;) {
      ssize_t put = write(1, buffer + done, (size_t)(got - done));
      if (put <= 0) return -1;
      done += put;
    }
  }
}

int main(int argc, char** argv) {
  if (argc < 2) return copy(0) == 0 ? 0 : 1;
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "-") == 0) {
      if (copy(0) != 0) status = 1;
      continue;
    }
    int fd = open(argv[i], O_RDONLY);
    if (fd < 0) {
      complain(argv[i], fd == -VYROS_ENOENT ? "no such file" : "cannot open");
      status = 1;
      continue;
    }
    if (copy(fd) != 0) {
      complain(argv[i], "cannot read");
      status = 1;
    }
    close(fd);
  }
  return status;
}
