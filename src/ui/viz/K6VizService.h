#pragma once
// The visualisation feed: one 33 ms timer per shell that ticks the meters and scopes
// of the pages with a steady clock while its gate lets it.
#include <juce_events/juce_events.h>

#include <functional>
#include <vector>

namespace kv6::ui::viz {

class K6VizService : public juce::Timer {
public:
    class Client {
    public:
        virtual ~Client() = default;
        // Message thread.
        virtual void tick(double clockSeconds) = 0;
        virtual bool isActive() = 0;
    };

    std::vector<Client*> clients;
    std::function<bool()> gate;
    double clock = 0.0;
    double tickMsTotal = 0.0;

    K6VizService() = default;
    // Stops the timer, then drops the gate and the clients. Message thread.
    ~K6VizService() override;

    // How often a resting feed looks whether a client wants frames again.
    static constexpr int kRestCheckMs = 250;

    // Appends a client once; null is ignored. A timer that stopped for want of
    // clients, or rests for want of an active one, runs again at its frame
    // interval. Message thread.
    void addClient(Client* client);
    // Takes a client out; owners call it before the client goes. Message thread.
    void removeClient(Client* client);

    // Something may have made a client active (a page shown, an overlay opened): a
    // resting feed asks its clients at once and, when one wants frames, runs at its
    // frame interval again. Nothing otherwise. Message thread.
    void wake();

    // Whether the feed rests: its last tick found no active client, so it only looks
    // again every kRestCheckMs for one that wants frames. Message thread.
    bool resting() const noexcept { return restInterval > 0; }

    // One tick: without a client the timer stops (nothing to tick, and the gate's
    // question may cost a round trip to the window system); nothing while the gate
    // says no; else the clock grows by 0.033 s and every active client still
    // registered ticks. A tick that finds no active client leaves the clock as it
    // was and rests the feed (kRestCheckMs); the first tick that finds one runs at
    // the frame interval again. Message thread.
    void timerCallback() override;

private:
    bool anyActive();
    void resumeFrames();

    int idleInterval = 0;  // the interval of a timer stopped for want of clients
    int restInterval = 0;  // the frame interval of a resting feed (0: not resting)
};

}  // namespace kv6::ui::viz
