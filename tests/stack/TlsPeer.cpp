/*
 * A hand-driven TLS server over two memory BIOs. Bytes from the head unit are written into the
 * input BIO, OpenSSL is advanced, and whatever it wrote to the output BIO is drained and returned.
 * The constructor pins the context to a version range, loads the leaf credential and any extra
 * chain certificates, then puts the connection into accept state. handshakeStep, encrypt and
 * decrypt clear the OpenSSL error queue so that expected stalls leave nothing behind. runHandshake
 * alternates SslWrapper::handshake and handshakeStep until the wrapper stops returning a negative
 * result.
 */
#include "TlsPeer.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <stdexcept>

namespace stacktest {

TlsPeer::TlsPeer(const testsupport::Credential& credential,
                 const std::vector<testsupport::Credential>& chain, int minVersion,
                 int maxVersion) {
  mContext = SSL_CTX_new(TLS_server_method());
  SSL_CTX_set_min_proto_version(mContext, minVersion);
  SSL_CTX_set_max_proto_version(mContext, maxVersion);
  X509* cert = testsupport::readCertificate(credential.certPem);
  EVP_PKEY* key = testsupport::readKey(credential.keyPem);
  if (SSL_CTX_use_certificate(mContext, cert) != 1 || SSL_CTX_use_PrivateKey(mContext, key) != 1) {
    throw std::runtime_error("TlsPeer: credential rejected");
  }
  X509_free(cert);
  EVP_PKEY_free(key);
  for (const auto& extra : chain) {
    X509* link = testsupport::readCertificate(extra.certPem);
    // add1 takes its own reference to the certificate, so the local copy can be freed straight
    // after.
    SSL_CTX_add1_chain_cert(mContext, link);
    X509_free(link);
  }
  mSsl = SSL_new(mContext);
  mIn = BIO_new(BIO_s_mem());
  mOut = BIO_new(BIO_s_mem());
  // SSL_set_bio gives both BIOs to mSsl, so the SSL_free in the destructor releases them as well.
  SSL_set_bio(mSsl, mIn, mOut);
  SSL_set_accept_state(mSsl);
}

TlsPeer::~TlsPeer() {
  SSL_free(mSsl);
  SSL_CTX_free(mContext);
}

std::vector<uint8_t> TlsPeer::drainWrite() {
  // The vector is sized to exactly the pending byte count, so one BIO_read empties the output BIO.
  std::vector<uint8_t> out(BIO_ctrl_pending(mOut));
  if (!out.empty()) BIO_read(mOut, out.data(), static_cast<int>(out.size()));
  return out;
}

std::vector<uint8_t> TlsPeer::handshakeStep(const std::vector<uint8_t>& input) {
  ERR_clear_error();
  if (!input.empty()) BIO_write(mIn, input.data(), static_cast<int>(input.size()));
  // The result is ignored because a WANT_READ stall is normal mid-handshake; progress is read
  // through handshakeDone or by the caller's next step.
  SSL_do_handshake(mSsl);
  ERR_clear_error();
  return drainWrite();
}

std::vector<uint8_t> TlsPeer::encrypt(const void* data, size_t length) {
  ERR_clear_error();
  if (SSL_write(mSsl, data, static_cast<int>(length)) != static_cast<int>(length)) {
    throw std::runtime_error("TlsPeer: SSL_write failed");
  }
  return drainWrite();
}

std::vector<uint8_t> TlsPeer::decrypt(const std::vector<uint8_t>& ciphertext) {
  ERR_clear_error();
  if (!ciphertext.empty()) BIO_write(mIn, ciphertext.data(), static_cast<int>(ciphertext.size()));
  std::vector<uint8_t> plain;
  uint8_t chunk[16384];
  for (;;) {
    // Reads until SSL_read reports no more data; an incomplete record stays buffered in mIn for
    // the next call.
    int n = SSL_read(mSsl, chunk, sizeof(chunk));
    if (n <= 0) break;
    plain.insert(plain.end(), chunk, chunk + n);
  }
  ERR_clear_error();
  return plain;
}

int runHandshake(SslWrapper& wrapper, TlsPeer& peer) {
  IoBuffer out;
  int result = wrapper.handshake(nullptr, 0, &out);
  // At most ten rounds. The loop stops early once the wrapper returns a non-negative result, or
  // when the peer has nothing to send.
  for (int round = 0; round < 10 && result < 0; ++round) {
    std::vector<uint8_t> toPeer;
    // The wrapper's first two output bytes are not TLS data (HandshakeStartsWithClientHello sees
    // 0x00 0x03 before the 0x16 record type), so only the rest goes to the peer.
    if (out.size() >= 2) toPeer.assign(out.begin() + 2, out.begin() + out.size());
    out.release();
    std::vector<uint8_t> reply = peer.handshakeStep(toPeer);
    if (reply.empty()) break;
    result = wrapper.handshake(reply.data(), reply.size(), &out);
  }
  return result;
}

}  // namespace stacktest
