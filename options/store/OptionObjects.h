#pragma once
// The objects of the option store, typed: each type an id may carry maps to
// its kind at compile time (a type no id carries does not compile), and an
// id that carries another kind answers null and NotHandled.
#include <type_traits>

#include "options/store/QzOptionData.h"

class CertConfigData;
class QzBuffer;
class QzCertificate;
class QzCompressProfile;
class QzItemFilter;
class QzSession;

template <class T>
consteval QzOptionObject qzOptionObjectOf() {
    using K = QzOptionObject;
    // clang-format off
    if constexpr (std::is_same_v<T, QzCompressProfile>) return K::CompressProfile;
    else if constexpr (std::is_same_v<T, QzItemFilter>) return K::ItemFilter;
    else if constexpr (std::is_same_v<T, QzCertificate>) return K::Certificate;
    else if constexpr (std::is_same_v<T, QzBuffer>) return K::Passphrase;
    else if constexpr (std::is_same_v<T, CertConfigData>) return K::CertConfig;
    else if constexpr (std::is_same_v<T, QzSession>) return K::Session;
    else static_assert(!sizeof(T*), "no option-data id carries this type");
    // clang-format on
}

class QzOptionObjects {
  public:
    template <class T>
    static T* get(QzOptionData& store, unsigned int id, unsigned int* status) {
        void* object = nullptr;
        unsigned int answer = QzOptionStatus::NotHandled;
        if (store.objectKind(id) == qzOptionObjectOf<T>()) answer = store.getObject(id, &object);
        if (status) *status = answer;
        return static_cast<T*>(object);
    }
    template <class T>
    static unsigned int set(QzOptionData& store, unsigned int id, T* object) {
        if (store.objectKind(id) != qzOptionObjectOf<T>()) return QzOptionStatus::NotHandled;
        return store.setObject(id, object);
    }
};

// The object id carries, borrowed (null when absent or of another kind);
// status, when given, gets the store's status word.
template <class T>
T* optionObject(QzOptionData& store, unsigned int id, unsigned int* status = nullptr) {
    return QzOptionObjects::get<T>(store, id, status);
}

template <class T>
unsigned int setOptionObject(QzOptionData& store, unsigned int id, T* object) {
    return QzOptionObjects::set<T>(store, id, object);
}
