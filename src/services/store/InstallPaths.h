#pragma once
// Whether a name taken from the network may become a file below a library folder, and
// whether a path on disk can be trusted not to lead elsewhere through a symbolic link;
// and the store's file hash.
#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace kv6::core::store {

// The portable-name rule for relative paths below a library folder: 1 to 1024 bytes of
// well-formed UTF-8, '/' separated parts of 1 to 255 bytes, no hidden part, no device
// name. Any thread; no allocation beyond the call.
bool isSafeRelativePath(const std::string& path);
// Exactly 64 hex digits, either case. Any thread.
bool isSha256Hex(const std::string& text);
// True when root is the path or a textual ancestor of it and no entry from the path up
// to root is a symbolic link. Any thread; reads the file system.
bool isLinkFreeWithin(const juce::File& path, const juce::File& root);
// The state files' guard: no link from the path up to the stop folder (empty: the
// path's parent). Any thread; reads the file system.
bool noLinkBetween(const std::string& path, const std::string& stopFolder);
// 64 lower-case hex digits of the file's SHA-256, or "" on any failure or a cancel.
// Any thread but the audio thread; blocks on the disk.
std::string sha256FileHex(const std::string& path, std::atomic<bool>* cancel);
// The length of the well-formed UTF-8 sequence at `at` (its code point in `cp`), or 0.
// Any thread.
std::size_t utf8SequenceAt(const std::string& text, std::size_t at, std::uint32_t& cp);
// A reserved device name: the part before the first '.', upper-cased, is CON, PRN, AUX,
// NUL, CLOCK$, or COM/LPT and one digit. Any thread.
bool isReservedDeviceName(const std::string& part);

// A file's full path as bytes, and whether any entry (a link included) is there.
std::string pathText(const juce::File& file);
bool entryExistsAt(const std::string& path);

// Bytes as lower-case hex digits, and the SHA-256 of a text in that form. Any thread.
std::string lowerHex(const std::uint8_t* bytes, std::size_t length);
std::string sha256Hex(const std::string& text);

// "Morph Files" in the user's kit folder. Creates nothing. Any thread; allocates.
juce::File defaultMorphFolder();

}  // namespace kv6::core::store
