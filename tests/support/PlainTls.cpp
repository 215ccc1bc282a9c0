/*
 * Two OpenSSL endpoints, each with its own context pinned to TLS 1.2 and its own certificate and
 * key, joined only by copying bytes between their memory BIOs. sendTo moves one end's pending
 * output into the other's input. PlainPair builds a client and a server and pumps their handshakes
 * in its constructor, so a constructed pair is ready for SSL_write and readAll.
 */
#include "PlainTls.h"

#include <openssl/err.h>

#include <stdexcept>

namespace testsupport {

TlsEnd::TlsEnd(bool server, const Credential& credential) {
  ctx = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
  X509* cert = readCertificate(credential.certPem);
  EVP_PKEY* key = readKey(credential.keyPem);
  SSL_CTX_use_certificate(ctx, cert);
  SSL_CTX_use_PrivateKey(ctx, key);
  X509_free(cert);
  EVP_PKEY_free(key);
  ssl = SSL_new(ctx);
  in = BIO_new(BIO_s_mem());
  out = BIO_new(BIO_s_mem());
  // The SSL object takes both BIOs, so the SSL_free in the destructor releases them as well.
  SSL_set_bio(ssl, in, out);
  if (server) {
    SSL_set_accept_state(ssl);
  } else {
    SSL_set_connect_state(ssl);
  }
}

TlsEnd::~TlsEnd() {
  SSL_free(ssl);
  SSL_CTX_free(ctx);
}

// `scratch` only ever grows, so one buffer reused across calls stops reallocating once it has
// reached the largest flight. Exactly the pending byte count is moved.
void TlsEnd::sendTo(TlsEnd& other, Bytes& scratch) {
  size_t n = BIO_ctrl_pending(out);
  if (scratch.size() < n) scratch.resize(n);
  BIO_read(out, scratch.data(), static_cast<int>(n));
  BIO_write(other.in, scratch.data(), static_cast<int>(n));
}

size_t TlsEnd::readAll(Bytes& into) {
  size_t total = 0;
  // Keeps reading while ciphertext waits in the BIO or decrypted bytes are buffered. Each SSL_read
  // fills `into` from its start, so only the byte count accumulates, and `into` must already have
  // a nonzero size.
  while (BIO_ctrl_pending(in) > 0 || SSL_pending(ssl) > 0) {
    int n = SSL_read(ssl, into.data(), static_cast<int>(into.size()));
    if (n <= 0) break;
    total += static_cast<size_t>(n);
  }
  ERR_clear_error();
  return total;
}

PlainPair::PlainPair(const Credential& clientCredential, const Credential& serverCredential)
    : client(false, clientCredential), server(true, serverCredential) {
  TlsEnd::Bytes scratch;
  // Each round steps the client, ships its bytes, then steps the server and ships back. The loop
  // ends once both sides finish, or after ten rounds.
  for (int i = 0;
       i < 10 && !(SSL_is_init_finished(client.ssl) && SSL_is_init_finished(server.ssl)); ++i) {
    SSL_do_handshake(client.ssl);
    client.sendTo(server, scratch);
    SSL_do_handshake(server.ssl);
    server.sendTo(client, scratch);
  }
  ERR_clear_error();
  // Only the client's state decides success.
  if (!SSL_is_init_finished(client.ssl)) throw std::runtime_error("plain handshake failed");
}

}  // namespace testsupport
