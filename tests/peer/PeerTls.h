// The phone's TLS 1.2 server. It runs over two memory buffers: the records
// travel inside the protocol (handshake messages first, then the payloads of
// encrypted frames), never on the socket itself.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct ssl_ctx_st;

namespace phonepeer {

// The organisation name the head unit expects in the subject of the phone's
// certificate (ten characters), unless a test configures another one.
extern const char* const kDefaultPhoneOrganization;

// The phone's certificate, its key and any intermediates it sends along.
struct PhoneCredential {
  std::string certPem;
  std::string keyPem;
  std::vector<std::string> chainPems;  // intermediates, leaf's issuer first
};

// Phone credentials made at test time from the shared test PKI. Every variant
// is issued by the root the head unit trusts unless its name says otherwise.
namespace phonecreds {
PhoneCredential standard(const std::string& organization = kDefaultPhoneOrganization);
PhoneCredential expired(const std::string& organization = kDefaultPhoneOrganization);
PhoneCredential notYetValid(const std::string& organization = kDefaultPhoneOrganization);
PhoneCredential otherAuthority(const std::string& organization = kDefaultPhoneOrganization);
// Issued by an intermediate authority that the root signed; the intermediate
// travels in the chain.
PhoneCredential viaIntermediate(const std::string& organization = kDefaultPhoneOrganization);
}  // namespace phonecreds

// The root of the shared test PKI, which issues the head unit's credential.
std::string defaultClientTrustRoot();

class TlsServerContext;

struct TlsServerOptions {
  PhoneCredential credential = phonecreds::standard();
  // Ask the head unit for its client certificate and refuse the handshake
  // without one.
  bool requireClientCertificate = true;
  // When not empty, the head unit's certificate must chain to this root
  // (PEM); when empty, any certificate it presents is taken.
  std::string clientTrustRootPem = defaultClientTrustRoot();
  // When set, the server runs on this context (made from options like
  // these) and the fields above are not read again.
  std::shared_ptr<const TlsServerContext> context;
};

// A server context made once from the options and shared by the peers that
// name it, so that the credentials are parsed and the context built only
// once.
class TlsServerContext {
 public:
  // Nothing when the credentials cannot be loaded; *error then tells why.
  static std::shared_ptr<const TlsServerContext> make(const TlsServerOptions& options,
                                                      std::string* error);
  ~TlsServerContext();
  TlsServerContext(const TlsServerContext&) = delete;
  TlsServerContext& operator=(const TlsServerContext&) = delete;

 private:
  friend class PeerTls;
  explicit TlsServerContext(ssl_ctx_st* ctx) : ctx_(ctx) {}
  ssl_ctx_st* ctx_;
};

// TLS server state over memory buffers. Not thread-safe: one user at a time.
class PeerTls {
 public:
  explicit PeerTls(const TlsServerOptions& options);
  ~PeerTls();
  PeerTls(const PeerTls&) = delete;
  PeerTls& operator=(const PeerTls&) = delete;

  // False when the credentials could not be loaded; error() tells why.
  bool ready() const { return ready_; }

  enum class Step { InProgress, Done, Failed };
  // Feeds handshake bytes from the head unit (may be empty) and runs the
  // handshake as far as it goes. *out receives the bytes to send back, as
  // one flight (may be empty; on failure it may hold an alert).
  Step handshake(const std::string& input, std::string* out);
  bool established() const { return established_; }
  bool failed() const { return failed_; }

  // Encrypts one piece of plaintext into records; false on failure.
  bool encrypt(const std::string& plaintext, std::string* ciphertext);
  // Feeds records from the head unit and appends all plaintext that they
  // complete to *plaintext; a partial record waits for the next call.
  bool decrypt(const std::string& ciphertext, std::string* plaintext);

  // After the handshake: the negotiated protocol ("TLSv1.2"), the cipher,
  // and the subject of the head unit's certificate (empty if none).
  std::string protocolVersion() const;
  std::string cipherName() const;
  std::string clientCertificateSubject() const;

  const std::string& error() const { return error_; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  bool ready_ = false;
  bool established_ = false;
  bool failed_ = false;
  std::string error_;

  void fail(const std::string& what);
  std::string drainOutput();
};

}  // namespace phonepeer
