// The packer tests' program runner and file links on POSIX systems.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pack_test_support.hpp"

namespace fs = std::filesystem;

int start_program(const std::vector<Arg>& argv, const fs::path& input, const fs::path& output, const fs::path& error) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  // Signals the test run ignores (as a background job does) must still reach the child.
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
  const int in = ::open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
  const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err = ::open(error.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (in < 0 || out < 0 || err < 0) ::_exit(126);
  ::dup2(in, 0);
  ::dup2(out, 1);
  ::dup2(err, 2);
  std::vector<char*> args;
  for (const Arg& arg : argv) args.push_back(const_cast<char*>(arg.text.c_str()));
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  ::_exit(127);
}

int wait_program(int pid) {
  int status = 0;
  if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void link_file(const fs::path& target, const fs::path& link) { fs::create_symlink(target, link); }

void make_sparse_file(const fs::path& path, std::uint64_t size) {
  write_file(path, "");
  fs::resize_file(path, size);  // truncate(2) allocates nothing
}
