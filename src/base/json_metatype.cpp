// Kept apart from the Qt widget and web engine headers: Json converts to almost
// anything, and Qt's check for a QDataStream operator of the type would then
// also try the stream operators of classes those headers only declare, which
// no compiler accepts.
#include "base/json_metatype.h"

#include <QMetaType>

#include "base/json.h"

namespace stelvane {

void register_json_metatype() {
    qRegisterMetaType<Json>("Json");
}

}  // namespace stelvane
