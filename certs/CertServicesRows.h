#pragma once
// The certificate subsystem's entries in the session's hook tables
// (foundation/QzCertServices.h).

// Fills the hook tables with this folder's stores, database, OpenSSL
// accessors and recipients' key transport. Called once at start-up, by
// qzRegisterFormats().
void qzRegisterCertServicesRows();
