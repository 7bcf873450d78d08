#include "macos/mac_speech_engine.h"

namespace stelvane {

#if !defined(__APPLE__)
// No Speech or AVFoundation here; the macOS body is mac_speech_engine.mm.
std::shared_ptr<MacSpeechPlatform> system_mac_speech_platform() {
    return nullptr;
}
#endif

}  // namespace stelvane
