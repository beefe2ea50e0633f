/*
 * Creates the two empty link maps, whose constructors are private, through qzMake.
 */
#include "archive/model/LinkMap.h"

QzPtr<LinkNodeMap> LinkNodeMap::create() {
    return qzMake<LinkNodeMap>();
}

QzPtr<LinkMapMap> LinkMapMap::create() {
    return qzMake<LinkMapMap>();
}
