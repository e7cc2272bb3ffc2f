#include "ui/viz/K6VizService.h"

#include <algorithm>

namespace kv6::ui::viz {

K6VizService::~K6VizService()
{
    stopTimer();
    gate = nullptr;
    clients.clear();
}

void K6VizService::addClient(Client* client)
{
    if (client == nullptr || std::find(clients.begin(), clients.end(), client) != clients.end())
        return;
    clients.push_back(client);
    if (idleInterval > 0 && !isTimerRunning())
        startTimer(idleInterval);
    idleInterval = 0;
    resumeFrames();
}

void K6VizService::wake()
{
    if (resting() && anyActive())
        resumeFrames();
}

bool K6VizService::anyActive()
{
    const std::vector<Client*> copy = clients;
    for (Client* c : copy)
        if (std::find(clients.begin(), clients.end(), c) != clients.end() && c->isActive())
            return true;
    return false;
}

void K6VizService::resumeFrames()
{
    if (restInterval <= 0)
        return;
    const int interval = restInterval;
    restInterval = 0;
    if (isTimerRunning())
        startTimer(interval);
}

void K6VizService::removeClient(Client* client)
{
    clients.erase(std::remove(clients.begin(), clients.end(), client), clients.end());
}

void K6VizService::timerCallback()
{
    if (clients.empty()) {
        idleInterval = restInterval > 0 ? restInterval : getTimerInterval();
        restInterval = 0;
        stopTimer();
        return;
    }
    if (gate && !gate())
        return;
    // Nothing wants frames: no clock step, and the timer only looks again now and then
    // (a timer firing every frame costs its thread and the message loop a wake-up each).
    if (!anyActive()) {
        if (restInterval == 0 && isTimerRunning()) {
            restInterval = getTimerInterval();
            startTimer(kRestCheckMs);
        }
        return;
    }
    resumeFrames();
    const double t0 = juce::Time::getMillisecondCounterHiRes();
    clock += 0.033;
    const std::vector<Client*> copy = clients;
    for (Client* c : copy) {
        // A client removed by an earlier client's tick is gone.
        if (std::find(clients.begin(), clients.end(), c) == clients.end())
            continue;
        if (c->isActive())
            c->tick(clock);
    }
    tickMsTotal += juce::Time::getMillisecondCounterHiRes() - t0;
}

}  // namespace kv6::ui::viz
