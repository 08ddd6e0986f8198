// pipeline: runs a program as a child process with its standard output on
// a pipe, reads everything it writes, shows it line by line, and waits for
// it to end.
//
//   vyros-run --root programs pipeline /hello one two
//
// The child's path is resolved in the root, as open resolves it; its
// argument vector is the rest of the command line, its own name first.
#include <stdio.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    printf("usage: pipeline PROGRAM [ARGS...]\n");
    return 2;
  }
  int fds[2];
  if (pipe(fds) != 0) {
    printf("pipeline: no pipe\n");
    return 1;
  }
  // The child writes to the pipe's write end as its descriptor 1; its 0
  // and 2 are ours. The setting holds for every later spawn: reset it.
  fd_set_stdio(-1, fds[1], -1);
  int pid = spawn(argv[1], argv + 1, argc - 1);
  fd_set_stdio(-1, -1, -1);
  // Our copy of the write end goes, so that the reads below end (0) once
  // the child's copy closes, when it exits.
  close(fds[1]);
  if (pid < 0) {
    printf("pipeline: cannot start %s (error %d)\n", argv[1], -pid);
    return 1;
  }

  char buffer[512];
  int lines = 0, at_line_start = 1;
  long bytes = 0;
  for (;;) {
    ssize_t got = read(fds[0], buffer, sizeof buffer);  // waits while the child runs
    if (got <= 0) break;
    bytes += got;
    for (ssize_t i = 0; i < got; ++i) {
      if (at_line_start) printf("%s| ", argv[1]);
      putchar(buffer[i]);
      at_line_start = buffer[i] == '\n';
      lines += at_line_start;
    }
  }
  close(fds[0]);

  int status = 0;
  if (waitpid(pid, &status, 0) != pid) {
    printf("pipeline: lost the child\n");
    return 1;
  }
  printf("pipeline: %s wrote %d lines (%ld bytes) and exited with status %d\n", argv[1], lines,
         bytes, status);
  return 0;
}
