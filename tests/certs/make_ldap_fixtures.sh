#!/bin/sh
# The directory of the LDAP tests: a CA and slapd's server certificate (for
# 127.0.0.1 only), people's certificates, slapd.conf (mdb, inetorgperson,
# a size limit of 2) and people.ldif to load with ldapadd.
#   make_ldap_fixtures.sh WORK
set -eu
work=$1
mkdir -p "$work/db" "$work/pki"
cd "$work/pki"
export OPENSSL_CONF=/dev/null

key() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1.key" 2>/dev/null; }

key ca
openssl req -x509 -new -key ca.key -subj "/CN=Directory Test CA" -days 30 -out ca.pem \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign

# leaf NAME SUBJECT DAYS KEYUSAGE [EMAIL]: NAME.der signed by the CA.
leaf() {
  key "$1"
  ext="basicConstraints=CA:FALSE
keyUsage=$4"
  if [ $# -ge 5 ]; then ext="$ext
subjectAltName=email:$5"; fi
  printf '%s\n' "$ext" > "$1.ext"
  openssl req -new -key "$1.key" -subj "$2" -out "$1.csr"
  openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days "$3" \
    -extfile "$1.ext" -out "$1.pem" 2>/dev/null
  openssl x509 -in "$1.pem" -outform DER -out "$1.der"
}

key server
printf 'subjectAltName=IP:127.0.0.1\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n' > server.ext
openssl req -new -key server.key -subj "/CN=ldap.directory.test" -out server.csr
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 \
  -extfile server.ext -out server.pem 2>/dev/null

leaf alice "/CN=Alice/emailAddress=alice@example.org" 30 keyEncipherment,digitalSignature alice@example.org
leaf dave-short "/CN=Dave" 10 keyEncipherment
leaf dave-long "/CN=Dave" 200 keyEncipherment
leaf signer "/CN=Sam" 30 digitalSignature
leaf carol "/CN=Carol" 30 keyEncipherment
leaf mallory "/CN=Mallory" 30 keyEncipherment
leaf literal "/CN=x*)(objectClass=*" 30 keyEncipherment
leaf erin "/CN=Erin" 30 keyEncipherment
openssl x509 -in ca.pem -outform DER -out ca.der
# Erin's certificate with its key as PKCS#12: never read from a directory.
openssl pkcs12 -export -in erin.pem -inkey erin.key -passout pass:erin -out erin.p12
# Frank's certificate ran out yesterday.
key frank
openssl req -new -key frank.key -subj "/CN=Frank" -out frank.csr
printf 'basicConstraints=CA:FALSE\nkeyUsage=keyEncipherment\n' > frank.ext
openssl x509 -req -in frank.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
  -not_before 20200101000000Z -not_after 20200201000000Z -extfile frank.ext -out frank.pem \
  2>/dev/null || openssl x509 -req -in frank.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
  -days -1 -extfile frank.ext -out frank.pem 2>/dev/null
openssl x509 -in frank.pem -outform DER -out frank.der
cd "$work"

cat > slapd.conf <<EOF
include /etc/ldap/schema/core.schema
include /etc/ldap/schema/cosine.schema
include /etc/ldap/schema/inetorgperson.schema
pidfile $work/slapd.pid
argsfile $work/slapd.args
modulepath /usr/lib/ldap
moduleload back_mdb
TLSCACertificateFile $work/pki/ca.pem
TLSCertificateFile $work/pki/server.pem
TLSCertificateKeyFile $work/pki/server.key
database mdb
maxsize 10485760
suffix "dc=example,dc=org"
rootdn "cn=manager,dc=example,dc=org"
rootpw secret
directory $work/db
sizelimit 2
access to attrs=userPassword by anonymous auth by * none
access to * by * read
EOF

p=$work/pki
cat > people.ldif <<EOF
dn: dc=example,dc=org
objectClass: dcObject
objectClass: organization
o: Example
dc: example

dn: ou=people,dc=example,dc=org
objectClass: organizationalUnit
ou: people

dn: cn=Alice,ou=people,dc=example,dc=org
objectClass: inetOrgPerson
cn: Alice
sn: A
mail: alice@example.org
userPassword: wonderland
userCertificate;binary:< file://$p/alice.der

dn: cn=Carol,ou=people,dc=example,dc=org
objectClass: inetOrgPerson
cn: Carol
sn: C
userCertificate;binary:< file://$p/ca.der
userCertificate;binary:< file://$p/carol.der

dn: cn=Dave,ou=people,dc=example,dc=org
objectClass: inetOrgPerson
cn: Dave
sn: D
userCertificate;binary:< file://$p/dave-short.der
userCertificate;binary:< file://$p/dave-long.der

dn: cn=Erin,ou=people,dc=example,dc=org
objectClass: inetOrgPerson
cn: Erin
sn: E
userPKCS12:< file://$p/erin.p12

dn: cn=Frank,ou=people,dc=example,dc=org
objectClass: inetOrgPerson
cn: Frank
sn: F
userCertificate;binary:< file://$p/frank.der

dn: cn=Bob,ou=people,dc=example,dc=org
objectClass: inetOrgPerson
cn: Bob
sn: B
userCertificate;binary:< file://$p/mallory.der

dn: cn=x*)(objectClass\3D*,ou=people,dc=example,dc=org
objectClass: inetOrgPerson
cn: x*)(objectClass=*
sn: X
userCertificate;binary:< file://$p/literal.der

dn: cn=Team,dc=example,dc=org
objectClass: groupOfNames
cn: Team
member: cn=Alice,ou=people,dc=example,dc=org
member: cn=Dave,ou=people,dc=example,dc=org

dn: cn=LoopA,dc=example,dc=org
objectClass: groupOfNames
cn: LoopA
member: cn=LoopB,dc=example,dc=org
member: cn=Alice,ou=people,dc=example,dc=org

dn: cn=LoopB,dc=example,dc=org
objectClass: groupOfNames
cn: LoopB
member: cn=LoopA,dc=example,dc=org
EOF
