#pragma once
// How the processor makes its editor without depending on the editor's code:
// the application (or a test) registers the editor library's factory once,
// before any processor makes an editor.
#include <juce_audio_processors/juce_audio_processors.h>

namespace kv6 {

using EditorFactory = juce::AudioProcessorEditor* (*)(juce::AudioProcessor& processor);

// Message thread, before the first editor is made; wait-free.
void setEditorFactory(EditorFactory factory) noexcept;
// The registered factory, or null. Any thread, wait-free.
EditorFactory editorFactory() noexcept;

// The track window an ARA editor view opens (an instance with a view and no
// playback renderer); null: the full editor. Same threads as above.
void setTrackWindowFactory(EditorFactory factory) noexcept;
EditorFactory trackWindowFactory() noexcept;

}  // namespace kv6
