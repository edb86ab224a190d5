/*
 * Answers page requests in batches from one worker thread. Request queues a callback and wakes
 * Loop, which takes the whole queue, renders once through Answer and passes the same shared page
 * to each callback.
 */
#include "exporter/MetricsRenderer.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace quarnel::exporter {

std::string Gzipped(const std::string& text) {
  z_stream stream{};
  // 15 bits of window, and 16 more for gzip's header rather than zlib's.
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("zlib cannot start");
  // deflateBound gives room for the worst case, so a single deflate call with Z_FINISH can end the
  // stream; the surplus is cut off afterwards.
  std::string out(deflateBound(&stream, static_cast<uLong>(text.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int ended = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (ended != Z_STREAM_END)
    throw std::runtime_error("zlib could not compress");
  return out;
}

// The thread starts here and uses the other members at once, so thread_ must stay the last one
// declared.
MetricsRenderer::MetricsRenderer(Render render)
    : render_(std::move(render)), thread_([this] { Loop(); }) {}

MetricsRenderer::~MetricsRenderer() {
  {
    const std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void MetricsRenderer::Request(bool gzip, Done done) {
  {
    const std::lock_guard lock(mutex_);
    asked_.push_back({gzip, std::move(done)});
  }
  wake_.notify_one();
}

void MetricsRenderer::Answer(std::vector<Asked>& batch) {
  Page page;
  page.text = std::make_shared<const std::string>(render_());
  if (std::any_of(batch.begin(), batch.end(), [](const Asked& asked) { return asked.gzip; }))
    page.gzipped = std::make_shared<const std::string>(Gzipped(*page.text));
  for (Asked& asked : batch)
    asked.done(page);
  batch.clear();
}

void MetricsRenderer::Loop() {
  std::vector<Asked> batch;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return quit_ || !asked_.empty(); });
    batch.swap(asked_);
    // Copied under the lock together with the queue, so requests queued before the quit still get
    // their page. Rendering then runs unlocked, and later requests form the next batch.
    const bool quit = quit_;
    lock.unlock();
    if (!batch.empty())
      Answer(batch);
    if (quit)
      return;
    lock.lock();
  }
}

}  // namespace quarnel::exporter
