#include "exporter/BasicAuth.h"

#include <crypt.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace quarnel::exporter {
namespace {

// Kept results beyond this are all forgotten at once: a guesser cycling
// through passwords must not grow the exporter's memory.
constexpr std::size_t kMostKept = 4096;
// The cost of the hash checked against when the user does not exist, so
// that an unknown user takes about as long as a wrong password: htpasswd
// -B's default.
constexpr int kStandInCost = 10;

// Goes through all bytes even after a difference, so the time taken does not tell where two texts
// of equal length part.
bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size())
    return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

}  // namespace

bool BcryptMatches(const std::string& password, const std::string& hash) {
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  // The stored hash is also the setting: crypt_rn reads method, cost and salt from its start, so
  // the right password reproduces the whole text.
  const char* made = ::crypt_rn(password.c_str(), hash.c_str(), data.get(), sizeof(crypt_data));
  // crypt_rn gives null, or a text starting with '*', when it fails.
  return made != nullptr && made[0] != '*' && SameText(made, hash);
}

BasicAuth::BasicAuth(std::size_t queue) : queue_(queue) {
  std::array<unsigned char, 32> salt{};
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1)
    throw std::runtime_error("no random bytes for the credentials' digests");
  salt_.assign(reinterpret_cast<const char*>(salt.data()), salt.size());
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  const char* made = nullptr;
  if (::crypt_gensalt_rn("$2y$", kStandInCost, nullptr, 0, setting, sizeof setting) != nullptr)
    made = ::crypt_rn("stand-in", setting, data.get(), sizeof(crypt_data));
  if (made == nullptr || made[0] == '*')
    throw std::runtime_error("libcrypt makes no bcrypt hashes");
  stand_in_ = made;
  // Started last, because Work reads stand_in_, and because a throw above with the thread already
  // running would end the program.
  thread_ = std::thread([this] { Work(); });
}

BasicAuth::~BasicAuth() {
  {
    // Set under the lock, or the worker could miss the wake-up between testing quit_ and falling
    // asleep.
    const std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  thread_.join();
  // The worker has ended, so jobs_ needs no lock; the jobs it left still get their one answer.
  for (Job& job : jobs_)
    job.done(Verdict::kBusy);
}

void BasicAuth::SetUsers(std::map<std::string, std::string> users) {
  const std::lock_guard lock(mutex_);
  users_ = std::move(users);
  kept_.clear();
  // Jobs queued earlier carry the old number, so Work will not put a result that may rest on an
  // old hash into the emptied map.
  ++generation_;
}

bool BasicAuth::Enabled() const {
  const std::lock_guard lock(mutex_);
  return !users_.empty();
}

std::string BasicAuth::Digest(const BasicCredentials& credentials) const {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                        EVP_MD_CTX_free);
  // Without a separator, user "ab" with password "c" and user "a" with "bc" would give the same
  // digest.
  const char separator = '\0';
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(context.get(), salt_.data(), salt_.size()) != 1 ||
      EVP_DigestUpdate(context.get(), credentials.user.data(), credentials.user.size()) != 1 ||
      EVP_DigestUpdate(context.get(), &separator, 1) != 1 ||
      EVP_DigestUpdate(context.get(), credentials.password.data(), credentials.password.size()) !=
          1 ||
      EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1)
    return {};
  return std::string(reinterpret_cast<const char*>(digest.data()), length);
}

void BasicAuth::Check(std::string_view authorization, Done done) {
  std::optional<BasicCredentials> credentials = ParseBasicAuthorization(authorization);
  std::optional<Verdict> known;
  {
    const std::lock_guard lock(mutex_);
    if (users_.empty()) {
      known = Verdict::kAllowed;
    } else if (!credentials) {
      known = Verdict::kDenied;
    } else {
      std::string digest = Digest(*credentials);
      // A failed digest is answered busy and never used as a key, under which unrelated
      // credentials would share one result.
      if (digest.empty()) {
        known = Verdict::kBusy;
      } else if (const auto kept = kept_.find(digest); kept != kept_.end()) {
        known = kept->second ? Verdict::kAllowed : Verdict::kDenied;
      } else if (jobs_.size() >= queue_) {
        known = Verdict::kBusy;
      } else {
        // The only branch that moves done away, and the one that leaves known empty, so the call
        // below finds done intact.
        jobs_.push_back({std::move(*credentials), std::move(digest), generation_, std::move(done)});
      }
    }
  }
  if (known) {
    done(*known);
    return;
  }
  wake_.notify_one();
}

void BasicAuth::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
    // Quitting goes before waiting jobs, which are left to the destructor.
    if (quit_)
      return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    const auto user = users_.find(job.credentials.user);
    const bool exists = user != users_.end();
    // A copy, since SetUsers may replace the map once the lock is released.
    const std::string hash = exists ? user->second : stand_in_;
    lock.unlock();
    // The order matters: with exists first, && would skip the hashing for an unknown user.
    const bool matches = BcryptMatches(job.credentials.password, hash) && exists;
    lock.lock();
    // Kept only if the users have not changed meanwhile.
    if (job.generation == generation_) {
      if (kept_.size() >= kMostKept)
        kept_.clear();
      kept_[job.digest] = matches;
    }
    // Released so that done may call back into this object without deadlock.
    lock.unlock();
    job.done(matches ? Verdict::kAllowed : Verdict::kDenied);
    lock.lock();
  }
}

}  // namespace quarnel::exporter
