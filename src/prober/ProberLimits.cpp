/*
 * Works out how much one client may send, from a rule file and the identity of the running
 * process. ReadTrustedConfiguration yields the file's text or nothing, ThisProcessIdentity
 * collects user and group ids with their names, and LimitsFor applies such a text to such an
 * identity line by line. The three share no state, so a caller hands the results of the first two
 * to the third. A line that does not read costs only itself: it is reported with its number, and
 * parsing goes on with the limits reached so far.
 */
#include "prober/ProberLimits.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "probe/socket/UniqueFd.h"

namespace quarnel::prober {
namespace {

constexpr std::size_t kLargestConfiguration = 64 * 1024;

std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && blank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

// The words are views into the text behind `line` and last only as long as it does. A run of
// blanks separates once.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t start = line.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) {
      break;
    }
    const std::size_t end = std::min(line.find_first_of(" \t", start), line.size());
    words.push_back(line.substr(start, end - start));
    at = end;
  }
  return words;
}

// from_chars takes no sign or leading blank and reports a value beyond 64 bits; the check of `end`
// refuses what trails. So "12" reads as 12, while "12x" and "-1" read as nothing.
std::optional<std::uint64_t> Number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

// Whether `name` (a name or a number) is `id` or `id_name`.
bool Names(std::string_view name, std::uint64_t id, std::string_view id_name) {
  // A name that reads as a number is compared as an id only: user:1000 means uid 1000, even if
  // some account is called 1000.
  if (const std::optional<std::uint64_t> number = Number(name)) {
    return *number == id;
  }
  return !id_name.empty() && name == id_name;
}

bool Matches(std::string_view whom, const ClientIdentity& who) {
  if (whom == "*") {
    return true;
  }
  if (whom.starts_with("user:")) {
    return Names(whom.substr(5), who.uid, who.user);
  }
  if (whom.starts_with("group:")) {
    const std::string_view name = whom.substr(6);
    for (std::size_t i = 0; i < who.gids.size(); ++i) {
      // A group without a known name can still be matched by its number.
      if (Names(name, who.gids[i], i < who.groups.size() ? who.groups[i] : "")) {
        return true;
      }
    }
  }
  return false;
}

// Mode 0644 passes and 0664 does not, whatever group the file belongs to.
bool TrustedByRoot(const struct stat& status) {
  return status.st_uid == 0 && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

ProberLimits LimitsFor(std::string_view text, const ClientIdentity& who,
                       std::vector<std::string>& problems) {
  ProberLimits limits = kOrdinaryLimits;
  int number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    // On a last line without a newline `end` is already the text's size, so the bound keeps the
    // cut from passing the end.
    text.remove_prefix(std::min(end + 1, text.size()));
    line = Trim(line.substr(0, std::min(line.find('#'), line.size())));
    if (line.empty()) {
      continue;
    }
    const std::string where = "line " + std::to_string(number) + ": ";
    const std::vector<std::string_view> words = Words(line);
    const std::string_view whom = words.front();
    if (whom != "*" && !whom.starts_with("user:") && !whom.starts_with("group:")) {
      problems.push_back(where + "a rule starts with *, user:NAME or group:NAME");
      continue;
    }
    // The words change a copy, which replaces the limits only once the whole line has read well:
    // in "* rate=1000 burst=x" the rate is dropped too.
    ProberLimits set = limits;
    bool good = words.size() > 1;
    if (!good) {
      problems.push_back(where + "a rule sets rate=, burst= or outstanding=");
    }
    for (std::size_t i = 1; good && i < words.size(); ++i) {
      const std::size_t equals = words[i].find('=');
      const std::string_view key = words[i].substr(0, equals);
      const std::optional<std::uint64_t> value =
          equals == std::string_view::npos ? std::nullopt : Number(words[i].substr(equals + 1));
      std::uint32_t* field = key == "rate"          ? &set.rate
                             : key == "burst"       ? &set.burst
                             : key == "outstanding" ? &set.outstanding
                                                    : nullptr;
      // An unknown key also lands on the last choice here, but its null field ends the line before
      // `most` is used.
      const std::uint32_t most = key == "rate"    ? kMostLimits.rate
                                 : key == "burst" ? kMostLimits.burst
                                                  : kMostLimits.outstanding;
      // Zero stands alike for a missing =, an unreadable number and a written 0, as all three are
      // refused.
      const std::uint64_t amount = value.value_or(0);
      if (field == nullptr || amount == 0) {
        problems.push_back(where + "not a limit: " + std::string(words[i]) +
                           " (rate=, burst= or outstanding=, each a number above 0)");
        good = false;
        break;
      }
      // Reported but still applied as the most: rate=200000 adds a problem and sets 100000.
      if (amount > most) {
        problems.push_back(where + std::string(key) + " is at most " + std::to_string(most));
      }
      *field = static_cast<std::uint32_t>(std::min<std::uint64_t>(amount, most));
    }
    // Tested last, so that mistakes in rules for other users are reported as well.
    if (good && Matches(whom, who)) {
      limits = set;
    }
  }
  return limits;
}

ClientIdentity ThisProcessIdentity() {
  ClientIdentity who;
  who.uid = ::getuid();
  if (const passwd* user = ::getpwuid(who.uid)) {
    who.user = user->pw_name;
  }
  // The primary group may be among the supplementary ones too, hence the search before each
  // insertion below.
  who.gids.push_back(::getgid());
  const int count = ::getgroups(0, nullptr);
  if (count > 0) {
    std::vector<gid_t> more(static_cast<std::size_t>(count));
    const int got = ::getgroups(count, more.data());
    // The second call may give fewer groups than were counted, or -1; only entries it filled are
    // kept.
    more.resize(static_cast<std::size_t>(std::max(got, 0)));
    for (const gid_t gid : more) {
      if (std::find(who.gids.begin(), who.gids.end(), gid) == who.gids.end()) {
        who.gids.push_back(gid);
      }
    }
  }
  for (const gid_t gid : who.gids) {
    const group* found = ::getgrgid(gid);
    // An unnamed group still gets an empty string, so that groups[i] stays the name of gids[i].
    who.groups.emplace_back(found != nullptr ? found->gr_name : "");
  }
  return who;
}

std::optional<std::string> ReadTrustedConfiguration(const std::string& path, std::string& problem) {
  // With O_NOFOLLOW a symbolic link as the path's last part fails to open and is reported; only an
  // absent file is passed over in silence.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
  if (!fd) {
    if (errno != ENOENT) {
      problem = path + ": " + std::strerror(errno);
    }
    return std::nullopt;
  }
  struct stat status {};
  struct stat folder {};
  // At least one character is kept: /etc/x gives /etc, and /x gives /.
  const std::string folder_path = path.substr(0, std::max<std::size_t>(path.rfind('/'), 1));
  // fstat asks about the open descriptor, so the file judged is the one read below, even if the
  // path comes to name another.
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || !TrustedByRoot(status) ||
      ::stat(folder_path.c_str(), &folder) != 0 || !TrustedByRoot(folder)) {
    problem = path +
              " is ignored: only a file that root alone can write counts, in a folder "
              "that root alone can write";
    return std::nullopt;
  }
  if (status.st_size > static_cast<off_t>(kLargestConfiguration)) {
    problem = path + " is ignored: longer than " + std::to_string(kLargestConfiguration) + " bytes";
    return std::nullopt;
  }
  std::string text(static_cast<std::size_t>(status.st_size), '\0');
  std::size_t got = 0;
  // One read may return less than asked. If the file has shrunk since fstat, the loop ends early
  // and the resize drops the unfilled zeros.
  while (got < text.size()) {
    const ssize_t done = ::read(fd.get(), text.data() + got, text.size() - got);
    if (done < 0 && errno == EINTR) {
      continue;
    }
    if (done <= 0) {
      break;
    }
    got += static_cast<std::size_t>(done);
  }
  text.resize(got);
  return text;
}

}  // namespace quarnel::prober
