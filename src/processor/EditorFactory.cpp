#include "processor/EditorFactory.h"

#include <atomic>

namespace kv6 {
namespace {

std::atomic<EditorFactory> registered{nullptr};
std::atomic<EditorFactory> trackWindows{nullptr};

}  // namespace

void setEditorFactory(EditorFactory factory) noexcept { registered.store(factory); }

EditorFactory editorFactory() noexcept { return registered.load(); }

void setTrackWindowFactory(EditorFactory factory) noexcept { trackWindows.store(factory); }

EditorFactory trackWindowFactory() noexcept { return trackWindows.load(); }

}  // namespace kv6
