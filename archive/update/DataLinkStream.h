#pragma once
// DataLinkStream (class 127): the data of a pending entry comes from a
// caller's stream (standard input, for one). Placing it hands the stream to
// the writer's addItem or addItemEx, which reads the entry's data from it.
// The link never closes the stream, and holds it for its whole life.
//
// The same stream serves every reader of the link's data (getStream, then
// the save): each hand-out after the first rewinds it to where it stood
// when the link was made, so every reader sees the whole data. A stream
// that cannot seek back (a pipe) can be handed out once; a later hand-out
// fails with 206 rather than give a reader the data's remains.
#include <cstdint>

#include "archive/datalink/DataLinkEx.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/streams/QzStream.h"

class DataLinkStream final : public QzImplements<DataLinkEx> {
  public:
    static constexpr QzIidOf<DataLinkStream> kIid{QzIid::DataLinkStreamClass};

    // Holds a reference to stream (null: 104) and notes its position when
    // it can seek; no memory 101.
    static QzPtr<DataLinkStream> create(QzStream* stream);

    // 19, 127, 217: the link; any other number the stream's answer (so 32
    // gives the stream). No reference is added.
    void* getInterface(unsigned int id) override;

    // The name the stream's status reports.
    QzString& getName(QzString& name) const override;
    unsigned int getType() const override { return QzDataLinkType::Stream; }
    // The held stream itself, rewound as above. context and flags are not
    // used.
    QzPtr<QzStream> getStream(QzArchiveContext* context, unsigned int flags) override;
    // The writer's addItem over the stream; *item, when given, receives its
    // answer. A null writer throws 104; the writer's failures (and a
    // stream that cannot be read again, 206) follow the links' failure
    // rule.
    unsigned int processLink(QzArchiveContext* context, QzCreateArchive* writer, QzStat& status,
                             QzArchiveFolder* folder, QzItemOptions* options,
                             QzArchiveItem** item) override;
    // The same through addItemEx with no path and flags unchanged.
    unsigned int processLinkEx(QzArchiveContext* context, CreateArchive* writer, QzStat& status,
                               QzArchiveFolder* folder, QzItemOptions* options, unsigned int flags,
                               QzArchiveItem** item) override;

  private:
    explicit DataLinkStream(QzStream* stream);
    ~DataLinkStream() override = default;

    // The stream for one more reader of the data.
    QzStream* handOut();

    QzPtr<QzStream> stream;
    bool rewindable = false;
    uint64_t start = 0;
    uint32_t startSegment = 0;
    bool handedOut = false;
};
