// Runs part of a test as an ordinary user, where root would pass every permission check.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

namespace drelk::test {

// The user and group the child becomes when the tests run as root.
inline constexpr uid_t kNobody = 65534;

// Runs `body` in a child process, as nobody when the tests run as root; the child's exit code
// (`body`'s result), -1 when it did not exit normally, 99 when it could not change user.
template <typename Body>
int AsOrdinaryUser(Body body) {
  pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(99);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace drelk::test
