#pragma once
// The certificate listing of the command line: one line per certificate
// with its name and the status of its check, and the listing of a store of
// the local certificate database.
#include <cstdint>

#include "foundation/QzCertServices.h"

// One line for the certificate; null prints nothing.
void printCert(QzCertificate* certificate);
// Every certificate of the store selection (MY 0xf0001, ADDRESSBOOK
// 0xf0002, CA 0x30004, ROOT 0x30005); a store that cannot be opened: 102.
void listCert(uint32_t store);
