#include "macos/mac_speech_engine.h"

#import <AVFoundation/AVFoundation.h>
#import <Foundation/Foundation.h>
#import <Speech/Speech.h>

namespace stelvane {
namespace {

std::string text_of(NSString* s) {
    return s == nil ? std::string() : std::string([s UTF8String] ?: "");
}

class PcmBuffer final : public MacAudioBuffer {
public:
    explicit PcmBuffer(AVAudioPCMBuffer* buffer) : buffer_(buffer) {}
    unsigned frame_length() const override { return buffer_.frameLength; }
    double sample_rate() const override { return buffer_.format == nil ? 0.0 : buffer_.format.sampleRate; }
    AVAudioPCMBuffer* pcm() const { return buffer_; }

private:
    AVAudioPCMBuffer* buffer_;
};

class TaskView final : public MacRecognitionTask {
public:
    explicit TaskView(SFSpeechRecognitionTask* task) : task_(task) {}
    bool responds_to_is_cancelled() override { return [task_ respondsToSelector:@selector(isCancelled)]; }
    bool is_cancelled() override { return task_.isCancelled; }
    std::optional<std::string> error() override {
        if (![task_ respondsToSelector:@selector(error)] || task_.error == nil) return std::nullopt;
        return text_of([task_.error description]);
    }

private:
    SFSpeechRecognitionTask* task_;
};

}  // namespace
}  // namespace stelvane

// Forwards the task's callbacks to the C++ delegate while it lives.
@interface StelvaneRecognitionDelegate : NSObject <SFSpeechRecognitionTaskDelegate>
- (instancetype)initWithTarget:(std::weak_ptr<stelvane::MacRecognitionDelegate>)target;
@end

@implementation StelvaneRecognitionDelegate {
    std::weak_ptr<stelvane::MacRecognitionDelegate> _target;
}
- (instancetype)initWithTarget:(std::weak_ptr<stelvane::MacRecognitionDelegate>)target {
    self = [super init];
    if (self) _target = target;
    return self;
}
- (void)speechRecognitionTask:(SFSpeechRecognitionTask*)task didHypothesizeTranscription:(SFTranscription*)t {
    if (auto target = _target.lock()) target->did_hypothesize(stelvane::text_of(t.formattedString));
}
- (void)speechRecognitionTask:(SFSpeechRecognitionTask*)task didFinishRecognition:(SFSpeechRecognitionResult*)result {
    auto target = _target.lock();
    if (!target) return;
    if (result == nil) {
        target->did_finish_recognition(std::nullopt);
        return;
    }
    target->did_finish_recognition(stelvane::text_of(result.bestTranscription.formattedString));
}
- (void)speechRecognitionTask:(SFSpeechRecognitionTask*)task didFinishSuccessfully:(BOOL)successfully {
    stelvane::TaskView view(task);
    if (auto target = _target.lock()) target->did_finish_successfully(view, successfully == YES);
}
- (void)speechRecognitionTaskWasCancelled:(SFSpeechRecognitionTask*)task {
    if (auto target = _target.lock()) target->was_cancelled();
}
@end

namespace stelvane {
namespace {

class Request final : public MacRecognitionRequest {
public:
    Request() : request_([[SFSpeechAudioBufferRecognitionRequest alloc] init]) {}
    void set_should_report_partial_results(bool on) override { request_.shouldReportPartialResults = on; }
    bool responds_to_task_hint() override { return [request_ respondsToSelector:@selector(setTaskHint:)]; }
    void set_task_hint(int hint) override { request_.taskHint = (SFSpeechRecognitionTaskHint)hint; }
    void append_audio_buffer(const MacAudioBuffer& buffer) override {
        if (auto* pcm = dynamic_cast<const PcmBuffer*>(&buffer)) [request_ appendAudioPCMBuffer:pcm->pcm()];
    }
    void end_audio() override { [request_ endAudio]; }
    SFSpeechAudioBufferRecognitionRequest* native() const { return request_; }

private:
    SFSpeechAudioBufferRecognitionRequest* request_;
};

// The task with its Objective-C delegate, which lives as long as this does.
class Task final : public MacRecognitionTask {
public:
    Task(SFSpeechRecognitionTask* task, StelvaneRecognitionDelegate* delegate) : task_(task), delegate_(delegate) {}
    bool responds_to_is_cancelled() override { return TaskView(task_).responds_to_is_cancelled(); }
    bool is_cancelled() override { return TaskView(task_).is_cancelled(); }
    std::optional<std::string> error() override { return TaskView(task_).error(); }

private:
    SFSpeechRecognitionTask* task_;
    StelvaneRecognitionDelegate* delegate_;
};

class Recognizer final : public MacSpeechRecognizer {
public:
    explicit Recognizer(SFSpeechRecognizer* r) : recognizer_(r) {}
    bool is_available() override { return recognizer_.isAvailable; }
    std::shared_ptr<MacRecognitionTask> start_task(std::shared_ptr<MacRecognitionRequest> request,
                                                   std::weak_ptr<MacRecognitionDelegate> delegate) override {
        auto* req = static_cast<Request*>(request.get());
        StelvaneRecognitionDelegate* forward = [[StelvaneRecognitionDelegate alloc] initWithTarget:delegate];
        SFSpeechRecognitionTask* task = [recognizer_ recognitionTaskWithRequest:req->native() delegate:forward];
        return std::make_shared<Task>(task, forward);
    }

private:
    SFSpeechRecognizer* recognizer_;
};

class Engine final : public MacAudioEngine {
public:
    Engine() : engine_([[AVAudioEngine alloc] init]) {}
    void reset() override { [engine_ reset]; }
    MacAudioFormat input_format() override {
        AVAudioFormat* f = [[engine_ inputNode] outputFormatForBus:0];
        return {f.sampleRate, static_cast<unsigned>(f.channelCount)};
    }
    void install_tap(int bus, unsigned size, std::function<void(const MacAudioBuffer&)> block) override {
        auto fn = std::make_shared<std::function<void(const MacAudioBuffer&)>>(std::move(block));
        [[engine_ inputNode] installTapOnBus:bus
                                  bufferSize:size
                                      format:nil
                                       block:^(AVAudioPCMBuffer* buffer, AVAudioTime*) {
                                         PcmBuffer view(buffer);
                                         (*fn)(view);
                                       }];
    }
    void remove_tap(int bus) override { [[engine_ inputNode] removeTapOnBus:bus]; }
    void prepare() override { [engine_ prepare]; }
    bool start(std::optional<std::string>* error) override {
        NSError* failure = nil;
        const BOOL ok = [engine_ startAndReturnError:&failure];
        if (!ok && failure != nil) *error = text_of([failure localizedDescription]);
        return ok == YES;
    }
    void stop() override { [engine_ stop]; }

private:
    AVAudioEngine* engine_;
};

std::vector<MacCaptureDevice> devices_of(NSArray<AVCaptureDevice*>* devices) {
    std::vector<MacCaptureDevice> out;
    for (AVCaptureDevice* d in devices) {
        MacCaptureDevice entry;
        if (d.uniqueID != nil) entry.unique_id = text_of(d.uniqueID);
        if (d.localizedName != nil) entry.localized_name = text_of(d.localizedName);
        out.push_back(entry);
    }
    return out;
}

class Platform final : public MacSpeechPlatform {
public:
    std::unique_ptr<MacAudioEngine> make_engine() override { return std::make_unique<Engine>(); }
    std::shared_ptr<MacSpeechRecognizer> make_recognizer(const std::string& locale) override {
        NSLocale* l = [[NSLocale alloc] initWithLocaleIdentifier:[NSString stringWithUTF8String:locale.c_str()]];
        SFSpeechRecognizer* r = [[SFSpeechRecognizer alloc] initWithLocale:l];
        if (r == nil) return nullptr;
        return std::make_shared<Recognizer>(r);
    }
    std::shared_ptr<MacRecognitionRequest> make_request() override { return std::make_shared<Request>(); }
    bool capture_available() override { return NSClassFromString(@"AVCaptureDevice") != nil; }
    std::vector<MacCaptureDevice> discovery_devices() override {
        NSMutableArray<AVCaptureDeviceType>* types =
            [NSMutableArray arrayWithObject:AVCaptureDeviceTypeBuiltInMicrophone];
        if (@available(macOS 14.0, *)) [types addObject:AVCaptureDeviceTypeContinuityCamera];
        AVCaptureDeviceDiscoverySession* session =
            [AVCaptureDeviceDiscoverySession discoverySessionWithDeviceTypes:types
                                                                   mediaType:AVMediaTypeAudio
                                                                    position:AVCaptureDevicePositionUnspecified];
        return devices_of(session.devices);
    }
    std::vector<MacCaptureDevice> audio_devices() override {
        return devices_of([AVCaptureDevice devicesWithMediaType:AVMediaTypeAudio]);
    }
};

}  // namespace

std::shared_ptr<MacSpeechPlatform> system_mac_speech_platform() {
    return std::make_shared<Platform>();
}

}  // namespace stelvane
