// Basic authentication against the web configuration's bcrypt hashes.
//
// A bcrypt check takes tens of milliseconds on purpose, so it never runs on
// the HTTP thread: one worker of its own does them, a bounded queue of them
// at a time, and the result of each is kept (under a salted digest of the
// credentials, never the password) so that Prometheus, which sends the
// same credentials every scrape, is checked once. A user that does not
// exist costs the same check as one that does.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "exporter/BasicAuthHeader.h"

namespace quarnel::exporter {

// Whether `password` matches the bcrypt `hash` (libcrypt's crypt_rn).
bool BcryptMatches(const std::string& password, const std::string& hash);

class BasicAuth {
 public:
  enum class Verdict { kAllowed, kDenied, kBusy };
  using Done = std::function<void(Verdict)>;

  // At most `queue` checks wait for the worker; more are answered busy.
  explicit BasicAuth(std::size_t queue = 64);
  ~BasicAuth();
  BasicAuth(const BasicAuth&) = delete;
  BasicAuth& operator=(const BasicAuth&) = delete;

  // The users and their hashes (empty: no authentication); forgets every
  // result kept.
  void SetUsers(std::map<std::string, std::string> users);
  bool Enabled() const;

  // Checks the request's Authorization header (empty: none). `done` runs
  // once: at once when the answer is known (no authentication, no or
  // malformed credentials, a result kept), else on the worker's thread.
  void Check(std::string_view authorization, Done done);

 private:
  struct Job {
    BasicCredentials credentials;
    std::string digest;
    std::uint64_t generation = 0;
    Done done;
  };

  std::string Digest(const BasicCredentials& credentials) const;
  void Work();

  std::string salt_;
  std::string stand_in_;  // a hash of no one's password
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::string, std::string> users_;
  std::uint64_t generation_ = 0;  // grows with each SetUsers
  std::unordered_map<std::string, bool> kept_;
  std::deque<Job> jobs_;
  const std::size_t queue_;
  bool quit_ = false;
  std::thread thread_;
};

}  // namespace quarnel::exporter
