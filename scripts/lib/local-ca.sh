# A certificate authority of this machine's own for TLS on loopback, sourced
# by scripts and tests: a new authority and one server certificate it signed,
# for 127.0.0.1, ::1 and localhost, valid for two days.
#   local_ca_make DIR   writes DIR/ca.pem (the authority, to trust), DIR/server.pem
#                       (the server's certificate and key in one file, as HAProxy
#                       reads it) and DIR/other-ca.pem (an authority nothing is
#                       signed by, for refusals); keys readable by their owner only
local_ca_make() {
  local dir=$1
  mkdir -p "$dir"
  (
    umask 077
    cd "$dir"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
      -subj "/CN=UTOEncrypt local authority" -keyout ca.key -out ca.pem 2>/dev/null
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
      -subj "/CN=another authority" -keyout other-ca.key -out other-ca.pem 2>/dev/null
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=127.0.0.1" \
      -keyout server.key -out server.csr 2>/dev/null
    printf 'subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost\nextendedKeyUsage=serverAuth\n' >server.ext
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
      -extfile server.ext -out server.crt 2>/dev/null
    cat server.crt server.key >server.pem
    rm -f server.csr server.ext ca.srl other-ca.key
  ) && [ -s "$dir/server.pem" ] && [ -s "$dir/ca.pem" ]
}
