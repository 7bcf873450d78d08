/*
 * Runs CoreAudioDevices against an in-memory fake HAL and checks how it picks and labels input
 * devices, reads and sets the default input, binds one by UID and restores an earlier one. The
 * test and the object under test share the fake through one pointer, so a test plants devices and
 * failing statuses first, makes the call, then reads back what the fake recorded. Where log lines
 * matter, a LogCapture has to exist before the call that writes them. Several tests also check
 * that string references handed out by the fake were released exactly once.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "base/log_capture.h"
#include "macos/core_audio_devices.h"
#include "macos/fake_core_audio_hal.h"

using namespace stelvane;
using macos_test::FakeCoreAudioHal;
using macos_test::FakeDevice;
using macos_test::le32;

namespace {

// Members initialise in declaration order, so hal has to stay above devices, which is built from
// it.
struct Fixture {
    std::shared_ptr<FakeCoreAudioHal> hal = std::make_shared<FakeCoreAudioHal>();
    CoreAudioDevices devices{hal};
};

// The buffer count becomes the four little-endian bytes at the start of the stream data: 1 passes
// as an input, 0 does not. Passing nullopt as the name forces the label to come from the UID.
FakeDevice mic(std::uint32_t id, std::string uid, std::optional<std::string> name, std::uint32_t buffers = 1) {
    FakeDevice d;
    d.id = id;
    d.uid = std::move(uid);
    d.name = std::move(name);
    d.streams = le32(buffers);
    return d;
}

}  // namespace

// The first character lands in the highest byte: 'd' 'e' 'v' '#' are 0x64 0x65 0x76 0x23, giving
// 0x64657623.
TEST(CoreAudioFourcc, TagsReadBigEndianAndOnlyFourBytes) {
    EXPECT_EQ(_fourcc("dev#"), 0x64657623u);
    EXPECT_EQ(_fourcc("dIn "), 0x64496E20u);
    EXPECT_EQ(_fourcc("glob"), kAudioObjectPropertyScopeGlobal);
    EXPECT_EQ(_fourcc("inpt"), 0x696E7074u);
    EXPECT_EQ(_fourcc("slay"), kAudioDevicePropertyStreamConfiguration);
    EXPECT_THROW(_fourcc("abc"), std::invalid_argument);
    EXPECT_THROW(_fourcc("abcde"), std::invalid_argument);
    EXPECT_THROW(_fourcc("abc\xC3\xA9"), std::invalid_argument);  // four characters, five bytes
    // Bytes above 0x7F must be widened as unsigned; a sign-extended 0xC3 would overwrite the bytes
    // above it.
    EXPECT_EQ(_fourcc("ab\xC3\xA9"), 0x6162C3A9u);                // three characters, four bytes
}

// A five-part USB engine UID yields its third part, unless that part is empty, when the whole UID
// stays. Other UIDs are cut before ":input", or kept whole if they have no such tag.
TEST(CoreAudioLabels, LabelFromUid) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"BuiltInMicrophoneDevice:input:x", "BuiltInMicrophoneDevice"},
        {"AppleUSBAudioEngine:Vendor:Yeti Stereo:14200000:1", "Yeti Stereo"},
        {"AppleUSBAudioEngine:Vendor::14200000:1", "AppleUSBAudioEngine:Vendor::14200000:1"},
        {"AppleUSBAudioEngine:Vendor:Yeti", "AppleUSBAudioEngine:Vendor:Yeti"},  // three parts only
        {"appleusbaudioengine:V:Yeti:1", "appleusbaudioengine:V:Yeti:1"},        // prefix case matters
        {"Plain", "Plain"},
    };
    for (const auto& [uid, label] : cases) EXPECT_EQ(_label_from_uid(uid), label) << uid;
}

// Seventeen devices go in and six come out, in the order the HAL lists them. Each rejected device
// is set up to fail one particular rule, so keep its other properties acceptable when editing a
// row.
TEST(CoreAudioList, InputRulesOrderAndDeduplication) {
    Fixture f;
    auto& d = f.hal->devices;
    // The name holds no "speaker", so the UID alone has to reject this device.
    d.push_back(mic(1, "BuiltInSpeakerDevice", "Altavoces", 1));  // speaker UID
    d.push_back(mic(2, "Foo_SpeakerDevice", "Mic", 1));           // ends with speakerdevice
    d.push_back(mic(3, "Card:output", "Line", 1));                // ends with :output
    d.push_back(mic(4, "Card:output:2", "Line", 1));              // :output without :input
    d.push_back(mic(5, "Dock", "MacBook Pro Speakers", 1));       // speaker name, no mic
    d.push_back(mic(6, "Headset", "Speaker Mic", 1));             // speaker and mic: goes on
    FakeDevice tagged = mic(7, "Virtual:input", "Virtual In");
    // With no stream data to read, this device can be listed only because its UID ends in
    // ":input".
    tagged.streams = std::nullopt;  // listed without a stream read
    d.push_back(tagged);
    d.push_back(mic(8, "Silent", "Silent In", 0));  // zero buffers
    FakeDevice short_blob = mic(9, "Short", "Short In");
    short_blob.streams = std::vector<std::uint8_t>{1, 0, 0};  // fewer than 4 bytes
    d.push_back(short_blob);
    d.push_back(mic(10, "  Spaced  ", "  Spaced Mic  "));  // trimmed
    // A UID counts as seen only once it is listed. If this rejected device reserved "Dup", the
    // valid one after it would be lost.
    d.push_back(mic(11, "Dup", "Skipped first", 0));       // fails input rules
    d.push_back(mic(12, "Dup", "Dup second", 1));          // same UID, now listed
    d.push_back(mic(13, "Dup", "Dup third", 1));           // already listed
    d.push_back(mic(14, "", "No uid", 1));                 // empty UID
    FakeDevice no_uid = mic(15, "x", "Unreadable uid");
    no_uid.uid = std::nullopt;
    d.push_back(no_uid);
    d.push_back(mic(16, "AppleUSBAudioEngine:Blue:Yeti:1:1", std::nullopt, 1));  // label from UID
    d.push_back(mic(17, "Card:input:3", "   ", 1));                              // blank name, label before :input

    const auto list = f.devices.list_coreaudio_input_devices();
    const std::vector<MicrophoneEntry> expected = {
        {"Headset", "Speaker Mic"},
        {"Virtual:input", "Virtual In"},
        {"Spaced", "Spaced Mic"},
        {"Dup", "Dup second"},
        {"AppleUSBAudioEngine:Blue:Yeti:1:1", "Yeti"},
        {"Card:input:3", "Card"},
    };
    EXPECT_EQ(list, expected);
    EXPECT_EQ(std::count(f.hal->stream_reads.begin(), f.hal->stream_reads.end(), 7u), 0);
    // The speaker UID rules the device out before its streams are read.
    EXPECT_EQ(std::count(f.hal->stream_reads.begin(), f.hal->stream_reads.end(), 1u), 0);
    // Every UID and name reference handed out went back exactly once.
    EXPECT_FALSE(f.hal->strings().empty());
    // Catches both a leak and a double release. The non-empty check before it matters because a
    // run without strings could pass here too.
    EXPECT_TRUE(f.hal->every_string_released_once());
}

// The label has to be worked out before the speaker rule runs, since this device has no name of
// its own to test.
TEST(CoreAudioList, SpeakerRuleSeesTheLabelMadeFromTheUid) {
    Fixture f;
    f.hal->devices.push_back(mic(1, "Room Speaker:input:1", std::nullopt, 1));
    // Label "Room Speaker" (no mic): left out, although the UID ends in an input tag.
    EXPECT_TRUE(f.devices.list_coreaudio_input_devices().empty());
    EXPECT_TRUE(f.hal->every_string_released_once());
}

// Turning name_direct off forces the copy path. The second name has three characters but nine
// bytes, so it needs ten with the terminator; a buffer sized by character count would be too
// short.
TEST(CoreAudioList, NameWithoutDirectPointerIsCopiedWithRoomForTheTerminator) {
    struct Case {
        std::string name;
        bool copy_fails;
        std::string label;
    };
    const std::vector<Case> cases = {
        {"USB Mic", false, "USB Mic"},
        {"\xE9\xBA\xA6\xE5\x85\x8B\xE9\xA3\x8E", false, "\xE9\xBA\xA6\xE5\x85\x8B\xE9\xA3\x8E"},  // only 3-byte chars
        {"USB Mic", true, "Fallback:input"},  // copy fails: the label comes from the UID
    };
    for (const Case& c : cases) {
        Fixture f;
        FakeDevice d = mic(1, c.copy_fails ? "Fallback:input:1" : "usb-1", c.name);
        d.name_direct = false;
        d.name_copy_fails = c.copy_fails;
        f.hal->devices.push_back(d);
        const auto list = f.devices.list_coreaudio_input_devices();
        // Must be an ASSERT: it ends the test before list[0] is read from an empty list.
        ASSERT_EQ(list.size(), 1u) << c.name;
        EXPECT_EQ(list[0].label, c.copy_fails ? "Fallback" : c.label);
        EXPECT_TRUE(f.hal->every_string_released_once());
    }
}

// Listing takes two reads, the size and then the ids, and a failure of either gives an empty list.
TEST(CoreAudioList, UnreadableDeviceListGivesEmpty) {
    {
        Fixture f;
        f.hal->devices.push_back(mic(1, "a", "A"));
        f.hal->devices_size_status = 1;
        EXPECT_TRUE(f.devices.list_coreaudio_input_devices().empty());
    }
    {
        Fixture f;
        f.hal->devices.push_back(mic(1, "a", "A"));
        f.hal->devices_data_status = 1;
        EXPECT_TRUE(f.devices.list_coreaudio_input_devices().empty());
    }
    {
        Fixture f;
        f.hal->devices.push_back(mic(1, "a", "A"));
        f.hal->devices_size_override = 3;  // less than one id
        EXPECT_TRUE(f.devices.list_coreaudio_input_devices().empty());
        // The one call is the size query; with 3 / 4 = 0 ids, the data is never requested.
        EXPECT_EQ(f.hal->calls, 1);
    }
    {
        Fixture f;
        f.hal->devices.push_back(mic(1, "a", "A"));
        f.hal->devices.push_back(mic(2, "b", "B"));
        // 7 / 4 leaves one whole id, so only "a" is listed.
        f.hal->devices_size_override = 7;  // the remainder is dropped
        EXPECT_EQ(f.devices.list_coreaudio_input_devices(), (std::vector<MicrophoneEntry>{{"a", "A"}}));
    }
}

TEST(CoreAudioDefaultInput, GetAndSet) {
    Fixture f;
    f.hal->default_input = 0;
    // Zero from a successful read is a value; only a failed status gives nullopt.
    EXPECT_EQ(f.devices.get_default_input_device_id(), std::optional<std::uint32_t>(0));
    f.hal->get_default_status = 5;
    EXPECT_EQ(f.devices.get_default_input_device_id(), std::nullopt);

    LogCapture log;
    EXPECT_TRUE(f.devices.set_default_input_device_id(42));
    EXPECT_EQ(f.hal->default_input, 42u);
    // The status is logged as unsigned 32-bit lowercase hex, so a high bit does not turn into a
    // minus sign.
    f.hal->set_default_status = 0xFFFFD58Au;
    EXPECT_FALSE(f.devices.set_default_input_device_id(7));
    EXPECT_TRUE(log.contains(LogLevel::Error, "[voice] set default input device id=7 status=0xffffd58a")) << log.dump();
}

// No UID or an empty one means nothing to bind and succeeds without touching the HAL, whereas a
// blank one fails. The lookup uses the trimmed UID, but bind's own messages quote it as given. A
// failed lookup therefore logs twice: a warning with the trimmed UID, then an error with the raw
// one.
TEST(CoreAudioBind, Table) {
    struct Case {
        std::optional<std::string> uid;
        std::uint32_t translate_status;
        std::uint32_t set_status;
        bool result;
        std::vector<std::string> translated;
        // Ids passed to the set call, recorded even when that call fails, as in the last row.
        std::vector<std::uint32_t> set_calls;
        std::vector<std::pair<LogLevel, std::string>> logs;
    };
    const std::vector<Case> cases = {
        {std::nullopt, 0, 0, true, {}, {}, {}},
        {std::string(), 0, 0, true, {}, {}, {}},
        {std::string("   "), 0, 0, false, {}, {}, {{LogLevel::Error, "[voice] no Core Audio device for uid=   "}}},
        {std::string(" mic-1 "),
         0,
         0,
         true,
         {"mic-1"},
         {11},
         {{LogLevel::Info, "[voice] default input device set uid= mic-1  id=11"}}},
        {std::string(" mic-1 "),
         560947818,
         0,
         false,
         {"mic-1"},
         {},
         {{LogLevel::Warning, "[voice] TranslateUIDToDevice failed uid=mic-1 status=560947818"},
          {LogLevel::Error, "[voice] no Core Audio device for uid= mic-1 "}}},
        {std::string("unknown"),
         0,
         0,
         true,
         {"unknown"},
         {0},  // status 0 gives its id, 0 included
         {{LogLevel::Info, "[voice] default input device set uid=unknown id=0"}}},
        {std::string("mic-1"),
         0,
         0x21,
         false,
         {"mic-1"},
         {11},
         {{LogLevel::Error, "[voice] set default input device id=11 status=0x21"}}},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.hal->uid_to_id["mic-1"] = 11;
        f.hal->translate_status = c.translate_status;
        f.hal->set_default_status = c.set_status;
        // A fresh capture for each case keeps earlier messages out of the exact comparison below.
        LogCapture log;
        EXPECT_EQ(f.devices.bind_audio_engine_input(c.uid), c.result) << c.uid.value_or("<none>");
        EXPECT_EQ(f.hal->translated, c.translated);
        EXPECT_EQ(f.hal->set_calls, c.set_calls);
        std::vector<std::pair<LogLevel, std::string>> logs;
        // Comparing the whole sequence of levels and texts also fails on extra or reordered
        // messages.
        for (const auto& r : log.records()) logs.emplace_back(r.level, r.message);
        EXPECT_EQ(logs, c.logs) << log.dump();
        if (!c.uid || c.uid->empty()) {
            EXPECT_EQ(f.hal->calls, 0);
        }
        EXPECT_TRUE(f.hal->every_string_released_once());
    }
}

// Without a string to pass, the lookup stops before the translate call.
TEST(CoreAudioBind, UidStringThatCannotBeCreatedGivesNoDevice) {
    Fixture f;
    f.hal->create_fails = true;
    EXPECT_EQ(f.devices.audio_device_id_for_uid(std::string("mic")), std::nullopt);
    EXPECT_TRUE(f.hal->translated.empty());
}

// Here an id of 0 is skipped like a missing one, unlike in bind, which passes a translated 0 on to
// the set call.
TEST(CoreAudioRestore, OnlyARealIdIsPutBackAndLoggedOnSuccess) {
    Fixture f;
    LogCapture log;
    f.devices.restore_default_input_device_id(std::nullopt);
    f.devices.restore_default_input_device_id(0u);
    EXPECT_TRUE(f.hal->set_calls.empty());
    EXPECT_TRUE(log.records().empty());
    f.devices.restore_default_input_device_id(9u);
    EXPECT_TRUE(log.contains(LogLevel::Info, "[voice] default input device restored id=9"));
    f.hal->set_default_status = 1;
    f.devices.restore_default_input_device_id(8u);
    // Id 8 appears because the set was attempted; its failure only replaces the "restored" message
    // with an error.
    EXPECT_EQ(f.hal->set_calls, (std::vector<std::uint32_t>{9, 8}));
    EXPECT_FALSE(log.contains(LogLevel::Info, "[voice] default input device restored id=8"));
    EXPECT_TRUE(log.contains(LogLevel::Error, "[voice] set default input device id=8 status=0x1"));
}

// Passes only where the frameworks cannot be loaded. Both calls sit inside the try, so either may
// throw, and the message must name the framework path.
TEST(CoreAudioSystem, FrameworksAreMissingHereSoTheFirstUseFails) {
    try {
        system_core_audio_devices()();
        FAIL() << "the frameworks loaded";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(CORE_AUDIO_FRAMEWORK_PATH), std::string::npos) << e.what();
    }
}
