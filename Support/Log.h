#pragma once

#include <spdlog/spdlog.h>

#include <memory>
#include <string_view>

// Named log channels. Secrets (passwords, keys, tokens, ciphertexts) never go into a log line.
namespace corvane::Log {

spdlog::logger& app();
spdlog::logger& control();
spdlog::logger& media();
spdlog::logger& file();
spdlog::logger& input();

// Any other category (the tunnel roles); created on first use, shared afterwards.
spdlog::logger& category(std::string_view name);

// Applies to every channel, present and future. CORVANE_LOG_LEVEL (debug, info, error) sets the start value.
void setLevel(spdlog::level::level_enum level);

}  // namespace corvane::Log
