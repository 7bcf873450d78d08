#include "macos/mac_permission_api.h"

#import <AVFoundation/AVFoundation.h>
#import <AppKit/AppKit.h>
#import <Speech/Speech.h>

namespace stelvane {

namespace {

class SystemPermissionApi final : public MacPermissionApi {
public:
    int microphone_status() override {
        return static_cast<int>([AVCaptureDevice authorizationStatusForMediaType:AVMediaTypeAudio]);
    }
    void request_microphone(std::function<void(bool granted)> done) override {
        auto fn = std::make_shared<std::function<void(bool)>>(std::move(done));
        [AVCaptureDevice requestAccessForMediaType:AVMediaTypeAudio
                                 completionHandler:^(BOOL granted) {
                                   (*fn)(granted == YES);
                                 }];
    }
    int speech_status() override { return static_cast<int>([SFSpeechRecognizer authorizationStatus]); }
    void request_speech(std::function<void(int status)> done) override {
        auto fn = std::make_shared<std::function<void(int)>>(std::move(done));
        [SFSpeechRecognizer requestAuthorization:^(SFSpeechRecognizerAuthorizationStatus status) {
          (*fn)(static_cast<int>(status));
        }];
    }
    void run_main_loop_slice(double seconds) override {
        [[NSRunLoop mainRunLoop] runMode:NSDefaultRunLoopMode beforeDate:[NSDate dateWithTimeIntervalSinceNow:seconds]];
    }
    double now() override { return [[NSDate date] timeIntervalSince1970]; }
    bool open_url(const std::string& url) override {
        NSURL* address = [NSURL URLWithString:[NSString stringWithUTF8String:url.c_str()]];
        if (address == nil) return false;
        [[NSWorkspace sharedWorkspace] openURL:address];
        return true;
    }
};

}  // namespace

std::shared_ptr<MacPermissionApi> make_system_permission_api() {
    return std::make_shared<SystemPermissionApi>();
}

}  // namespace stelvane
