#!/bin/sh
# Makes a fresh development TLS credential set for the head unit in
# assets/ssl/ (or in the folder given as the first argument):
#   root_certificate.pem    the authority the phone's certificate must chain to
#   client_certificate.pem  the head unit's own certificate, signed by that root
#   client_private_key.pem  the private key of the head unit's certificate
# The root's own private key is thrown away once it has signed the head
# unit's certificate. These credentials are public development material: a
# head unit that needs its own sets the [general] keys ssl_root_certificate,
# ssl_client_certificate and ssl_private_key instead.
set -eu

out="${1:-$(dirname "$0")/../assets/ssl}"
days=3650
mkdir -p "$out"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
umask 077

openssl req -x509 -new -newkey rsa:2048 -nodes -sha256 -days "$days" \
  -keyout "$work/root.key" -out "$work/root.pem" \
  -subj "/O=Olvane Development/CN=Olvane Development Root" \
  -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null

openssl req -new -newkey rsa:2048 -nodes -sha256 \
  -keyout "$work/client.key" -out "$work/client.csr" \
  -subj "/O=Olvane Development/CN=Olvane Head Unit" 2>/dev/null

cat >"$work/client.ext" <<'EXT'
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=clientAuth
EXT

openssl x509 -req -sha256 -days "$days" -in "$work/client.csr" \
  -CA "$work/root.pem" -CAkey "$work/root.key" \
  -set_serial "0x$(openssl rand -hex 16)" \
  -extfile "$work/client.ext" -out "$work/client.pem" 2>/dev/null

openssl verify -CAfile "$work/root.pem" "$work/client.pem" >/dev/null

cp "$work/root.pem" "$out/root_certificate.pem"
cp "$work/client.pem" "$out/client_certificate.pem"
cp "$work/client.key" "$out/client_private_key.pem"
chmod 644 "$out/root_certificate.pem" "$out/client_certificate.pem"
chmod 600 "$out/client_private_key.pem"
echo "Development credentials written to $out"
