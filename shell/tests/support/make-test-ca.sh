#!/usr/bin/env bash
# make-test-ca.sh DIR: writes a fresh test CA (ca.crt, ca.key) and a server
# certificate issued by it (server.crt, server.key) into DIR. The server
# certificate covers every host name the hermetic hosts file maps to
# loopback, the service's subdomains and IP:127.0.0.1.
set -euo pipefail

dir=${1:?usage: make-test-ca.sh DIR}
mkdir -p "$dir"
cd "$dir"

names=(pelnor.ru www.pelnor.ru id.pelnor.ru static.pelnor.ru releases.pelnor.ru
       '*.pelnor.ru' evilpelnor.ru vk.com id.vk.com oauth.vk.com
       accounts.google.com mc.yandex.ru other.test localhost)
san=""
for n in "${names[@]}"; do san+="DNS:$n,"; done
san+="IP:127.0.0.1"

# EC keys: generated in milliseconds, accepted by OpenSSL, GnuTLS and Python.
openssl ecparam -name prime256v1 -genkey -noout -out ca.key 2>/dev/null
openssl req -x509 -new -key ca.key -sha256 -days 30 -subj "/CN=Pelnor Test CA" \
  -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -addext "subjectKeyIdentifier=hash" \
  -out ca.crt 2>/dev/null

openssl ecparam -name prime256v1 -genkey -noout -out server.key 2>/dev/null
openssl req -new -key server.key -subj "/CN=pelnor.ru" -out server.csr 2>/dev/null
cat >server.ext <<EXT
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
subjectAltName=$san
EXT
openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial \
  -sha256 -days 30 -extfile server.ext -out server.crt 2>/dev/null
rm -f server.csr server.ext ca.srl
chmod 0644 ca.crt server.crt
chmod 0600 ca.key server.key
