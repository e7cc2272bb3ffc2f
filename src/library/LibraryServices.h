#pragma once
// What the processor takes from the sample library at construction: the
// process-wide import runner, the index hub of the library index, and the
// auto-trim-on-import flag. Scanning, indexing and importing come with the
// library work.
#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>

namespace kv6::lib {

// Read when samples are loaded or imported; set by every processor construction.
extern std::atomic<bool> autoTrimOnImport;

}  // namespace kv6::lib

namespace kv6::core {

// The import runner (thread "KV6 Import"), one per process.
class ImportRunner {
public:
    ImportRunner();
    ~ImportRunner();
};

// The process-wide runner: the live one, or a new one when none is alive.
std::shared_ptr<ImportRunner> acquireImportRunner();

// The hub that owns one library index file and its favourites.
class LibraryIndexHub {
public:
    using Environment = std::function<juce::String(const juce::String& key)>;

    LibraryIndexHub(juce::File index, juce::File favourites, Environment environment);

    const juce::File indexFile;
    const juce::File favouritesFile;

private:
    Environment environment;
};

// The hub of that index path from a process-wide map, made when missing.
std::shared_ptr<LibraryIndexHub> acquireLibraryIndexHub(
    const juce::File& indexPath, const juce::File& favouritesPath, LibraryIndexHub::Environment environment);

// The hub's default environment: the process environment variables.
LibraryIndexHub::Environment defaultHubEnvironment();

// "library.kvidx" and "library.kvfav" in the app data folder.
juce::File libraryIndexPath();
juce::File libraryFavoritesPath();

}  // namespace kv6::core
