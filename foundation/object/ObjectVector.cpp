#include "foundation/object/ObjectVector.h"

#include <new>
#include <stdexcept>

#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

void* ObjectVector::getInterface(unsigned int id) {
    return qzAnswer<ObjectVector>(this, id);
}

void ObjectVector::push_back(QzObject* object) {
    if (!object) throw QzException(QzErr::InvalidArgument);
    try {
        objects.push_back(object);
    } catch (std::bad_alloc const&) {
        throw QzException(QzErr::OutOfMemory);
    } catch (std::length_error const&) {
        throw QzException(QzErr::OutOfMemory);
    }
    // Only once the entry stands, so that a failed append takes no reference.
    object->addRef();
}

ObjectVector::~ObjectVector() {
    for (QzObject* object : objects)
        object->release();
}
