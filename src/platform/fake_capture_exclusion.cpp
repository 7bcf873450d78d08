/*
 * Records the widget before throwing or answering, so failed calls are counted as well.
 */
#include "platform/fake_capture_exclusion.h"

#include <stdexcept>

namespace stelvane {

CaptureExclusionResult FakeCaptureExclusion::apply(QWidget* widget) {
    calls_.push_back(widget);
    if (throws_) throw std::runtime_error("native window unavailable");
    return answer_;
}

}  // namespace stelvane
