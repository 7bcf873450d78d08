#include "backend/random_ids.h"

#include <QUuid>

namespace stelvane {

std::string random_uuid4() {
    // Qt draws version-4 UUIDs from the system's random source.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

}  // namespace stelvane
