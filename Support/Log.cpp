#include "Support/Log.h"

#include <spdlog/sinks/stdout_sinks.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace corvane::Log {
namespace {

std::mutex& registryMutex()
{
    static std::mutex mutex;
    return mutex;
}

spdlog::level::level_enum& currentLevel()
{
    static spdlog::level::level_enum level = [] {
        const char* env = std::getenv("CORVANE_LOG_LEVEL");
        return env ? spdlog::level::from_str(env) : spdlog::level::info;
    }();
    return level;
}

spdlog::sink_ptr sharedSink()
{
    // One sink for all channels so lines from different threads never interleave mid-line.
    static spdlog::sink_ptr sink = [] {
        auto s = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        s->set_pattern("%Y-%m-%d %H:%M:%S.%e [%n] %l: %v");
        return s;
    }();
    return sink;
}

}  // namespace

spdlog::logger& category(std::string_view name)
{
    std::lock_guard lock(registryMutex());
    std::string key(name);
    if (auto existing = spdlog::get(key)) return *existing;
    auto logger = std::make_shared<spdlog::logger>(key, sharedSink());
    logger->set_level(currentLevel());
    logger->flush_on(spdlog::level::info);
    spdlog::register_logger(logger);
    return *logger;
}

spdlog::logger& app()
{
    static spdlog::logger& l = category("app");
    return l;
}
spdlog::logger& control()
{
    static spdlog::logger& l = category("control");
    return l;
}
spdlog::logger& media()
{
    static spdlog::logger& l = category("media");
    return l;
}
spdlog::logger& file()
{
    static spdlog::logger& l = category("file");
    return l;
}
spdlog::logger& input()
{
    static spdlog::logger& l = category("input");
    return l;
}

void setLevel(spdlog::level::level_enum level)
{
    std::lock_guard lock(registryMutex());
    currentLevel() = level;
    spdlog::apply_all([level](const std::shared_ptr<spdlog::logger>& l) { l->set_level(level); });
}

}  // namespace corvane::Log
