// Runs a command on a new pseudo-terminal of 80 x 25, as its controlling
// terminal, and reads everything it writes there until it ends: the cost of
// the display without the fixed waits of script(1), which polls with 10 ms
// timeouts at its start and end.
//
//   pty_run COMMAND [ARGUMENT...]     exit status: the command's
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: pty_run COMMAND [ARGUMENT...]\n");
    return 2;
  }
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  int master = -1;
  const pid_t child = forkpty(&master, nullptr, nullptr, &size);
  if (child < 0) {
    std::perror("forkpty");
    return 2;
  }
  if (child == 0) {
    execvp(argv[1], argv + 1);
    std::perror("execvp");
    _exit(127);
  }
  char buffer[65536];
  for (;;) {
    const ssize_t count = read(master, buffer, sizeof buffer);
    if (count > 0) continue;
    if (count < 0 && errno == EINTR) continue;
    break;  // EIO once the command and all it started have closed the terminal
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
