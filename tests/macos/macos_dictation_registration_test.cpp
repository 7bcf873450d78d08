#include <gtest/gtest.h>

#include "app/modules/voice_dictation_platform.h"
#include "macos/macos_voice_dictation.h"

using namespace stelvane;

// A binary of its own: the facade's platform table is built once per process.
TEST(MacOSDictationRegistration, TheFacadeFindsTheMacBackendUnderDarwin) {
    register_dictation_backend("Darwin", macos_dictation_backend_entry());
    const auto platform = default_dictation_platform();
    ASSERT_EQ(platform->backends.count("Darwin"), 1u);
    const DictationBackendEntry& entry = platform->backends.at("Darwin");
    ASSERT_TRUE(entry.make_backend);
    EXPECT_NE(entry.make_backend([](const std::string&) {}, [](const std::string&) {}, [](const std::string&) {}),
              nullptr);
    // Here Core Audio cannot be loaded and AVFoundation is absent: an empty list, no failure.
    EXPECT_TRUE(entry.list_devices().empty());
    EXPECT_EQ(platform->backends.count("Linux"), 1u);
}
