#pragma once

#include "Support/Log.h"

#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>

namespace corvane::testing {

// Copies every line of the "app" channel, at every level, while it lives.
class AppLogCapture {
public:
    AppLogCapture() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(text_))
    {
        Log::app().sinks().push_back(sink_);
        level_ = Log::app().level();
        Log::app().set_level(spdlog::level::debug);
    }
    ~AppLogCapture()
    {
        auto& sinks = Log::app().sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
        Log::app().set_level(level_);
    }
    AppLogCapture(const AppLogCapture&) = delete;
    AppLogCapture& operator=(const AppLogCapture&) = delete;

    std::string text() const
    {
        sink_->flush();
        return text_.str();
    }

private:
    std::ostringstream text_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
    spdlog::level::level_enum level_;
};

}  // namespace corvane::testing
