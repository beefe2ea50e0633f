#pragma once
// The session interface (30). Only its QzObject part stands so far; the
// session's own slots come with the session. The session answers 15 and 123
// with its crypto-provider side.
#include "foundation/QzObjBase.h"

class QzSession : public QzObject {
  protected:
    ~QzSession() = default;
};
