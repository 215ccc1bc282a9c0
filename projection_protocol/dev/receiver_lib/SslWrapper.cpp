/*
 * Runs the client side of a TLS 1.2 session over in-memory buffers rather than a socket: bytes to
 * and from the phone pass through readBio and writeBio in State. init parses the PEM texts and
 * builds the context, the connection object and the root store. handshake is then fed the phone's
 * handshake bytes and returns outgoing ones, framed with a two-byte message type, until it reports
 * completion, after which verifyPeer checks the peer certificate. Afterwards plaintext goes in
 * through encryptionPipelineEnqueue and ciphertext comes out through encryptionPipelineDequeue,
 * and the reverse pair decrypts. One mutex in State serialises every use of the OpenSSL objects,
 * and shutdown, also run by the destructor, frees them.
 */
#include "SslWrapper.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "FrameCodec.h"
#include "StackLog.h"
#include "protos.pb.h"

// The organisation name a peer certificate must carry until setExpectedPeerName changes it.
const char* const SslWrapper::kDefaultExpectedPeerName = "VantrelDev";

// Holds every OpenSSL object behind the class; each pointer is null until created and is freed and
// nulled again by shutdown.
struct SslWrapper::State {
  X509* rootCertificate = nullptr;
  X509* clientCertificate = nullptr;
  BIO* readBio = nullptr;   // bytes from the phone, read by the TLS object
  BIO* writeBio = nullptr;  // bytes produced by the TLS object for the phone
  EVP_PKEY* privateKey = nullptr;
  SSL_CTX* context = nullptr;
  SSL* mSsl = nullptr;
  X509_STORE* store = nullptr;
  std::string expectedPeerName = SslWrapper::kDefaultExpectedPeerName;
  // Serialises every use of the SSL object and the two buffers.
  std::mutex lock;
};

namespace {

// Reads the first PEM certificate in the text; on a parse failure it returns null and leaves an
// error on the library's queue, which init clears. The memory buffer only views the string and is
// freed before returning.
X509* parseCertificate(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return nullptr;
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return cert;
}

EVP_PKEY* parsePrivateKey(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return nullptr;
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return key;
}

// Logs each queued library error through logErrorQueueCallback, then empties the queue so later
// calls start clean.
void printErrorQueue() {
  ERR_print_errors_cb(SslWrapper::logErrorQueueCallback, nullptr);
  ERR_clear_error();
}

// The organisation name of a certificate subject, whole, as UTF-8.
std::string organisationName(X509* cert) {
  X509_NAME* subject = X509_get_subject_name(cert);
  if (subject == nullptr) return std::string();
  // Searching from -1 starts at the first entry, and the first organisation entry is taken; an
  // absent entry, an absent value or a failed conversion gives an empty string.
  int index = X509_NAME_get_index_by_NID(subject, NID_organizationName, -1);
  if (index < 0) return std::string();
  ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
  if (value == nullptr) return std::string();
  unsigned char* utf8 = nullptr;
  int length = ASN1_STRING_to_UTF8(&utf8, value);
  if (length < 0) return std::string();
  // ASN1_STRING_to_UTF8 allocates the buffer, so its bytes are copied into the string and the
  // buffer is released.
  std::string name(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
  OPENSSL_free(utf8);
  return name;
}

}  // namespace

SslWrapper::SslWrapper() : mState(new State) {}

SslWrapper::~SslWrapper() { shutdown(); }

bool SslWrapper::init(const std::string& rootCertificate, const std::string& clientCertificate,
                      const std::string& privateKey) {
  stackLog("OpenSSL is the SSL implementation used in the receiver-lib.");
  // Loads the library's error strings so that logged error lines are readable.
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);

  // Stops before touching State when the random generator is not seeded; nothing has been
  // allocated by then.
  if (RAND_status() != 1) {
    stackLog("No /dev/urandom - Must seed RNG manually.");
    return false;
  }

  std::lock_guard<std::mutex> lock(mState->lock);
  State& s = *mState;
  // Parse results are checked only where they are used below, so a bad key text is reported as a
  // key failure rather than a parse failure.
  s.rootCertificate = parseCertificate(rootCertificate);
  s.clientCertificate = parseCertificate(clientCertificate);
  s.privateKey = parsePrivateKey(privateKey);
  // A text that does not parse shows up at the step that uses it.
  ERR_clear_error();

  s.context = SSL_CTX_new(TLS_client_method());
  if (s.context == nullptr) {
    stackLog("Failed to allocate SSL_CTX.");
    return false;
  }
  // A failure from here on returns with the earlier objects still held in State; shutdown, run at
  // the latest by the destructor, frees those.
  if (s.clientCertificate == nullptr ||
      SSL_CTX_use_certificate(s.context, s.clientCertificate) != 1) {
    stackLog("Failed to set client certificate.");
    return false;
  }
  if (s.privateKey == nullptr || SSL_CTX_use_PrivateKey(s.context, s.privateKey) != 1) {
    stackLog("Failed to set private key.");
    return false;
  }
  // TLS 1.2 only.
  SSL_CTX_set_options(s.context, SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1);
  SSL_CTX_set_min_proto_version(s.context, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(s.context, TLS1_2_VERSION);

  // The connection object is made after the certificate and key are set, because SSL_new takes
  // them from the context and prepareConnection checks the key against the certificate.
  if (!prepareConnection(s)) return false;

  s.store = X509_STORE_new();
  if (s.store == nullptr) {
    stackLog("Failed to allocate x509 store.");
    return false;
  }
  // The root certificate goes into a separate store used by verifyPeer rather than into the
  // context.
  if (s.rootCertificate == nullptr || X509_STORE_add_cert(s.store, s.rootCertificate) != 1) {
    stackLog("Failed to add root certificate.");
    return false;
  }
  X509_STORE_set_flags(s.store, 0);

  // The link is marked initialised only once every step has succeeded.
  mLinkState = kStateInitialised;
  return true;
}

// Builds the per-connection objects from s.context for both init and initSharedForTesting, so each
// wrapper gets its own connection object and buffers even when the context is shared.
bool SslWrapper::prepareConnection(State& s) {
  s.mSsl = SSL_new(s.context);
  if (s.mSsl == nullptr) {
    stackLog("Failed to allocate SSL.");
    return false;
  }
  // Fails when no private key is set or the key does not match the client certificate.
  if (SSL_check_private_key(s.mSsl) != 1) {
    stackLog("SSL check private key failed!");
    return false;
  }

  s.readBio = BIO_new(BIO_s_mem());
  if (s.readBio == nullptr) {
    stackLog("Failed to allocate read bio.");
    return false;
  }
  s.writeBio = BIO_new(BIO_s_mem());
  if (s.writeBio == nullptr) {
    stackLog("Failed to allocate write bio.");
    return false;
  }
  // Attaching hands both buffers to the SSL object, which frees them along with itself.
  SSL_set_bio(s.mSsl, s.readBio, s.writeBio);
  // Client role: the first SSL_do_handshake writes the opening handshake message into writeBio.
  SSL_set_connect_state(s.mSsl);
  return true;
}

bool SslWrapper::initSharedForTesting(const SslWrapper& source) {
  // A self-copy is refused before locking, because it would lock the same mutex twice.
  if (&source == this) return false;
  // scoped_lock acquires both mutexes with its deadlock-avoidance algorithm, whichever order two
  // wrappers are locked in.
  std::scoped_lock lock(mState->lock, source.mState->lock);
  State& s = *mState;
  const State& from = *source.mState;
  // Requires a source that completed init's context and store steps, and a target that has no
  // context yet.
  if (from.context == nullptr || from.store == nullptr || s.context != nullptr) return false;
  // Each reference taken here is dropped by shutdown, as the objects that
  // init makes are.
  s.rootCertificate = from.rootCertificate;
  X509_up_ref(s.rootCertificate);
  s.clientCertificate = from.clientCertificate;
  X509_up_ref(s.clientCertificate);
  s.privateKey = from.privateKey;
  EVP_PKEY_up_ref(s.privateKey);
  s.context = from.context;
  SSL_CTX_up_ref(s.context);
  s.store = from.store;
  X509_STORE_up_ref(s.store);
  s.expectedPeerName = from.expectedPeerName;
  if (!prepareConnection(s)) return false;
  mLinkState = kStateInitialised;
  return true;
}

// Returns SSL_do_handshake's result: 1 when the handshake is complete, otherwise not done yet or
// failed, with mLinkState telling which.
int SslWrapper::handshake(const void* input, size_t length, IoBuffer* out) {
  std::lock_guard<std::mutex> lock(mState->lock);
  State& s = *mState;
  if (s.mSsl == nullptr) {
    mLinkState = kStateHandshakeFailed;
    return 0;
  }
  ERR_clear_error();
  // Input from the phone is appended to readBio before the handshake step consumes it; a null or
  // empty input just runs the step, as on the first call that starts the handshake.
  if (input != nullptr && length > 0) {
    BIO_write(s.readBio, input, static_cast<int>(length));
  }
  int result = SSL_do_handshake(s.mSsl);
  int error = SSL_get_error(s.mSsl, result);
  stackLog("ssl state=%s %d", SSL_state_string_long(s.mSsl), result);

  if (result == 1) {
    mLinkState = kStateHandshakeComplete;
    stackLog("SSL version=%s Cipher name=%s", SSL_get_version(s.mSsl),
             SSL_get_cipher_name(s.mSsl));
  } else if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
    size_t pending = BIO_ctrl_pending(s.writeBio);
    // Outgoing bytes are framed as a two-byte big-endian message type followed by the ciphertext:
    // with 300 bytes pending, 302 are allocated, bytes 0–1 hold the type and bytes 2–301 the
    // handshake data. Nothing is written when out is null, nothing is pending or allocation fails.
    if (pending > 0 && out != nullptr && out->allocate(pending + 2)) {
      FrameCodec::writeBe16(out->data, ovra::MESSAGE_ENCAPSULATED_SSL);
      int read = BIO_read(s.writeBio, out->data + 2, static_cast<int>(pending));
      // A short read would leave a partial frame, so the buffer is released instead.
      if (read != static_cast<int>(pending)) out->release();
    }
  } else {
    mLinkState = kStateHandshakeFailed;
    printErrorQueue();
  }
  return result;
}

void SslWrapper::correctAsn1UtcTime(ASN1_STRING* time) {
  // Only the UTCTime form carries the offset variant this correction is
  // for; a GeneralizedTime (dates from 2050 on) is verified as it stands.
  if (time == nullptr || ASN1_STRING_type(time) != V_ASN1_UTCTIME) return;
  // A plain UTCTime is 13 characters, twelve digits plus Z; a longer one carries an offset after
  // the seconds. Only the first twelve characters are kept and Z is appended, so the offset is
  // dropped rather than applied: a 17-character value with a sign and four offset digits becomes
  // 13 characters.
  if (ASN1_STRING_length(time) <= 13) return;
  ASN1_UTCTIME* copy = ASN1_UTCTIME_new();
  if (copy == nullptr) return;
  // The work is done on a copy, so time changes only when every step succeeds.
  if (ASN1_STRING_copy(copy, time) == 1) {
    unsigned char text[13];
    memcpy(text, ASN1_STRING_get0_data(copy), 12);
    text[12] = 'Z';
    if (ASN1_STRING_set(copy, text, sizeof(text)) == 1) ASN1_STRING_copy(time, copy);
  }
  ASN1_UTCTIME_free(copy);
}

// Returns STATUS_SUCCESS, the specific not-yet-valid or expired status, or
// STATUS_AUTHENTICATION_FAILURE for any other failure.
int SslWrapper::verifyPeer() {
  std::string expected;
  X509* peer = nullptr;
  STACK_OF(X509)* chain = nullptr;
  X509_STORE* store = nullptr;
  {
    // Only pointer and name copies are taken under the lock; the name check and chain verification
    // run unlocked.
    std::lock_guard<std::mutex> lock(mState->lock);
    if (mState->mSsl == nullptr) return ovra::STATUS_AUTHENTICATION_FAILURE;
    // get1 adds a reference to the peer certificate, which X509_free drops on each return path
    // once it is known to be non-null; the chain is not owned and is not freed.
    peer = SSL_get1_peer_certificate(mState->mSsl);
    chain = SSL_get_peer_cert_chain(mState->mSsl);
    store = mState->store;
    expected = mState->expectedPeerName;
  }
  if (peer == nullptr) return ovra::STATUS_AUTHENTICATION_FAILURE;

  // The whole organisation name must equal the expected one.
  std::string name = organisationName(peer);
  if (name != expected) {
    stackLog("Invalid peer certificate name %s", name.c_str());
    X509_free(peer);
    return ovra::STATUS_AUTHENTICATION_FAILURE;
  }

  // The validity times are normalised in place on the peer certificate before the chain check
  // reads them.
  correctAsn1UtcTime(X509_getm_notBefore(peer));
  correctAsn1UtcTime(X509_getm_notAfter(peer));

  int status = ovra::STATUS_AUTHENTICATION_FAILURE;
  X509_STORE_CTX* context = X509_STORE_CTX_new();
  if (context != nullptr && X509_STORE_CTX_init(context, store, peer, chain) == 1) {
    // With mUseFixedTime set, validity is judged at mFixedTime instead of the current clock.
    if (mUseFixedTime) X509_STORE_CTX_set_time(context, 0, static_cast<time_t>(mFixedTime));
    int verified = X509_verify_cert(context);
    int error = X509_STORE_CTX_get_error(context);
    stackLog("Verify returned: %s", X509_verify_cert_error_string(error));
    if (verified == 1) {
      status = ovra::STATUS_SUCCESS;
    } else if (error == X509_V_ERR_CERT_NOT_YET_VALID) {
      status = ovra::STATUS_AUTHENTICATION_FAILURE_CERT_NOT_YET_VALID;
    } else if (error == X509_V_ERR_CERT_HAS_EXPIRED) {
      status = ovra::STATUS_AUTHENTICATION_FAILURE_CERT_EXPIRED;
    }
  }
  // Freeing a null context does nothing, so this one cleanup also covers the allocation failure.
  X509_STORE_CTX_free(context);
  X509_free(peer);
  // Clears errors left by the verification so they do not appear in a later printErrorQueue.
  ERR_clear_error();
  return status;
}

// Encrypts the plaintext into writeBio and returns how many ciphertext bytes wait there for
// encryptionPipelineDequeue; returns -1 when no connection exists or SSL_write writes nothing.
int SslWrapper::encryptionPipelineEnqueue(void* data, size_t length) {
  std::lock_guard<std::mutex> lock(mState->lock);
  State& s = *mState;
  if (s.mSsl != nullptr) {
    // The error queue is not consulted here, so it needs no clearing first.
    int written = SSL_write(s.mSsl, data, static_cast<int>(length));
    if (written > 0) return static_cast<int>(BIO_ctrl_pending(s.writeBio));
  }
  stackLog("Failed to write data to mState->mSsl!");
  return -1;
}

int SslWrapper::encryptionPipelineDequeue(void* out, size_t length) {
  std::lock_guard<std::mutex> lock(mState->lock);
  // Copies up to length ciphertext bytes out of writeBio; returns -1 when the buffer was never
  // created.
  int read = mState->writeBio ? BIO_read(mState->writeBio, out, static_cast<int>(length)) : -1;
  if (read < 0) stackLog("Failed to read from encryption pipeline.");
  return read;
}

bool SslWrapper::decryptionPipelineEnqueue(void* data, size_t length) {
  std::lock_guard<std::mutex> lock(mState->lock);
  int written = mState->readBio ? BIO_write(mState->readBio, data, static_cast<int>(length)) : -1;
  // The ciphertext is accepted whole or not at all; a partial write counts as failure.
  if (written < 0 || static_cast<size_t>(written) < length) {
    stackLog("Failed to write data to the read bio!");
    return false;
  }
  return true;
}

// Returns the plaintext byte count, 0 when more ciphertext is needed, and -1 on error or with no
// connection.
int SslWrapper::decryptionPipelineDequeue(void* out, size_t length) {
  std::lock_guard<std::mutex> lock(mState->lock);
  State& s = *mState;
  if (s.mSsl == nullptr) return -1;
  // With no ciphertext left in the read buffer and no plaintext held back,
  // SSL_read could only ask for more input: skip the call.
  if (BIO_ctrl_pending(s.readBio) == 0 && SSL_pending(s.mSsl) == 0) return 0;
  ERR_clear_error();
  int read = SSL_read(s.mSsl, out, static_cast<int>(length));
  if (read >= 0) return read;
  int error = SSL_get_error(s.mSsl, read);
  // WANT_READ means a record is still incomplete: the caller enqueues more ciphertext and tries
  // again.
  if (error == SSL_ERROR_WANT_READ) return 0;
  stackLog("Error from SSL_read (ret=%d, sslErr=%d):", read, error);
  printErrorQueue();
  return -1;
}

void SslWrapper::shutdown() {
  if (!mState) return;
  std::lock_guard<std::mutex> lock(mState->lock);
  State& s = *mState;
  if (s.mSsl != nullptr) {
    // The SSL object owns the two buffers attached to it.
    SSL_free(s.mSsl);
  } else {
    // Without an SSL object the buffers were never attached, so they are freed directly.
    BIO_free(s.readBio);
    BIO_free(s.writeBio);
  }
  // Every pointer is nulled after freeing and the free functions ignore null, so a second call,
  // such as the destructor's after an explicit one, frees nothing again.
  s.mSsl = nullptr;
  s.readBio = nullptr;
  s.writeBio = nullptr;
  // The context and store may be shared through initSharedForTesting; each free drops one
  // reference, so the last wrapper holding them releases them.
  SSL_CTX_free(s.context);
  s.context = nullptr;
  X509_STORE_free(s.store);
  s.store = nullptr;
  X509_free(s.rootCertificate);
  s.rootCertificate = nullptr;
  X509_free(s.clientCertificate);
  s.clientCertificate = nullptr;
  EVP_PKEY_free(s.privateKey);
  s.privateKey = nullptr;
  ERR_clear_error();
}

int SslWrapper::getProtocolVersion() {
  std::lock_guard<std::mutex> lock(mState->lock);
  // Returns 0 before init or after shutdown, otherwise OpenSSL's version code for the connection.
  return mState->mSsl ? SSL_version(mState->mSsl) : 0;
}

// Called by ERR_print_errors_cb once per error line; returning 1 lets it go on to the next line.
int SslWrapper::logErrorQueueCallback(const char* line, size_t length, void* /*context*/) {
  // The library's lines end with a line break of their own.
  while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) --length;
  stackLog("  %.*s", static_cast<int>(length), line);
  return 1;
}

// Takes effect at the next verifyPeer, which copies the name under the same lock.
void SslWrapper::setExpectedPeerName(const std::string& name) {
  std::lock_guard<std::mutex> lock(mState->lock);
  mState->expectedPeerName = name;
}

std::string SslWrapper::expectedPeerName() const {
  std::lock_guard<std::mutex> lock(mState->lock);
  return mState->expectedPeerName;
}
