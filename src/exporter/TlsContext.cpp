/*
 * Builds a server-side OpenSSL context from the parsed settings. Each load that fails ends the
 * work with a null context and a message naming the file. Client certificates are handled last:
 * first the CA they are checked against, then how strictly they are asked for.
 */
#include "exporter/TlsContext.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/ssl.hpp>

namespace quarnel::exporter {
namespace {

namespace ssl = boost::asio::ssl;

int OpenSslVersion(TlsVersion version) {
  switch (version) {
    case TlsVersion::kTls10:
      return TLS1_VERSION;
    case TlsVersion::kTls11:
      return TLS1_1_VERSION;
    case TlsVersion::kTls12:
      return TLS1_2_VERSION;
    case TlsVersion::kTls13:
      return TLS1_3_VERSION;
  }
  // Reached only by a value that is none of the enumerators.
  return TLS1_2_VERSION;
}

std::string Failed(const std::string& what, const std::string& file, const std::string& why) {
  return what + " '" + file + "': " + why;
}

}  // namespace

MadeTlsContext MakeTlsContext(const TlsServerConfig& config) {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
  SSL_CTX* native = context->native_handle();
  context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                       ssl::context::no_sslv3 | ssl::context::single_dh_use |
                       ssl::context::no_compression);
  SSL_CTX_set_min_proto_version(native, OpenSslVersion(config.min_version));
  // Without a maximum in the configuration, OpenSSL's own ceiling stays in force.
  if (config.max_version)
    SSL_CTX_set_max_proto_version(native, OpenSslVersion(*config.max_version));
  boost::system::error_code error;
  context->use_certificate_chain_file(config.cert_file, error);
  if (error)
    return {nullptr, Failed("cannot load the certificate", config.cert_file, error.message())};
  context->use_private_key_file(config.key_file, ssl::context::pem, error);
  if (error)
    return {nullptr, Failed("cannot load the key", config.key_file, error.message())};
  // Compares the key with the certificate, so it has to follow both loads.
  if (SSL_CTX_check_private_key(native) != 1)
    return {nullptr, Failed("the key does not fit the certificate", config.key_file, "")};

  // Sessions resumed with a client certificate need a context of their own.
  static const unsigned char kSessionContext[] = "quarnel-exporter";
  // The length leaves out the terminating zero: 16 bytes, within OpenSSL's limit of 32.
  SSL_CTX_set_session_id_context(native, kSessionContext, sizeof kSessionContext - 1);

  // load_verify_file sets what client certificates are checked against; the list of names is only
  // sent to clients. The context takes ownership of that list, so it is not freed here.
  if (!config.client_ca_file.empty()) {
    context->load_verify_file(config.client_ca_file, error);
    if (error)
      return {nullptr, Failed("cannot load the client CA", config.client_ca_file, error.message())};
    // The CA's name goes to the client, which picks its certificate by it.
    if (STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(config.client_ca_file.c_str()))
      SSL_CTX_set_client_CA_list(native, names);
  }
  switch (config.client_auth) {
    case ClientAuth::kNone:
      context->set_verify_mode(ssl::verify_none);
      break;
    case ClientAuth::kRequest:
    case ClientAuth::kRequireAny:
      // Any certificate, checked by no one.
      context->set_verify_mode(config.client_auth == ClientAuth::kRequest
                                   ? ssl::verify_peer
                                   : ssl::verify_peer | ssl::verify_fail_if_no_peer_cert);
      // Returning true overrides OpenSSL's own finding; without this callback a self-signed client
      // certificate would end the handshake.
      context->set_verify_callback([](bool, ssl::verify_context&) { return true; });
      break;
    case ClientAuth::kVerifyIfGiven:
      // verify_peer alone admits a client that sends no certificate, but a certificate that fails
      // the check ends the handshake.
      context->set_verify_mode(ssl::verify_peer);
      break;
    case ClientAuth::kRequireAndVerify:
      context->set_verify_mode(ssl::verify_peer | ssl::verify_fail_if_no_peer_cert);
      break;
  }
  return {context, {}};
}

}  // namespace quarnel::exporter
