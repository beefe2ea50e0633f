#pragma once
// A split-archive listener that records the folders it is asked for and
// answers through a function of the test (no function: 3, give up).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/QzArchiveServices.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/object/QzString.h"
#include "tests/support/TestText.h"

namespace testsupport {

struct NeedCall {
    uint32_t segment;
    bool newDisk;
    std::string name;
    std::string folder;
};

class ListenerDouble final : public QzImplements<QzSplitArchiveListener> {
  public:
    static QzPtr<ListenerDouble> create() { return QzPtr<ListenerDouble>(new ListenerDouble()); }
    void* getInterface(unsigned int) override { return nullptr; }
    unsigned int onNeedDirectory(unsigned int segment, bool newDisk, wchar_t const* name,
                                 QzString& folder) override {
        calls.push_back(
            {segment, newDisk, testsupport::narrow(name), testsupport::narrow(folder.c_str())});
        return answer ? answer(calls.size(), folder) : 3;
    }
    unsigned int onDisplayError(unsigned short) override { return 0; }
    unsigned int askOverwrite(wchar_t const*, bool&) override { return 0; }

    std::vector<NeedCall> calls;
    // Called with the 1-based number of the call; may change the folder.
    std::function<unsigned int(size_t, QzString&)> answer;

  private:
    ListenerDouble() = default;
    ~ListenerDouble() override = default;
};

}  // namespace testsupport
