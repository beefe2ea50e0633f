#pragma once
// The certificate subsystem's entries in the session's hook table
// (foundation/QzCertServices.h).

// Fills the hook table with this folder's stores, database and OpenSSL
// accessors. Called once at start-up, by qzRegisterFormats().
void qzRegisterCertServicesRows();
