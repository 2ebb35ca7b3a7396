// kavra-startup-bench: one query per process, ours beside a peer's, each command started in
// turn with the other's so that the machine's drift touches both alike.
//   kavra-startup-bench ROUNDS LABEL FILE LABEL FILE
// Each FILE holds one command per line, its arguments separated by tabs; line i of the one
// file is run right after line i of the other. Prints the median and the 95th percentile of
// the wall time of each side, from start to exit, output thrown away.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Command = std::vector<std::string>;

std::vector<Command> readCommands(const char* file) {
  std::vector<Command> commands;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    Command command;
    size_t at = 0;
    for (;;) {
      size_t tab = line.find('\t', at);
      command.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    commands.push_back(std::move(command));
  }
  return commands;
}

// Milliseconds from posix_spawn to the end of waitpid; -1 when the command failed.
double timeOnce(const Command& command, posix_spawn_file_actions_t* actions) {
  std::vector<char*> argv;
  for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawn(&pid, argv[0], actions, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  size_t at = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[at];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: kavra-startup-bench ROUNDS LABEL FILE LABEL FILE\n");
    return 2;
  }
  int rounds = std::max(1, std::atoi(argv[1]));
  const char* labels[2] = {argv[2], argv[4]};
  std::vector<Command> commands[2] = {readCommands(argv[3]), readCommands(argv[5])};
  if (commands[0].empty() || commands[0].size() != commands[1].size()) {
    std::fprintf(stderr, "kavra-startup-bench: the two files need the same number of commands\n");
    return 2;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<double> times[2];
  for (int round = 0; round < rounds; ++round) {
    for (size_t i = 0; i < commands[0].size(); ++i) {
      for (int side = 0; side < 2; ++side) {
        double ms = timeOnce(commands[side][i], &actions);
        if (ms < 0) {
          std::fprintf(stderr, "kavra-startup-bench: failed: %s\n", commands[side][i][0].c_str());
          return 1;
        }
        times[side].push_back(ms);
      }
    }
  }
  for (int side = 0; side < 2; ++side)
    std::printf("%s: median %.2f ms, p95 %.2f ms (%zu runs)\n", labels[side], percentile(times[side], 0.5),
                percentile(times[side], 0.95), times[side].size());
  std::printf("ratio %s/%s at the median: %.2f\n", labels[1], labels[0],
              percentile(times[1], 0.5) / percentile(times[0], 0.5));
  return 0;
}
