#pragma once
// The certificates' HTTP exchange over the fetch library's client: certs/
// and fetch/ lie side by side, so the link between them is made here.
void qzRegisterCertHttpExchange();
