#pragma once
// The translated text as a QString, for labels and menus. Inside a QObject
// the name tr is QObject::tr, which knows nothing of our strings table.
#include <QString>
#include <string>

#include "app/helpers/localization.h"

namespace stelvane {

inline QString tr_qstring(const std::string& key, const FormatFields& fields = {}) {
    return QString::fromStdString(tr(key, fields));
}

}  // namespace stelvane
