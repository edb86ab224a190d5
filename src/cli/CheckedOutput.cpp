/*
 * Collects characters in a fixed buffer and writes them to a descriptor when it fills, on a flush
 * and on destruction, keeping the first lasting errno.
 */
#include "cli/CheckedOutput.h"

#include <unistd.h>

#include <cerrno>

namespace quarnel::cli {

CheckedOutput::CheckedOutput(int fd) : fd_(fd) {
  setp(buffer_.data(), buffer_.data() + buffer_.size());
}

CheckedOutput::~CheckedOutput() {
  Drain();
}

bool CheckedOutput::Drain() {
  const char* at = pbase();
  const char* const end = pptr();
  while (error_ == 0 && at < end) {
    const ssize_t wrote = ::write(fd_, at, static_cast<std::size_t>(end - at));
    if (wrote < 0) {
      // EINTR leaves error_ at 0, so the loop retries the same bytes; another errno ends it.
      if (errno != EINTR)
        error_ = errno;
      if (error_ == EPIPE && on_broken_pipe_ != nullptr)
        on_broken_pipe_(error_);
      continue;
    }
    // A write may take only part of the bytes; the loop sends the remainder.
    at += wrote;
  }
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  return error_ == 0;
}

CheckedOutput::int_type CheckedOutput::overflow(int_type ch) {
  if (!Drain())
    return traits_type::eof();
  // Drain() has just emptied the buffer, so ch fits; eof brings no character to store.
  if (!traits_type::eq_int_type(ch, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(ch);
    pbump(1);
  }
  return traits_type::not_eof(ch);
}

int CheckedOutput::sync() {
  return Drain() ? 0 : -1;
}

}  // namespace quarnel::cli
