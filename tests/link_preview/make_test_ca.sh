#!/bin/sh
# Makes a test CA and a server certificate it signed, in folder $1 with file prefix $2, for the
# names and addresses in $3 (a subjectAltName value).
set -eu
dir=$1 prefix=$2 names=$3
cd "$dir"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
  -subj "/CN=$prefix test CA" -keyout "$prefix-ca.key" -out "$prefix-ca.crt" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
  2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=$prefix server" \
  -keyout "$prefix.key" -out "$prefix.csr" 2>/dev/null
printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' "$names" \
  > "$prefix.ext"
openssl x509 -req -in "$prefix.csr" -CA "$prefix-ca.crt" -CAkey "$prefix-ca.key" \
  -CAcreateserial -days 2 -extfile "$prefix.ext" -out "$prefix.crt" 2>/dev/null
