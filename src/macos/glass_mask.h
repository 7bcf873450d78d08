#pragma once
// The silhouette the glass shows through, as a mask path: the island's pill
// ("notch", with concave shoulder fillets into the top edge) or the chat
// panel's card (a rounded rectangle with one straight side).
#include <string>
#include <vector>

#include "macos/mac_window_ops.h"

namespace stelvane {

// s: shoulder width (≥ 0); w: the pill's width; W × H the glass window; r the
// clamped corner radius. Mask coordinates: origin bottom-left, y upward.
std::vector<MaskOp> glass_mask_path(const std::string& shape, double s, double w, double W, double H, double r);

}  // namespace stelvane
