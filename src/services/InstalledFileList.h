#pragma once
// The installed-items lists ("installed-community.txt", "installed-packs.txt"): which
// files each installed community download and store pack put on disk. One line per
// (id, file): id, TAB, file, LF; ids in byte order, an id's files in recorded order.
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kv6::core {

class InstalledFileList {
public:
    explicit InstalledFileList(std::string listPath) : path(std::move(listPath)) {}

    // Sets the id's files (an empty vector removes the id) and rewrites the list file
    // crash-safely; the file's lines written meanwhile by another instance are kept.
    // False, with nothing changed, for an empty id or an id or file holding TAB, CR
    // or LF; false when the file could not be written (the map keeps the new state).
    // Message thread (any thread: the map is under the mutex); allocates, writes a file.
    bool record(const std::string& id, const std::vector<std::string>& files);

    // Appends the file's lines to the map (a second read doubles them): at most about
    // 4 MiB is read, and a line cut there is dropped. Any thread; takes the mutex.
    void load();

    // A copy of the map. Any thread; takes the mutex; allocates.
    std::map<std::string, std::vector<std::string>> items() const;

    // The list text of a map. Any thread; allocates.
    static std::string format(const std::map<std::string, std::vector<std::string>>& map);
    // Appends the lines of a list text to a map. Any thread; allocates.
    static void parse(const std::string& text, std::map<std::string, std::vector<std::string>>& into);

    const std::string path;

private:
    mutable std::mutex mutex;
    std::map<std::string, std::vector<std::string>> map;
};

}  // namespace kv6::core
