#include "services/InstalledFileList.h"

#include "runtime/DiagLog.h"
#include "runtime/FileOps.h"

#include <cstdio>

namespace kv6::core {

namespace {

constexpr std::size_t kReadLimit = 4u * 1024u * 1024u;

bool holdsLineBreakOrTab(const std::string& s) { return s.find_first_of("\t\r\n") != std::string::npos; }

// The list file's text, up to the chunk that passes the limit; cut tells whether
// reading stopped before the end.
std::string readListText(const std::string& path, bool& cut)
{
    cut = false;
    std::string text;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return text;
    char chunk[8192];
    for (;;) {
        const std::size_t n = std::fread(chunk, 1, sizeof chunk, f);
        if (n == 0)
            break;
        text.append(chunk, n);
        if (text.size() > kReadLimit) {
            cut = std::fgetc(f) != EOF;
            break;
        }
    }
    std::fclose(f);
    return text;
}

std::string readWhole(const std::string& path)
{
    bool cut = false;
    std::string text = readListText(path, cut);
    // A line cut at the limit is not the line that was written.
    if (cut) {
        const auto lf = text.rfind('\n');
        text.erase(lf == std::string::npos ? 0 : lf + 1);
    }
    return text;
}

bool writeList(const std::string& target, const std::string& text)
{
    std::string temp;
    FileHandle file = createUniqueSibling(target + ".part", temp, 1);
    if (file == nullptr)
        return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
    const bool flushed = written && std::fflush(file.get()) == 0;
    const bool synced = flushed && fsyncFile(file.get(), temp) != 2;
    file.reset();
    if (!synced || !renamePath(temp, target)) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace

std::string InstalledFileList::format(const std::map<std::string, std::vector<std::string>>& m)
{
    std::string text;
    for (const auto& [id, files] : m)
        for (const auto& f : files)
            text.append(id).append(1, '\t').append(f).append(1, '\n');
    return text;
}

void InstalledFileList::parse(const std::string& text, std::map<std::string, std::vector<std::string>>& into)
{
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const auto tab = line.find('\t');
        if (tab == std::string::npos || tab == 0 || tab + 1 >= line.size())
            continue;
        std::string file = line.substr(tab + 1);
        while (!file.empty() && (file.back() == '\r' || file.back() == '\n'))
            file.pop_back();
        if (file.empty())
            continue;
        into[line.substr(0, tab)].push_back(std::move(file));
    }
}

bool InstalledFileList::record(const std::string& id, const std::vector<std::string>& files)
{
    if (id.empty())
        return false;
    bool refused = holdsLineBreakOrTab(id);
    for (const auto& f : files)
        refused = refused || holdsLineBreakOrTab(f) || f.empty();
    if (refused) {
        diag::appendLine("installed list: refused an id or file name with a line break or TAB for " + path);
        return false;
    }
    std::string text;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // Another instance may have written lines since: they stay.
        std::map<std::string, std::vector<std::string>> disk;
        parse(readWhole(path), disk);
        for (auto& [diskId, diskFiles] : disk)
            map.try_emplace(diskId, std::move(diskFiles));
        if (files.empty())
            map.erase(id);
        else
            map[id] = files;
        text = format(map);
    }
    if (!writeList(path, text)) {
        diag::appendLine("installed list: could not write " + path);
        return false;
    }
    return true;
}

void InstalledFileList::load()
{
    const std::string text = readWhole(path);
    const std::lock_guard<std::mutex> lock(mutex);
    parse(text, map);
}

std::map<std::string, std::vector<std::string>> InstalledFileList::items() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return map;
}

}  // namespace kv6::core
