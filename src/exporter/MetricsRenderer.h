// /metrics is rendered on a thread of its own, never the HTTP one, and once
// for every scrape that waits at the time: scrapes that come together share
// one rendering (and its gzipped form), so that neither the time nor the
// memory of a render grows with the number of clients. Every scrape gets a
// rendering begun after it asked.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quarnel::exporter {

// The gzip form of `text` (RFC 1952), made fast rather than small.
std::string Gzipped(const std::string& text);

class MetricsRenderer {
 public:
  struct Page {
    std::shared_ptr<const std::string> text;     // null for one asked gzipped only
    std::shared_ptr<const std::string> gzipped;  // null unless asked for
  };
  using Render = std::function<std::string()>;
  using Done = std::function<void(const Page&)>;

  explicit MetricsRenderer(Render render);
  // Answers those that wait with what a last rendering gives, and ends.
  ~MetricsRenderer();
  MetricsRenderer(const MetricsRenderer&) = delete;
  MetricsRenderer& operator=(const MetricsRenderer&) = delete;

  // `done` runs on the renderer's thread; it must not block.
  void Request(bool gzip, Done done);

 private:
  struct Asked {
    bool gzip;
    Done done;
  };
  void Loop();
  void Answer(std::vector<Asked>& batch);

  const Render render_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Asked> asked_;
  bool quit_ = false;
  std::thread thread_;
};

}  // namespace quarnel::exporter
