#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_failure.h"
#include "audio/engine/sound_output_choice.h"

namespace korvanel {

class FileSoundOutput;
class OutputStream;

// The engine's sound cards: which are initialised and which is selected,
// each one's volume and stopped or paused state, the output that plays them,
// and the output streams that play on each.
//
// Threads: any. Its lock guards only these tables and is the innermost lock:
// the engine may call in while holding its own. Under it only the output is
// chosen (at the first card, which may ask the sound server) and an output
// stream asked whether it plays; output streams are played, stopped and set
// outside it.
class SoundCards {
public:
    // The output and its own number for one of our cards.
    struct Route {
        std::shared_ptr<SoundOutput> output;
        int device = 0;
    };
    // Where a new output stream goes: the selected card, its volume, and
    // its route (none for the no-sound card).
    struct Placement {
        int device = 0;
        int volume = 100;
        std::optional<Route> route;
    };

    SoundCards(SoundOutputLibraries libraries, std::shared_ptr<FileSoundOutput> pcmFile);
    SoundCards(const SoundCards&) = delete;
    SoundCards& operator=(const SoundCards&) = delete;

    void setServerBufferMs(int milliseconds);
    std::string outputName();
    AudioResult<std::string> description(int device);

    // Initialises and selects a card.
    AudioResult<void> init(int device);
    AudioResult<void> select(int device);
    // Forgets the selected card; gives the output streams that played on it,
    // which the engine then removes.
    AudioResult<std::vector<std::uint32_t>> freeSelected();
    // Resumes what a pause stopped.
    AudioResult<void> start();
    AudioResult<void> stop();
    // Stops the card and remembers what was playing, for start().
    AudioResult<void> pause();
    AudioResult<void> setVolume(int volume);
    // -1 when no card is selected.
    int volume();

    bool selectedIsInitialised();
    // Nothing while the selected card is not initialised.
    std::optional<Placement> placeNewOutput();
    // Adds an opened output stream to its card; false once that card was freed.
    bool attach(int device, std::uint32_t id, const std::shared_ptr<OutputStream>& output);
    void detach(std::uint32_t id);
    // True also for a card freed since.
    bool isStopped(int device);

    // A card closes on the dispatcher; a new card waits for those closes,
    // since some drivers open one card at a time.
    void releaseBegins();
    void releaseEnds();
    // False when the wait was cancelled with closes still under way.
    bool waitForReleases();
    void cancelWaits();
    void allowWaits();

private:
    enum class Halt { Stop, Pause };
    AudioResult<void> haltSelected(Halt halt);
    // The outputs on the selected card, under the lock; none if it is gone.
    std::vector<std::shared_ptr<OutputStream>> outputsOfSelectedLocked();
    std::optional<Route> routeLocked(int device);
    const std::shared_ptr<SoundOutput>& soundOutputLocked();

    struct Card {
        int volume = 100;
        bool stopped = false;
        std::map<std::uint32_t, std::weak_ptr<OutputStream>> outputs;
        std::vector<std::uint32_t> paused;  // outputs to resume on start
    };

    const SoundOutputLibraries libraries_;
    const std::shared_ptr<FileSoundOutput> pcmFile_;
    std::mutex lock_;
    // Chosen at the first card, and again once its server went away; each
    // output stream holds the output it plays on.
    std::shared_ptr<SoundOutput> output_;
    int serverBufferMs_ = 250;
    std::map<int, Card> cards_;  // initialised cards
    int selected_ = 0;
    int releasing_ = 0;
    bool waitsCancelled_ = false;
    std::condition_variable released_;
};

}  // namespace korvanel
