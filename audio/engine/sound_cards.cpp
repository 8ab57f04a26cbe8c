#include "audio/engine/sound_cards.h"

#include <algorithm>
#include <chrono>

#include "audio/audio_library.h"
#include "audio/engine/file_sound_output.h"
#include "audio/engine/output_stream.h"

namespace korvanel {

SoundCards::SoundCards(SoundOutputLibraries libraries, std::shared_ptr<FileSoundOutput> pcmFile)
    : libraries_(std::move(libraries)), pcmFile_(std::move(pcmFile)) {}

void SoundCards::setServerBufferMs(int milliseconds) {
    std::lock_guard<std::mutex> guard(lock_);
    serverBufferMs_ = milliseconds;
    if (output_) {
        output_->setBufferMs(milliseconds);
    }
}

std::string SoundCards::outputName() {
    std::lock_guard<std::mutex> guard(lock_);
    return output_ ? output_->name() : std::string();
}

AudioResult<std::string> SoundCards::description(int device) {
    if (device == audio::kNoSoundDevice) {
        return std::string("No sound");
    }
    std::optional<std::string> description;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (const std::optional<Route> route = routeLocked(device)) {
            description = route->output->description(route->device);
        }
    }
    if (!description) {
        return audioFailure(AudioError::Device);
    }
    return std::move(*description);
}

const std::shared_ptr<SoundOutput>& SoundCards::soundOutputLocked() {
    // Streams still on a lost server keep it until they go.
    if (output_ && !output_->usable()) {
        output_.reset();
    }
    if (!output_) {
        output_ = chooseSoundOutput(libraries_);
        output_->setBufferMs(serverBufferMs_);
    }
    return output_;
}

std::optional<SoundCards::Route> SoundCards::routeLocked(int device) {
    if (device == audio::kFileDevice && pcmFile_) {
        return Route{pcmFile_, 1};
    }
    if (device < audio::kDefaultDevice) {
        return std::nullopt;
    }
    const std::shared_ptr<SoundOutput>& output = soundOutputLocked();
    if (device > output->deviceCount()) {
        return std::nullopt;
    }
    return Route{output, device};
}

AudioResult<void> SoundCards::init(int device) {
    std::lock_guard<std::mutex> guard(lock_);
    if (device < 0) {
        return audioFailure(AudioError::Device);
    }
    if (cards_.count(device) != 0) {
        return audioFailure(AudioError::Already);
    }
    if (device != audio::kNoSoundDevice && !routeLocked(device)) {
        return audioFailure(soundOutputLocked()->deviceCount() == 0 ? AudioError::Driver : AudioError::Device);
    }
    cards_[device] = Card{};
    selected_ = device;
    return {};
}

AudioResult<void> SoundCards::select(int device) {
    std::lock_guard<std::mutex> guard(lock_);
    const bool known = cards_.count(device) != 0;
    if (known) {
        selected_ = device;
    }
    return succeededOr(known, device < 0 ? AudioError::Device : AudioError::Init);
}

AudioResult<std::vector<std::uint32_t>> SoundCards::freeSelected() {
    std::lock_guard<std::mutex> guard(lock_);
    auto card = cards_.find(selected_);
    if (card == cards_.end()) {
        return audioFailure(AudioError::Init);
    }
    std::vector<std::uint32_t> outputs;
    for (const auto& [id, output] : card->second.outputs) {
        outputs.push_back(id);
    }
    cards_.erase(card);
    return outputs;
}

std::vector<std::shared_ptr<OutputStream>> SoundCards::outputsOfSelectedLocked() {
    std::vector<std::shared_ptr<OutputStream>> outputs;
    auto card = cards_.find(selected_);
    if (card != cards_.end()) {
        for (const auto& [id, weak] : card->second.outputs) {
            if (std::shared_ptr<OutputStream> output = weak.lock()) {
                outputs.push_back(std::move(output));
            }
        }
    }
    return outputs;
}

AudioResult<void> SoundCards::start() {
    std::vector<std::shared_ptr<OutputStream>> resume;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto card = cards_.find(selected_);
        if (card == cards_.end()) {
            return audioFailure(AudioError::Init);
        }
        card->second.stopped = false;
        for (std::uint32_t id : card->second.paused) {
            auto it = card->second.outputs.find(id);
            if (it == card->second.outputs.end()) {
                continue;
            }
            if (std::shared_ptr<OutputStream> output = it->second.lock()) {
                resume.push_back(std::move(output));
            }
        }
        card->second.paused.clear();
    }
    for (auto& output : resume) {
        output->play();
    }
    return {};
}

AudioResult<void> SoundCards::stop() { return haltSelected(Halt::Stop); }

AudioResult<void> SoundCards::pause() { return haltSelected(Halt::Pause); }

AudioResult<void> SoundCards::haltSelected(Halt halt) {
    std::vector<std::shared_ptr<OutputStream>> outputs;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto card = cards_.find(selected_);
        if (card == cards_.end()) {
            return audioFailure(AudioError::Init);
        }
        card->second.stopped = true;
        if (halt == Halt::Stop) {
            card->second.paused.clear();
        }
        for (const auto& [id, weak] : card->second.outputs) {
            std::shared_ptr<OutputStream> output = weak.lock();
            if (!output) {
                continue;
            }
            // A pause remembers what was playing, for start() to resume.
            if (halt == Halt::Pause) {
                if (output->isActive() == ActiveState::Stopped) {
                    continue;
                }
                card->second.paused.push_back(id);
            }
            outputs.push_back(std::move(output));
        }
    }
    for (auto& output : outputs) {
        output->stop();
    }
    return {};
}

AudioResult<void> SoundCards::setVolume(int volume) {
    if (volume < 0 || volume > 100) {
        return audioFailure(AudioError::IllegalParameter);
    }
    std::vector<std::shared_ptr<OutputStream>> outputs;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto card = cards_.find(selected_);
        if (card == cards_.end()) {
            return audioFailure(AudioError::Init);
        }
        card->second.volume = volume;
        outputs = outputsOfSelectedLocked();
    }
    for (auto& output : outputs) {
        output->setDeviceVolume(volume);
    }
    return {};
}

int SoundCards::volume() {
    std::lock_guard<std::mutex> guard(lock_);
    auto card = cards_.find(selected_);
    return card != cards_.end() ? card->second.volume : -1;
}

bool SoundCards::selectedIsInitialised() {
    std::lock_guard<std::mutex> guard(lock_);
    return cards_.count(selected_) == 1;
}

std::optional<SoundCards::Placement> SoundCards::placeNewOutput() {
    std::lock_guard<std::mutex> guard(lock_);
    auto card = cards_.find(selected_);
    if (card == cards_.end()) {
        return std::nullopt;
    }
    Placement placement{selected_, card->second.volume, std::nullopt};
    if (selected_ != audio::kNoSoundDevice) {
        placement.route = routeLocked(selected_);
    }
    return placement;
}

bool SoundCards::attach(int device, std::uint32_t id, const std::shared_ptr<OutputStream>& output) {
    std::lock_guard<std::mutex> guard(lock_);
    auto card = cards_.find(device);
    if (card == cards_.end()) {
        return false;
    }
    card->second.outputs[id] = output;
    return true;
}

void SoundCards::detach(std::uint32_t id) {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto& [number, card] : cards_) {
        card.outputs.erase(id);
        std::erase(card.paused, id);
    }
}

bool SoundCards::isStopped(int device) {
    std::lock_guard<std::mutex> guard(lock_);
    auto card = cards_.find(device);
    return card == cards_.end() || card->second.stopped;
}

void SoundCards::releaseBegins() {
    std::lock_guard<std::mutex> guard(lock_);
    ++releasing_;
}

void SoundCards::releaseEnds() {
    std::lock_guard<std::mutex> guard(lock_);
    --releasing_;
    released_.notify_all();
}

bool SoundCards::waitForReleases() {
    std::unique_lock<std::mutex> lock(lock_);
    released_.wait_for(lock, std::chrono::seconds(2), [this] { return releasing_ == 0 || waitsCancelled_; });
    return !(releasing_ > 0 && waitsCancelled_);
}

void SoundCards::cancelWaits() {
    std::lock_guard<std::mutex> guard(lock_);
    waitsCancelled_ = true;
    released_.notify_all();  // a new card waiting for an old one's close gives up
}

void SoundCards::allowWaits() {
    std::lock_guard<std::mutex> guard(lock_);
    waitsCancelled_ = false;
}

}  // namespace korvanel
