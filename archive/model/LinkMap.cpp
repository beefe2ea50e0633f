#include "archive/model/LinkMap.h"

QzPtr<LinkNodeMap> LinkNodeMap::create() {
    LinkNodeMap* made = new (std::nothrow) LinkNodeMap();
    if (!made) throw QzException(QzErr::OutOfMemory);
    return QzPtr<LinkNodeMap>(made);
}

QzPtr<LinkMapMap> LinkMapMap::create() {
    LinkMapMap* made = new (std::nothrow) LinkMapMap();
    if (!made) throw QzException(QzErr::OutOfMemory);
    return QzPtr<LinkMapMap>(made);
}
