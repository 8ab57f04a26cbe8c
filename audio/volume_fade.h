#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>

namespace korvanel {

// A gain over the samples on their way to the sound cards, for the sleep
// timer's fade-out and the alarm's fade-in. A fade counts in the samples
// that pass, so it is a smooth ramp whatever the cards' periods, and it
// never touches the volume the listener set. Recordings never pass it.
//
// Threads: process() runs on the sound cards' threads under the sample
// buffer's lock; everything else on any thread. The lock guards the ramp
// for one block at a time; at full gain with no fade, process() takes no
// lock at all.
class VolumeFade {
public:
    // The ramp from the gain now to `gain` (clamped to 0..1) over `over` of
    // sound; at once when `over` is not positive.
    void fadeTo(double gain, std::chrono::milliseconds over);
    void setGain(double gain) { fadeTo(gain, std::chrono::milliseconds(0)); }
    double gain() const;
    // The sample rate of the stream now playing, for the ramp's length.
    void setFrequency(int frequency);

    // Interleaved signed 16-bit samples in native byte order, whole frames,
    // any alignment; scaled in place.
    void process(std::span<std::uint8_t> samples, int channels);

private:
    mutable std::mutex lock_;
    double gain_ = 1.0;
    double target_ = 1.0;
    double step_ = 0.0;             // per frame
    std::int64_t framesLeft_ = 0;   // of the ramp
    int frequency_ = 44100;
    std::atomic<bool> unity_{true};  // full gain and no ramp
};

}  // namespace korvanel
