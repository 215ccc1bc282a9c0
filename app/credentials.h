// The development TLS credential set built into the program (assets/ssl/,
// made by scripts/make-dev-credentials.sh). Each array holds a PEM text; the
// size excludes the terminating zero byte that follows it.
#pragma once

#include <cstddef>

namespace credentials {

extern const unsigned char kRootCertificate[];
extern const std::size_t kRootCertificateSize;

extern const unsigned char kClientCertificate[];
extern const std::size_t kClientCertificateSize;

extern const unsigned char kClientPrivateKey[];
extern const std::size_t kClientPrivateKeySize;

}  // namespace credentials
