// Compiles nothing: the target only carries the shared precompiled JUCE headers.
