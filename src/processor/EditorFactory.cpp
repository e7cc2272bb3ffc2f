#include "processor/EditorFactory.h"

#include <atomic>

namespace kv6 {
namespace {

std::atomic<EditorFactory> registered{nullptr};

}  // namespace

void setEditorFactory(EditorFactory factory) noexcept { registered.store(factory); }

EditorFactory editorFactory() noexcept { return registered.load(); }

}  // namespace kv6
