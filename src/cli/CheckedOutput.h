// Standard output that remembers why a write failed. std::cout only sets a
// flag, and the system's reason (a full disk, a closed pipe) is gone by the
// time the program ends; a tool whose output went nowhere must not exit 0.
#pragma once

#include <array>
#include <streambuf>

namespace quarnel::cli {

class CheckedOutput final : public std::streambuf {
 public:
  explicit CheckedOutput(int fd);
  ~CheckedOutput() override;
  CheckedOutput(const CheckedOutput&) = delete;
  CheckedOutput& operator=(const CheckedOutput&) = delete;

  // The errno of the first write that failed, 0 while every write went out.
  // Once one failed, the rest is dropped.
  int Error() const { return error_; }
  // Called once when a write finds that nobody reads any more (EPIPE, with
  // SIGPIPE ignored): a command that goes on would only measure for no one.
  void OnBrokenPipe(void (*end)(int error)) { on_broken_pipe_ = end; }

 protected:
  int_type overflow(int_type ch) override;
  int sync() override;

 private:
  bool Drain();

  int fd_;
  int error_ = 0;
  void (*on_broken_pipe_)(int error) = nullptr;
  std::array<char, 4096> buffer_{};
};

}  // namespace quarnel::cli
