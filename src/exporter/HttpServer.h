// The exporter's HTTP server, on Boost.Beast: one thread with one event
// loop serves every connection, so that no number of clients, idle or slow,
// holds up another's answer. Connections are limited in all and per client
// address; a request's header must come within the header timeout of its
// connection (or of its first byte, on a kept connection), an idle kept
// connection is closed after the idle timeout, and an answer must be taken
// within the write timeout. Plain HTTP, or TLS (OpenSSL) with client
// certificates where the web configuration asks.
//
// What a request asks is the handler's business: it is called on the
// server's thread, must not block, and answers through `reply`, from any
// thread, once.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "exporter/ExporterHealth.h"
#include "exporter/ListenAddress.h"
#include "exporter/WebConfig.h"

namespace quarnel::exporter {

struct HttpLimits {
  std::size_t connections = 1024;
  std::size_t connections_per_client = 256;
  std::chrono::milliseconds header_timeout{10000};
  std::chrono::milliseconds idle_timeout{120000};
  std::chrono::milliseconds write_timeout{60000};
  // How long a request may wait for its handler's answer before the
  // connection is closed: beyond any /probe's budget.
  std::chrono::milliseconds answer_timeout{150000};
};

struct HttpRequest {
  std::string method;
  std::string path;   // without the query
  std::string query;  // what follows '?', as sent
  std::string authorization;
  std::string scrape_timeout;  // X-Prometheus-Scrape-Timeout-Seconds
  std::string accept_encoding;
  std::string client;  // the client's address
};

struct HttpAnswer {
  int status = 200;
  std::string content_type = "text/plain; charset=utf-8";
  std::shared_ptr<const std::string> body;  // may be shared by many answers
  bool gzipped = false;
  std::vector<std::pair<std::string, std::string>> headers;
};

// A plain-text answer.
HttpAnswer TextAnswer(int status, std::string text);

class HttpServer {
 public:
  using Reply = std::function<void(HttpAnswer)>;
  using Handler = std::function<void(const HttpRequest&, Reply)>;
  using Refused = std::function<void(RefusalReason)>;

  // Binds `address` (every address: IPv6 and IPv4 where the host has IPv6,
  // else IPv4) and serves from a thread of its own; throws
  // std::runtime_error when it cannot bind.
  HttpServer(const ListenAddress& address, HttpLimits limits, Handler handler, Refused refused);
  // Stops serving at once: connections are closed, answers not yet given
  // are dropped.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // TLS as the configuration says, for connections accepted from now on
  // (none: plain HTTP), and the headers added to every answer. On an error
  // (a file that cannot be read, a key that does not fit the certificate)
  // nothing changes and the error is returned.
  std::optional<std::string> Configure(const WebConfig& config);

  // Open connections now (an estimate from another thread).
  std::size_t Connections() const;

  // The server's inside, which its sessions share.
  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quarnel::exporter
