// The OpenSSL context of the web configuration's tls_server_config.
#pragma once

#include <memory>
#include <string>

#include "exporter/WebConfig.h"

namespace boost::asio::ssl {
class context;
}

namespace quarnel::exporter {

struct MadeTlsContext {
  std::shared_ptr<boost::asio::ssl::context> context;
  std::string error;  // why there is none
};

// Loads the certificate chain, its key and the client CA, and sets the
// versions and what is asked of clients.
MadeTlsContext MakeTlsContext(const TlsServerConfig& config);

}  // namespace quarnel::exporter
