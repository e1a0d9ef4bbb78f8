#pragma once

#include <nlohmann/json.hpp>

#include <ostream>
#include <string>
#include <string_view>

// Human-readable forms of the host's replies. Every text the host sent is passed through
// `printable`, so a hostile window title or file name cannot drive the user's terminal.
namespace corvane::CommandOutput {

// Control characters (C0, DEL, C1) replaced by '?'; valid UTF-8 otherwise kept.
std::string printable(std::string_view text);

void hostState(std::ostream& out, const nlohmann::json& data);
void apps(std::ostream& out, const nlohmann::json& data);
void launched(std::ostream& out, const nlohmann::json& data);
void windows(std::ostream& out, const nlohmann::json& data);
void resized(std::ostream& out, const nlohmann::json& data);
void listing(std::ostream& out, const nlohmann::json& data);
void unlocked(std::ostream& out, const nlohmann::json& data);
void privacy(std::ostream& out, const nlohmann::json& data);

}  // namespace corvane::CommandOutput
