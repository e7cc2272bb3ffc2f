#pragma once
// Opening a web or mail address from the community pages. Only a "https://" address
// and a support mail link of the plain form go out, each to "xdg-open" as one argument
// of an argument array: no shell ever sees an address, so quotes, "$(...)" or a path to
// a program in it run nothing.
#include <functional>
#include <string>
#include <vector>

namespace kv6::ui::community {

// Starts a program with its arguments (the program first); false when it did not start.
using UrlLauncher = std::function<bool(const std::vector<std::string>& arguments)>;

// A mail address of letters, digits, ".", "-", "_" and "+" around one "@", with
// something on each side. Any thread.
bool isPlainMailAddress(const std::string& address);

// "https://" and a host, every byte a printable ASCII character other than a space,
// a quote, "<", ">", "\" or a backtick; or "mailto:" + a plain mail address +
// "?subject=" + text + "&body=" + text, each text only unreserved characters and "%XX"
// escapes. Any thread.
bool isOpenableAddress(const std::string& address);

// Opens an openable address with the desktop's handler ("xdg-open" and the address,
// through the launcher); anything else is logged and ignored. False when refused or
// not started. Message thread.
bool openUrl(const std::string& address);

// Replaces the launcher for the whole process (tests record the arguments); an empty
// one restores juce::ChildProcess. Message thread.
void setUrlLauncher(UrlLauncher launcher);

}  // namespace kv6::ui::community
