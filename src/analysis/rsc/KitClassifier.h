#pragma once
// The real-time kit classifier front end, as far as preparation uses it. Its
// model loading and its threads "kv6-t05" and "kv6-t06" come with the neural
// inference work.
namespace kv6::kitsense {

class KitClassifier {
public:
    // Tells the classifier whether the real-time model thread runs.
    void setRealtimeThreadRunning(bool on);
};

}  // namespace kv6::kitsense
