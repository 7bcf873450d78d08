#pragma once
// A voice detector that hears speech in every frame that is not silent, so a
// test decides what is speech by the samples it feeds.
#include <cstddef>
#include <cstdint>

#include "app/modules/vad_processor.h"

namespace stelvane {
namespace island_test {

class NonZeroIsSpeech final : public VoiceActivityDetector {
public:
    bool is_speech(const std::int16_t* frame, std::size_t samples, int) override {
        for (std::size_t i = 0; i < samples; ++i)
            if (frame[i] != 0) return true;
        return false;
    }
};

}  // namespace island_test
}  // namespace stelvane
