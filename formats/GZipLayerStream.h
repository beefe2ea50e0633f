#pragma once
// The decoded data of a gzip file under another format (a .tgz): every
// member in turn, as gzip reads a file of several members, each checked
// against its own trailer (LayerCheckStream.h). After a member come the
// next member's header, the end of the file, or bytes that begin no member
// (passed over, as gzip does); a member begun and cut short, or damaged in
// its data or trailer, is damage. The failure is thrown once, to the pass
// that found it; a later pass ends there with 0. Only a seek to the start
// (the first member decoded anew) and telling the position are offered.
#include <cstdint>

#include "foundation/QzSession.h"
#include "foundation/streams/FilteredStream.h"

class GZipLayerStream final : public FilteredStream {
    friend struct QzMaker;

  public:
    // input stands at the first member's deflate data, its header read. A
    // forward-only input gets a window for the decoder to give back what it
    // read past each member's data. No memory throws 101, no input 104.
    static QzPtr<QzStream> create(QzSession* session, QzStream* input);

    // Answers the decoder's compress-stream interface (the reader above
    // tells its type by it) besides its own.
    void* getInterface(unsigned int id) override;
    uint32_t read(void* buffer, uint32_t count) override;
    uint32_t write(void const* data, uint32_t count) override;
    uint64_t seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t segment) override;
    void copyTo(QzStream* target, uint64_t count, uint64_t* bytesRead,
                uint64_t* bytesWritten) override;
    QzPtr<QzStream> clone() override { return {}; }

  private:
    GZipLayerStream(QzSession* session, QzStream* raw, QzStream* first);

    // Moves on to the member after the current one; false when none follows.
    bool nextMember();

    QzPtr<QzSession> session;
    QzPtr<QzStream> raw;      // the gzip file, on the current member's data
    QzPtr<QzStream> current;  // the current member's checked data
    uint64_t position = 0;    // the decoded bytes handed out this pass
    uint32_t member = 0;      // the current member, 0 the first
    uint32_t failedMember = 0;
    bool ended = false;
    bool failed = false;
};
