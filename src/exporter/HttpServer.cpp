/*
 * Runs the HTTP server's event loop on one thread and takes each connection from accept to close.
 * Accept() passes a socket to Admit(), which applies the limits and starts a Session; the session
 * then loops through ReadRequest(), ReadHeader(), Dispatch(), Write() and Written() until it
 * closes. A session has no owner: the handler of its pending operation holds the shared pointer,
 * so it is destroyed when nothing is pending. Sessions and client counts belong to the server's
 * thread, to which answers are posted, while the TLS context and extra headers can be swapped from
 * another thread under a mutex.
 */
#include "exporter/HttpServer.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "exporter/TlsContext.h"

namespace quarnel::exporter {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Headers = std::vector<std::pair<std::string, std::string>>;

// A request is a line and a few headers: more is no scrape.
constexpr std::uint32_t kLargestHeader = 16 * 1024;
constexpr std::uint64_t kLargestBody = 64 * 1024;
// A failed accept (out of descriptors) is tried again after this, rather
// than at once in a loop that would take the thread.
constexpr std::chrono::milliseconds kAcceptRetry{100};
constexpr std::chrono::seconds kShutdownTimeout{2};

// The port is left out, so all connections of a host count together. A dual-stack listener reports
// an IPv4 peer as an IPv4-mapped IPv6 address; it is turned back so that the peer has the same key
// on either kind of listener.
std::string ClientKey(const tcp::endpoint& peer) {
  asio::ip::address address = peer.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  return address.to_string();
}

}  // namespace

HttpAnswer TextAnswer(int status, std::string text) {
  HttpAnswer answer;
  answer.status = status;
  answer.body = std::make_shared<const std::string>(std::move(text));
  return answer;
}

class HttpServer::Impl {
 public:
  Impl(HttpLimits limits, Handler handler, Refused refused)
      : limits_(limits), handler_(std::move(handler)), refused_(std::move(refused)) {}

  void Bind(const ListenAddress& address);
  void Start() {
    // Each pending accept keeps a reference to its element of acceptors_, so the vector must not
    // grow from here on: Bind() has to come before.
    for (tcp::acceptor& acceptor : acceptors_)
      Accept(acceptor);
    thread_ = std::thread([this] { io_.run(); });
  }
  void Stop() {
    // Makes run() return without waiting for pending operations. What they hold, sessions
    // included, is destroyed later with io_.
    io_.stop();
    if (thread_.joinable())
      thread_.join();
  }

  std::optional<std::string> Configure(const WebConfig& config) {
    std::shared_ptr<ssl::context> tls;
    if (config.tls) {
      MadeTlsContext made = MakeTlsContext(*config.tls);
      if (!made.context)
        return made.error;
      tls = std::move(made.context);
    }
    // The context is made before the lock is taken, so the server's thread does not wait for that
    // work. Sessions already open hold their own pointer to the old context, which lives until the
    // last of them is gone.
    const std::lock_guard lock(mutex_);
    tls_ = std::move(tls);
    headers_ = std::make_shared<const Headers>(config.headers);
    return std::nullopt;
  }

  std::size_t Connections() const { return open_.load(); }

  // What every session shares; used on the server's thread only, but the
  // TLS context and the headers, which the configuration may swap.
  asio::io_context& Io() { return io_; }
  const HttpLimits& Limits() const { return limits_; }
  void Handle(const HttpRequest& request, Reply reply) { handler_(request, std::move(reply)); }
  void Refuse(RefusalReason reason) {
    if (refused_)
      refused_(reason);
  }
  std::shared_ptr<const Headers> ExtraHeaders() {
    const std::lock_guard lock(mutex_);
    return headers_;
  }
  // Undoes what Admit() counted. Removing a client at zero keeps the map to clients with a
  // connection open, rather than all that ever came.
  void Closed(const std::string& client) {
    --open_;
    const auto found = per_client_.find(client);
    if (found != per_client_.end() && --found->second == 0)
      per_client_.erase(found);
  }

 private:
  void Accept(tcp::acceptor& acceptor);
  void Admit(tcp::socket socket);

  const HttpLimits limits_;
  const Handler handler_;
  const Refused refused_;
  std::mutex mutex_;
  std::shared_ptr<ssl::context> tls_;
  std::shared_ptr<const Headers> headers_ = std::make_shared<const Headers>();
  std::atomic<std::size_t> open_{0};
  std::unordered_map<std::string, std::size_t> per_client_;
  // After what the sessions use, so that sessions that the event loop still
  // holds when it goes can still say that they closed.
  asio::io_context io_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::vector<tcp::acceptor> acceptors_;
  std::thread thread_;
};

namespace {

// One connection: requests read one at a time, each answered before the
// next is read. `Stream` is a tcp_stream or an ssl_stream over one.
template <typename Stream>
class Session : public std::enable_shared_from_this<Session<Stream>> {
 public:
  Session(HttpServer::Impl& server, std::shared_ptr<ssl::context> tls, Stream stream,
          std::string client)
      : server_(server),
        tls_(std::move(tls)),
        stream_(std::move(stream)),
        client_(std::move(client)),
        answer_timer_(server.Io()) {}
  // The count falls here and not in Close(), so a connection still in its TLS shutdown keeps its
  // place in the limits.
  ~Session() { server_.Closed(client_); }

  void Start() {
    if constexpr (kTls) {
      // The handshake has a deadline of its own and ReadHeader() sets a new one: with 10 s, a TLS
      // client has up to 10 s for the handshake and 10 s more for its first request.
      Lowest().expires_after(server_.Limits().header_timeout);
      stream_.async_handshake(ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code error) {
                                if (error)
                                  return self->Failed(error);
                                self->ReadRequest(true);
                              });
    } else {
      ReadRequest(true);
    }
  }

 private:
  static constexpr bool kTls = !std::is_same_v<Stream, beast::tcp_stream>;

  beast::tcp_stream& Lowest() { return beast::get_lowest_layer(stream_); }

  void Failed(beast::error_code error) {
    if (error == beast::error::timeout)
      server_.Refuse(RefusalReason::kTimeout);
    Close();
  }

  void ReadRequest(bool first) {
    parser_.emplace();
    parser_->header_limit(kLargestHeader);
    parser_->body_limit(kLargestBody);
    // Bytes left in the buffer belong to a request the client sent early. Waiting for more before
    // parsing them could stall until the idle timeout, so they go straight to the parser.
    if (first || buffer_.size() != 0) {
      ReadHeader();
      return;
    }
    // A kept connection may be idle for a while; its next request's header
    // has the header timeout from its first byte on.
    Lowest().expires_after(server_.Limits().idle_timeout);
    stream_.async_read_some(buffer_.prepare(1024), [self = this->shared_from_this()](
                                                       beast::error_code error, std::size_t got) {
      if (error)
        return self->Failed(error);
      self->buffer_.commit(got);
      self->ReadHeader();
    });
  }

  void ReadHeader() {
    // One deadline for the whole read, body included: a client that sends a byte now and then does
    // not extend it.
    Lowest().expires_after(server_.Limits().header_timeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                       if (error)
                         return self->Failed(error);
                       self->Dispatch();
                     });
  }

  void Dispatch() {
    const http::request<http::string_body>& message = parser_->get();
    keep_alive_ = message.keep_alive();
    HttpRequest request;
    request.method = std::string(message.method_string());
    const std::string target(message.target());
    // "/probe?target=a" splits at 6 into "/probe" and "target=a". Without a question mark,
    // substr() takes the whole target and the query stays empty.
    const std::size_t question = target.find('?');
    request.path = target.substr(0, question);
    if (question != std::string::npos)
      request.query = target.substr(question + 1);
    request.authorization = std::string(message[http::field::authorization]);
    request.scrape_timeout = std::string(message["X-Prometheus-Scrape-Timeout-Seconds"]);
    request.accept_encoding = std::string(message[http::field::accept_encoding]);
    request.client = client_;
    head_ = message.method() == http::verb::head;

    // Held by the timer until the answer comes, or the time for it is up.
    answer_timer_.expires_after(server_.Limits().answer_timeout);
    // While the handler works no read or write is pending, so this wait is what keeps the session
    // alive. When Write() cancels it, it is called with an error, which is how the two endings are
    // told apart.
    answer_timer_.async_wait([self = this->shared_from_this()](beast::error_code error) {
      if (!error)
        self->Close();
    });
    // A weak pointer, so that a reply kept for long neither holds a closed connection nor destroys
    // the session on another thread. Posting brings Write() to the server's thread, after
    // Dispatch() has returned.
    std::weak_ptr<Session> weak = this->shared_from_this();
    asio::io_context& io = server_.Io();
    server_.Handle(request, [weak, &io](HttpAnswer answer) {
      asio::post(io, [weak, answer = std::move(answer)]() mutable {
        if (const auto self = weak.lock())
          self->Write(std::move(answer));
      });
    });
  }

  void Write(HttpAnswer answer) {
    if (answered_ || closed_)
      return;
    answered_ = true;
    answer_timer_.cancel();
    // The response refers to the body's bytes without copying them, so the session holds the
    // string until the write is done. A null body is sent as an empty one.
    body_ = answer.body ? answer.body : std::make_shared<const std::string>();
    response_.emplace();
    response_->version(11);
    response_->result(static_cast<unsigned>(answer.status));
    response_->set(http::field::server, "quarnel-exporter");
    response_->set(http::field::content_type, answer.content_type);
    if (answer.gzipped)
      response_->set(http::field::content_encoding, "gzip");
    for (const auto& [name, value] : answer.headers)
      response_->set(name, value);
    for (const auto& [name, value] : *server_.ExtraHeaders())
      response_->set(name, value);
    // Set after the added headers, which replace earlier ones of the same name, so that keep-alive
    // and length are decided here whatever those headers said. A HEAD answer states the length
    // that the GET would have.
    response_->keep_alive(keep_alive_);
    response_->content_length(body_->size());
    if (!head_)
      response_->body() = http::span_body<const char>::value_type(body_->data(), body_->size());
    Lowest().expires_after(server_.Limits().write_timeout);
    serializer_.emplace(*response_);
    if (head_)
      serializer_->split(true);
    const auto written = [self = this->shared_from_this()](beast::error_code error, std::size_t) {
      if (error)
        return self->Failed(error);
      self->Written();
    };
    // For HEAD the write ends after the header: the client would take body bytes for the start of
    // the next answer.
    if (head_)
      http::async_write_header(stream_, *serializer_, written);
    else
      http::async_write(stream_, *serializer_, written);
  }

  void Written() {
    // Taken down from the user to the used: the serializer refers to the response, the response to
    // the body.
    serializer_.reset();
    response_.reset();
    body_.reset();
    answered_ = false;
    if (!keep_alive_)
      return Close();
    ReadRequest(false);
  }

  void Close() {
    if (closed_)
      return;
    // Set before anything is cancelled or closed, as the operations this ends can come back
    // through Failed() to Close().
    closed_ = true;
    answer_timer_.cancel();
    if constexpr (kTls) {
      // The TLS shutdown waits for the peer's part, which may never come; after two seconds it
      // fails and the socket is closed all the same.
      Lowest().expires_after(kShutdownTimeout);
      stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {
        beast::error_code ignored;
        self->Lowest().socket().close(ignored);
      });
    } else {
      beast::error_code ignored;
      Lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
      Lowest().socket().close(ignored);
    }
  }

  HttpServer::Impl& server_;
  // The TLS context the session began with, whatever a reload does since:
  // it must outlive the stream.
  const std::shared_ptr<ssl::context> tls_;
  Stream stream_;
  const std::string client_;
  // Room for the largest request allowed: 16384 bytes of header and 65536 of body, 81920 in all.
  beast::flat_buffer buffer_{kLargestHeader + kLargestBody};
  std::optional<http::request_parser<http::string_body>> parser_;
  asio::steady_timer answer_timer_;
  std::shared_ptr<const std::string> body_;
  std::optional<http::response<http::span_body<const char>>> response_;
  std::optional<http::response_serializer<http::span_body<const char>>> serializer_;
  bool keep_alive_ = false;
  bool head_ = false;
  bool answered_ = false;
  bool closed_ = false;
};

}  // namespace

void HttpServer::Impl::Bind(const ListenAddress& address) {
  const auto open = [this](const asio::ip::address& host, int port, bool dual) {
    tcp::acceptor acceptor(io_);
    const tcp::endpoint endpoint(host, static_cast<unsigned short>(port));
    beast::error_code error;
    acceptor.open(endpoint.protocol(), error);
    if (error)
      return false;
    // Not SO_REUSEPORT: a second exporter on the same port fails to start
    // rather than share it unseen.
    acceptor.set_option(asio::socket_base::reuse_address(true), error);
    if (host.is_v6())
      acceptor.set_option(asio::ip::v6_only(!dual), error);
    acceptor.bind(endpoint, error);
    if (!error)
      acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error)
      return false;
    acceptors_.push_back(std::move(acceptor));
    return true;
  };
  bool bound = false;
  if (address.host.empty()) {
    // Every address: IPv6's takes IPv4 too on Linux; where the host has no
    // IPv6 at all, IPv4's alone.
    bound = open(asio::ip::address_v6::any(), address.port, true) ||
            open(asio::ip::address_v4::any(), address.port, false);
  } else {
    beast::error_code error;
    // Parses a numeric address and looks up no names, so a host name ends in the exception below.
    const asio::ip::address host = asio::ip::make_address(address.host, error);
    bound = !error && open(host, address.port, false);
  }
  if (!bound)
    throw std::runtime_error("cannot bind the address (in use, or not this host's?)");
}

void HttpServer::Impl::Accept(tcp::acceptor& acceptor) {
  acceptor.async_accept(io_, [this, &acceptor](beast::error_code error, tcp::socket socket) {
    if (error == asio::error::operation_aborted)
      return;
    if (error) {
      // Out of descriptors, most likely: wait a little, then go on.
      auto timer = std::make_shared<asio::steady_timer>(io_, kAcceptRetry);
      // The handler holds the timer's own pointer; without it the timer would be destroyed on
      // return and its wait cancelled.
      timer->async_wait([this, &acceptor, timer](beast::error_code) { Accept(acceptor); });
      return;
    }
    Admit(std::move(socket));
    Accept(acceptor);
  });
}

void HttpServer::Impl::Admit(tcp::socket socket) {
  beast::error_code error;
  const tcp::endpoint peer = socket.remote_endpoint(error);
  if (error)
    return;
  const std::string client = ClientKey(peer);
  if (open_.load() >= limits_.connections) {
    Refuse(RefusalReason::kConnections);
    return;  // closed as the socket goes
  }
  // Makes an entry of 0 for a new client. With a limit of 256, the connection that finds 255 is
  // let in and the one that finds 256 is not. A refused client's entry is 0 only where the limit
  // is 0, and is then removed.
  std::size_t& mine = per_client_[client];
  if (mine >= limits_.connections_per_client) {
    if (mine == 0)
      per_client_.erase(client);
    Refuse(RefusalReason::kClientConnections);
    return;
  }
  ++mine;
  ++open_;
  socket.set_option(tcp::no_delay(true), error);
  std::shared_ptr<ssl::context> tls;
  {
    const std::lock_guard lock(mutex_);
    tls = tls_;
  }
  if (tls) {
    using TlsStream = beast::ssl_stream<beast::tcp_stream>;
    // Taken before the call below, because the order in which arguments are evaluated is not
    // fixed: tls may already be moved from when the stream is made.
    ssl::context& context = *tls;
    std::make_shared<Session<TlsStream>>(
        *this, std::move(tls), TlsStream(beast::tcp_stream(std::move(socket)), context), client)
        ->Start();
  } else {
    std::make_shared<Session<beast::tcp_stream>>(*this, nullptr,
                                                 beast::tcp_stream(std::move(socket)), client)
        ->Start();
  }
}

HttpServer::HttpServer(const ListenAddress& address, HttpLimits limits, Handler handler,
                       Refused refused)
    : impl_(std::make_unique<Impl>(limits, std::move(handler), std::move(refused))) {
  // Binding on the caller's thread lets the exception reach the caller, before there is a thread
  // to join.
  impl_->Bind(address);
  impl_->Start();
}

HttpServer::~HttpServer() {
  // Destroying a std::thread that is still joinable ends the program, so the thread is joined
  // before Impl goes.
  impl_->Stop();
}

std::optional<std::string> HttpServer::Configure(const WebConfig& config) {
  return impl_->Configure(config);
}

std::size_t HttpServer::Connections() const {
  return impl_->Connections();
}

}  // namespace quarnel::exporter
