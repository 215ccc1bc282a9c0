/*
 * Phone-side TLS for the tests: credential variants issued from the shared test PKI, a reusable
 * OpenSSL server context, and PeerTls, which runs a server session over two memory buffers. A
 * caller constructs PeerTls, checks ready(), feeds each flight from the head unit to handshake
 * until it returns Done, and only then uses encrypt and decrypt. A failure sets a lasting failed
 * state whose error text carries the OpenSSL error queue, and after that every step returns
 * failure.
 */
#include "PeerTls.h"

#include "TestPki.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace phonepeer {

const char* const kDefaultPhoneOrganization = "VantrelDev";

namespace phonecreds {

namespace {

// Seconds in a day, for the validity offsets below.
constexpr long kDay = 24L * 3600;

testsupport::CertOptions phoneOptions(const std::string& organization) {
  testsupport::CertOptions options;
  options.commonName = "phone";
  options.organization = organization;
  return options;
}

PhoneCredential fromCredential(const testsupport::Credential& credential) {
  // Only the leaf certificate and key are taken; the chain starts empty and viaIntermediate fills
  // it.
  return PhoneCredential{credential.certPem, credential.keyPem, {}};
}

}  // namespace

PhoneCredential standard(const std::string& organization) {
  return fromCredential(testsupport::TestPki::shared().phone(organization));
}

PhoneCredential expired(const std::string& organization) {
  auto& pki = testsupport::TestPki::shared();
  auto options = phoneOptions(organization);
  // Valid from thirty days ago until one day ago, so it has already expired when issued.
  options.notBeforeOffsetSeconds = -30 * kDay;
  options.notAfterOffsetSeconds = -kDay;
  return fromCredential(pki.issue(options, pki.rootCa()));
}

PhoneCredential notYetValid(const std::string& organization) {
  auto& pki = testsupport::TestPki::shared();
  auto options = phoneOptions(organization);
  // Valid from tomorrow for thirty days, so it is not valid yet when issued.
  options.notBeforeOffsetSeconds = kDay;
  options.notAfterOffsetSeconds = 30 * kDay;
  return fromCredential(pki.issue(options, pki.rootCa()));
}

PhoneCredential otherAuthority(const std::string& organization) {
  auto& pki = testsupport::TestPki::shared();
  // The same subject as standard, but signed by the PKI's other CA instead of its root.
  return fromCredential(pki.issue(phoneOptions(organization), pki.otherCa()));
}

PhoneCredential viaIntermediate(const std::string& organization) {
  auto& pki = testsupport::TestPki::shared();
  testsupport::CertOptions caOptions;
  caOptions.commonName = "intermediate";
  caOptions.isCa = true;
  // The intermediate is a CA certificate signed by the root; the leaf is then signed by the
  // intermediate, whose certificate joins the chain so the head unit can link the leaf to the
  // root.
  const testsupport::Credential intermediate = pki.issue(caOptions, pki.rootCa());
  PhoneCredential credential =
      fromCredential(pki.issue(phoneOptions(organization), intermediate));
  credential.chainPems.push_back(intermediate.certPem);
  return credential;
}

}  // namespace phonecreds

std::string defaultClientTrustRoot() {
  return testsupport::TestPki::shared().rootCa().certPem;
}

namespace {

using testsupport::readCertificate;
using testsupport::readKey;

// Takes any certificate the head unit presents.
int acceptAnyCertificate(int, X509_STORE_CTX*) { return 1; }

std::string takeErrorQueue() {
  std::string text;
  unsigned long code;
  char line[256];
  // Pops every entry, so the queue is empty afterwards; each line is cut at 255 characters and
  // entries are joined by "; ".
  while ((code = ERR_get_error()) != 0) {
    ERR_error_string_n(code, line, sizeof line);
    if (!text.empty()) text += "; ";
    text += line;
  }
  return text;
}

}  // namespace

// Owns the OpenSSL objects of one session; the destructor releases whatever was made, whether or
// not construction finished.
struct PeerTls::State {
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  BIO* in = nullptr;   // records from the head unit
  BIO* out = nullptr;  // records for the head unit

  ~State() {
    if (ssl) {
      SSL_free(ssl);  // also frees both buffers
    } else {
      if (in) BIO_free(in);
      if (out) BIO_free(out);
    }
    if (ctx) SSL_CTX_free(ctx);
  }
};

namespace {

// The server context of the options; nullptr with *error set when it
// cannot be built (the library's error queue is left for the caller).
SSL_CTX* makeServerContext(const TlsServerOptions& options, std::string* error) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) {
    *error = "cannot create the TLS context";
    return nullptr;
  }
  // Minimum and maximum are both TLS 1.2, so no other version can be negotiated.
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);

  X509* cert = readCertificate(options.credential.certPem);
  EVP_PKEY* key = readKey(options.credential.keyPem);
  // check_private_key refuses a key that does not match the certificate.
  const bool loaded = cert && key && SSL_CTX_use_certificate(ctx, cert) == 1 &&
                      SSL_CTX_use_PrivateKey(ctx, key) == 1 &&
                      SSL_CTX_check_private_key(ctx) == 1;
  // The use calls take their own references, so the parsed copies are released here in every case;
  // freeing a null pointer does nothing.
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!loaded) {
    *error = "cannot load the phone's certificate and key";
    SSL_CTX_free(ctx);
    return nullptr;
  }

  for (const std::string& pem : options.credential.chainPems) {
    X509* link = readCertificate(pem);
    // add1 takes its own reference.
    const bool added = link && SSL_CTX_add1_chain_cert(ctx, link) == 1;
    X509_free(link);
    if (!added) {
      *error = "cannot add an intermediate certificate";
      SSL_CTX_free(ctx);
      return nullptr;
    }
  }

  if (options.requireClientCertificate) {
    if (options.clientTrustRootPem.empty()) {
      // With no trust root the callback accepts any certificate, but FAIL_IF_NO_PEER_CERT still
      // refuses a handshake in which the head unit sends none.
      SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                         acceptAnyCertificate);
    } else {
      X509* root = readCertificate(options.clientTrustRootPem);
      const bool trusted =
          root && X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), root) == 1;
      X509_free(root);
      if (!trusted) {
        *error = "cannot load the head unit's trust root";
        SSL_CTX_free(ctx);
        return nullptr;
      }
      // A null callback leaves verification to OpenSSL's own chain check against the store holding
      // the root added above.
      SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
  }
  return ctx;
}

}  // namespace

std::shared_ptr<const TlsServerContext> TlsServerContext::make(const TlsServerOptions& options,
                                                               std::string* error) {
  // Clearing first keeps older, unrelated errors out of the message appended below.
  ERR_clear_error();
  SSL_CTX* ctx = makeServerContext(options, error);
  if (!ctx) {
    const std::string queue = takeErrorQueue();
    if (!queue.empty()) *error += " (" + queue + ")";
    return nullptr;
  }
  // The new object owns ctx and frees it in its destructor; its constructor is private, so make is
  // the only way to build one.
  return std::shared_ptr<const TlsServerContext>(new TlsServerContext(ctx));
}

TlsServerContext::~TlsServerContext() { SSL_CTX_free(ctx_); }

PeerTls::PeerTls(const TlsServerOptions& options) : state_(new State) {
  ERR_clear_error();
  State& s = *state_;
  if (options.context) {
    s.ctx = options.context->ctx_;
    // The State destructor frees its ctx, so a shared context takes an extra reference here while
    // the TlsServerContext keeps its own.
    SSL_CTX_up_ref(s.ctx);
  } else {
    std::string error;
    s.ctx = makeServerContext(options, &error);
    if (!s.ctx) {
      // ready_ stays false and failed_ is set, so every later step refuses.
      fail(error);
      return;
    }
  }

  s.ssl = SSL_new(s.ctx);
  s.in = BIO_new(BIO_s_mem());
  s.out = BIO_new(BIO_s_mem());
  if (!s.ssl || !s.in || !s.out) {
    fail("cannot create the TLS session");
    return;
  }
  SSL_set_bio(s.ssl, s.in, s.out);
  // Puts the session in the server role, so the head unit's ClientHello starts the handshake.
  SSL_set_accept_state(s.ssl);
  ready_ = true;
}

PeerTls::~PeerTls() = default;

void PeerTls::fail(const std::string& what) {
  failed_ = true;
  error_ = what;
  const std::string queue = takeErrorQueue();
  if (!queue.empty()) error_ += " (" + queue + ")";
}

std::string PeerTls::drainOutput() {
  std::string bytes;
  char chunk[4096];
  int n;
  while ((n = BIO_read(state_->out, chunk, sizeof chunk)) > 0) bytes.append(chunk, n);
  return bytes;
}

PeerTls::Step PeerTls::handshake(const std::string& input, std::string* out) {
  out->clear();
  if (!ready_ || failed_) return Step::Failed;
  // Once established, input is ignored and Done repeats with nothing to send.
  if (established_) return Step::Done;
  if (!input.empty() &&
      BIO_write(state_->in, input.data(), static_cast<int>(input.size())) !=
          static_cast<int>(input.size())) {
    fail("cannot buffer handshake bytes");
    return Step::Failed;
  }
  ERR_clear_error();
  const int rc = SSL_do_handshake(state_->ssl);
  if (rc == 1) {
    established_ = true;
    *out = drainOutput();
    return Step::Done;
  }
  const int code = SSL_get_error(state_->ssl, rc);
  *out = drainOutput();  // the next flight, or an alert
  // Waiting for more bytes is the normal pause between flights, not a failure.
  if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) {
    return Step::InProgress;
  }
  std::string what = "handshake failed (error " + std::to_string(code) + ")";
  // When the head unit's certificate failed verification, its reason is added to the message.
  const long verify = SSL_get_verify_result(state_->ssl);
  if (verify != X509_V_OK) {
    what += ", head unit certificate: ";
    what += X509_verify_cert_error_string(verify);
  }
  fail(what);
  return Step::Failed;
}

bool PeerTls::encrypt(const std::string& plaintext, std::string* ciphertext) {
  ciphertext->clear();
  if (!established_ || failed_) return false;
  // Empty plaintext yields no records and succeeds without touching the session.
  if (plaintext.empty()) return true;
  ERR_clear_error();
  size_t written = 0;
  // A partial write counts as failure, since the rest of the plaintext would be lost.
  if (SSL_write_ex(state_->ssl, plaintext.data(), plaintext.size(), &written) != 1 ||
      written != plaintext.size()) {
    fail("cannot encrypt");
    return false;
  }
  *ciphertext = drainOutput();
  return true;
}

bool PeerTls::decrypt(const std::string& ciphertext, std::string* plaintext) {
  if (!established_ || failed_) return false;
  if (!ciphertext.empty() &&
      BIO_write(state_->in, ciphertext.data(), static_cast<int>(ciphertext.size())) !=
          static_cast<int>(ciphertext.size())) {
    fail("cannot buffer records");
    return false;
  }
  // 16384 bytes is the largest plaintext one TLS record carries, so a full record fits in one
  // read.
  char chunk[16384];
  for (;;) {
    ERR_clear_error();
    size_t n = 0;
    // Reads repeat until the session needs more bytes, and all plaintext is appended after
    // whatever *plaintext already held.
    if (SSL_read_ex(state_->ssl, chunk, sizeof chunk, &n) == 1) {
      plaintext->append(chunk, n);
      continue;
    }
    const int code = SSL_get_error(state_->ssl, 0);
    // WANT_READ means every complete record has been consumed; a partial one stays in the input
    // buffer for the next call.
    if (code == SSL_ERROR_WANT_READ) return true;
    // ZERO_RETURN is the head unit's close_notify, and after it this peer counts as failed.
    fail(code == SSL_ERROR_ZERO_RETURN
             ? "the head unit closed the TLS session"
             : "cannot decrypt (error " + std::to_string(code) + ")");
    return false;
  }
}

std::string PeerTls::protocolVersion() const {
  // Empty when construction never made a session.
  return state_->ssl ? SSL_get_version(state_->ssl) : "";
}

std::string PeerTls::cipherName() const {
  return state_->ssl ? SSL_get_cipher_name(state_->ssl) : "";
}

std::string PeerTls::clientCertificateSubject() const {
  if (!state_->ssl) return "";
  // get1 adds a reference, released as soon as the subject is copied out.
  X509* cert = SSL_get1_peer_certificate(state_->ssl);
  if (!cert) return "";
  char line[512];
  // The subject comes in OpenSSL's one-line form, cut to 511 characters.
  X509_NAME_oneline(X509_get_subject_name(cert), line, sizeof line);
  X509_free(cert);
  return line;
}

}  // namespace phonepeer
