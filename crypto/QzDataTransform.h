#pragma once
// Interface 17: a block transform that enciphers or deciphers a byte stream
// piece by piece; its final call pads or checks and strips the padding.
#include <cstdint>

#include "foundation/object/QzInterfaceIds.h"
#include "foundation/object/QzObjBase.h"

class QzDataTransform : public QzObject {
  public:
    static constexpr QzIidOf<QzDataTransform> kIid{QzIid::DataTransform};

    // Capability bits; 0x4: the transform holds back its last block until
    // the final call (a decryptor of a block cipher).
    virtual unsigned int capabilities() = 0;
    virtual unsigned int inputBlockSize() = 0;
    virtual unsigned int outputBlockSize() = 0;
    // inSize bytes from in into out; the bytes written. final on the last
    // call of the stream, with or without data. outSize must be at least
    // inSize + block - 1, and one block more on the final call.
    virtual unsigned int transform(void const* in, unsigned int inSize, void* out,
                                   unsigned int outSize, bool final) = 0;

  protected:
    ~QzDataTransform() = default;
};

using QzDataTransformPtr = QzPtr<QzDataTransform, QzDataTransform>;
