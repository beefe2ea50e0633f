#pragma once
// A counted list of objects, stored and shared as one object (class 150).
// Each entry holds one reference; entries are added only through push_back.
#include <cstddef>
#include <vector>

#include "foundation/object/QzObjBase.h"

class ObjectVector : public QzImplements<QzObject> {
  public:
    static constexpr QzIidOf<ObjectVector> kIid{QzIid::ObjectVectorClass};

    ObjectVector() noexcept = default;

    void* getInterface(unsigned int id) override;

    // Appends object and adds a reference to it. Null throws 104; a list that
    // cannot grow throws 101 and adds nothing. The same object may be listed
    // more than once, with one reference per entry.
    void push_back(QzObject* object);

    std::size_t size() const noexcept { return objects.size(); }
    // Borrowed; index must be below size().
    QzObject* operator[](std::size_t index) const noexcept { return objects[index]; }

  protected:
    // Releases the objects from the first to the last.
    ~ObjectVector() override;

  private:
    std::vector<QzObject*> objects;
};
