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
}

void K6VizService::removeClient(Client* client)
{
    clients.erase(std::remove(clients.begin(), clients.end(), client), clients.end());
}

void K6VizService::timerCallback()
{
    if (clients.empty()) {
        idleInterval = getTimerInterval();
        stopTimer();
        return;
    }
    if (gate && !gate())
        return;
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
