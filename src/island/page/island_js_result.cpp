/*
 * Turns the QVariant tree of a script result into JSON by recursion, one converter call per value.
 */
#include "island/page/island_js_result.h"

#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <cmath>

#include "base/json.h"

namespace stelvane {

namespace {

Json convert(const QVariant& value, int depth) {
    // The result itself is depth 0, so values nested deeper than 64 levels become null, which
    // bounds the recursion.
    if (!value.isValid() || value.isNull() || depth > 64) return Json();
    switch (value.typeId()) {
        case QMetaType::Bool:
            return value.toBool();
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            return value.toLongLong();
        case QMetaType::Double:
        case QMetaType::Float: {
            const double d = value.toDouble();
            // 3.0 becomes the integer 3, while 2.5 stays a double. The bound lies just under 2^53
            // (about 9.007e15), up to which a double holds each integer exactly; larger values,
            // infinity and NaN stay doubles.
            if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e15) return static_cast<std::int64_t>(d);
            return d;
        }
        case QMetaType::QString:
            return value.toString().toStdString();
        case QMetaType::QVariantMap: {
            Json out = Json::object();
            const QVariantMap map = value.toMap();
            for (auto it = map.begin(); it != map.end(); ++it)
                out[it.key().toStdString()] = convert(it.value(), depth + 1);
            return out;
        }
        case QMetaType::QVariantList:
        case QMetaType::QStringList: {
            Json out = Json::array();
            // An element that cannot be converted is stored as null, so the others keep their
            // positions.
            for (const QVariant& item : value.toList()) out.push_back(convert(item, depth + 1));
            return out;
        }
        default:
            return Json();
    }
}

}  // namespace

Json js_result_to_json(const QVariant& value) {
    return convert(value, 0);
}

}  // namespace stelvane
