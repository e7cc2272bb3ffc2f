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

    // Appends a client once; null is ignored. A timer that stopped for want of
    // clients starts again at its last interval. Message thread.
    void addClient(Client* client);
    // Takes a client out; owners call it before the client goes. Message thread.
    void removeClient(Client* client);

    // One tick: without a client the timer stops (nothing to tick, and the gate's
    // question may cost a round trip to the window system); nothing while the gate
    // says no; else the clock grows by 0.033 s and every active client still
    // registered ticks. Message thread.
    void timerCallback() override;

private:
    int idleInterval = 0;  // the interval of a timer stopped for want of clients
};

}  // namespace kv6::ui::viz
