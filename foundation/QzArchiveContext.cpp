/*
 * Stateless default bodies for the two context interfaces: a setter drops its argument without
 * taking a reference, and the matching getter goes on answering empty or 0. No call affects a
 * later one, so their order does not matter. A subclass that stores a value has to override the
 * setter and its getter together.
 */
#include "foundation/QzArchiveContext.h"

#include "foundation/object/QzErrors.h"

// The answers of a context with nothing set.

QzSessionPtr QzArchiveContext::getSession() {
    return QzSessionPtr();
}

void QzArchiveContext::addProgressListener(QzProgressListener*) {}

void QzArchiveContext::removeProgressListener(QzProgressListener*) {}

void QzArchiveContext::removeProgressListeners() {}

unsigned int QzArchiveContext::getProgressListenerCount() {
    return 0;
}

QzPtr<QzProgressListener> QzArchiveContext::getProgressListener(unsigned int) {
    // Agrees with the count of 0: even index 0 is past the end, so there is no listener to return.
    throw QzException(QzErr::InvalidArgument);
}

QzPtr<QzItemFilterListener> QzArchiveContext::getFilterListener() {
    return QzPtr<QzItemFilterListener>();
}

void QzArchiveContext::setFilterListener(QzItemFilterListener*) {}

QzPtr<QzPasswordListener> QzArchiveContext::getPasswordListener() {
    return QzPtr<QzPasswordListener>();
}

void QzArchiveContext::setPasswordListener(QzPasswordListener*) {}

QzPtr<QzSplitArchiveListener> QzArchiveContext::getSplitListener() {
    return QzPtr<QzSplitArchiveListener>();
}

void QzArchiveContext::setSplitListener(QzSplitArchiveListener*) {}

QzPtr<QzObject> QzArchiveContext::getObject(wchar_t const*) {
    return QzPtr<QzObject>();
}

// Empty here means no earlier object under that name; the new one is not kept, so getObject still
// finds nothing.
QzPtr<QzObject> QzArchiveContext::setObject(wchar_t const*, QzObject*) {
    return QzPtr<QzObject>();
}

QzPtr<QzObject> QzArchiveContext::getArchiveObject(QzArchiveRootFolder*, wchar_t const*) {
    return QzPtr<QzObject>();
}

QzPtr<QzObject> QzArchiveContext::setArchiveObject(QzArchiveRootFolder*, wchar_t const*,
                                                   QzObject*) {
    return QzPtr<QzObject>();
}

QzPtr<QzArchiveLocator> QzArchiveContext::getArchiveLocator() {
    return QzPtr<QzArchiveLocator>();
}

void QzArchiveContext::setArchiveLocator(QzArchiveLocator*) {}

unsigned int QzArchiveContext2::getFlags() {
    return 0;
}

// After setFlags(5), getFlags still answers 0.
void QzArchiveContext2::setFlags(unsigned int) {}
