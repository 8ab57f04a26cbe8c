#include "audio/volume_fade.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace korvanel {

void VolumeFade::fadeTo(double gain, std::chrono::milliseconds over) {
    gain = std::clamp(std::isfinite(gain) ? gain : 1.0, 0.0, 1.0);
    std::lock_guard<std::mutex> guard(lock_);
    target_ = gain;
    framesLeft_ = over.count() > 0 ? over.count() * frequency_ / 1000 : 0;
    if (framesLeft_ == 0) {
        gain_ = gain;
        step_ = 0.0;
    } else {
        step_ = (target_ - gain_) / static_cast<double>(framesLeft_);
    }
    unity_.store(gain_ == 1.0 && framesLeft_ == 0);
}

double VolumeFade::gain() const {
    std::lock_guard<std::mutex> guard(lock_);
    return gain_;
}

void VolumeFade::setFrequency(int frequency) {
    if (frequency <= 0) {
        return;
    }
    std::lock_guard<std::mutex> guard(lock_);
    // A ramp under way keeps its length in time.
    if (framesLeft_ > 0) {
        framesLeft_ = framesLeft_ * frequency / frequency_;
        step_ = framesLeft_ > 0 ? (target_ - gain_) / static_cast<double>(framesLeft_) : 0.0;
        if (framesLeft_ == 0) {
            gain_ = target_;
        }
    }
    frequency_ = frequency;
    unity_.store(gain_ == 1.0 && framesLeft_ == 0);
}

void VolumeFade::process(std::span<std::uint8_t> samples, int channels) {
    if (unity_.load() || channels < 1) {
        return;
    }
    const std::size_t frameBytes = sizeof(std::int16_t) * static_cast<std::size_t>(channels);
    const std::size_t frames = samples.size() / frameBytes;
    std::lock_guard<std::mutex> guard(lock_);
    std::uint8_t* at = samples.data();
    for (std::size_t frame = 0; frame < frames; ++frame) {
        if (framesLeft_ > 0) {
            gain_ = --framesLeft_ == 0 ? target_ : gain_ + step_;
        }
        for (int channel = 0; channel < channels; ++channel, at += sizeof(std::int16_t)) {
            std::int16_t sample = 0;
            std::memcpy(&sample, at, sizeof sample);
            sample = static_cast<std::int16_t>(std::lround(sample * gain_));
            std::memcpy(at, &sample, sizeof sample);
        }
    }
    unity_.store(gain_ == 1.0 && framesLeft_ == 0);
}

}  // namespace korvanel
