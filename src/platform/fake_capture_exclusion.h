#pragma once
// Test stand-in for the capture exclusion: plays a chosen system and answer,
// and counts the widgets it was asked about.
#include <vector>

#include "platform/capture_exclusion.h"

namespace stelvane {

class FakeCaptureExclusion final : public CaptureExclusion {
public:
    explicit FakeCaptureExclusion(CaptureSystem system = CaptureSystem::Windows,
                                  CaptureExclusionResult answer = {CaptureExclusionStatus::Applied, {}})
        : system_(system), answer_(std::move(answer)) {}

    CaptureSystem system() const override { return system_; }
    CaptureExclusionResult apply(QWidget* widget) override;

    void set_answer(CaptureExclusionResult answer) { answer_ = std::move(answer); }
    void set_throws(bool throws) { throws_ = throws; }
    const std::vector<QWidget*>& calls() const { return calls_; }

private:
    CaptureSystem system_;
    CaptureExclusionResult answer_;
    bool throws_ = false;
    std::vector<QWidget*> calls_;
};

}  // namespace stelvane
