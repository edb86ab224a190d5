// The real quarnel-cli binary as a child process: arguments passed as they
// are (no shell), stdout read line by line as it comes, signals, exit status.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::testing {

class ChildProcess {
 public:
  // With `stdout_path`, the child's stdout is that file opened for writing
  // (e.g. /dev/full), and no lines are read.
  explicit ChildProcess(const std::vector<std::string>& argv, const char* stdout_path = nullptr);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next whole line of stdout (without its end), or nothing when stdout
  // ends or `timeout` passes first.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
  void Signal(int signal_number);
  // Reads both streams to their ends and waits. The exit status, or 128 plus
  // the signal that ended the child, as a shell reports it.
  int Wait();

  const std::vector<std::string>& OutLines() const { return out_lines_; }
  const std::string& Err() const { return err_; }

 private:
  enum class Read { Data, Timeout, End };
  Read ReadSome(int fd, std::string& into, std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_pending_;
  std::vector<std::string> out_lines_;
  std::string err_;
  std::optional<int> status_;
};

// Runs to the end: stdout lines, stderr, exit status.
struct Finished {
  std::vector<std::string> out;
  std::string err;
  int status;

  // Stdout as one text, every line ended, e.g. for a JSON parser.
  std::string OutText() const {
    std::string text;
    for (const std::string& line : out)
      text += line + '\n';
    return text;
  }
};
Finished RunToEnd(const std::vector<std::string>& argv, const char* stdout_path = nullptr);

// What goes before a command to run it as user and group 65534 (nobody),
// with no supplementary groups.
inline std::vector<std::string> AsNobody() {
  return {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
}

}  // namespace quarnel::testing
