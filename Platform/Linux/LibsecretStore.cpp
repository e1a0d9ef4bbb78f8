#include "Platform/Linux/LibsecretStore.h"

#include "Support/Crypto.h"
#include "Support/Labels.h"
#include "Support/Log.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace corvane {

namespace {

const SecretSchema* schema()
{
    // DONT_MATCH_NAME: items made by other tools with the same attributes are found too.
    static const SecretSchema value = [] {
        SecretSchema s{};
        s.name = labels::kKeychainService.data();
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &value;
}

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// Wipes the secret before freeing it.
struct PasswordFree {
    void operator()(gchar* password) const { secret_password_free(password); }
};
using PasswordPtr = std::unique_ptr<gchar, PasswordFree>;

// Cancels a libsecret call that runs past its time; the call then returns with G_IO_ERROR_CANCELLED.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds timeout) : cancellable_(g_cancellable_new())
    {
        timer_ = std::thread([this, timeout] {
            std::unique_lock lock(mutex_);
            if (!wake_.wait_for(lock, timeout, [this] { return finished_; }))
                g_cancellable_cancel(cancellable_);
        });
    }
    ~Deadline()
    {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        wake_.notify_all();
        timer_.join();
        g_object_unref(cancellable_);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    GCancellable* cancellable() const { return cancellable_; }

private:
    GCancellable* cancellable_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool finished_ = false;
    std::thread timer_;
};

// One call at a time: the process-wide service proxy of libsecret is shared by all of them.
std::mutex& callMutex()
{
    static std::mutex mutex;
    return mutex;
}

bool sessionBusConfigured()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/') return false;
    struct stat info {};
    std::string bus = std::string(runtime) + "/bus";
    return ::stat(bus.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

struct ConnectionUnref {
    void operator()(GDBusConnection* connection) const { g_object_unref(connection); }
};
using ConnectionPtr = std::unique_ptr<GDBusConnection, ConnectionUnref>;

// A failed call may mean the service went away: drop the cached proxy (and with it the last hold on
// its bus connection) so the next call reconnects.
void forgetService()
{
    secret_service_disconnect();
}

// The session bus connection libsecret is about to use (GDBus keeps one per process). By default GDBus
// ends the whole process when that connection closes; losing the keyring must only cost us the keyring.
ConnectionPtr sessionBus(GCancellable* cancellable)
{
    // Without a configured bus, GDBus would try to autolaunch one: never let it.
    if (!sessionBusConfigured()) return nullptr;
    for (int attempt = 0; attempt < 2; ++attempt) {
        GError* raw = nullptr;
        ConnectionPtr connection(g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, &raw));
        ErrorPtr error(raw);
        if (!connection) {
            Log::app().debug("no session bus: {}", error ? error->message : "unknown error");
            return nullptr;
        }
        g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
        if (!g_dbus_connection_is_closed(connection.get())) return connection;
        // A bus that went away stays cached while libsecret holds it.
        connection.reset();
        forgetService();
    }
    return nullptr;
}

}  // namespace

bool LibsecretStore::serviceAnswers()
{
    if (!sessionBusConfigured()) return false;
    std::lock_guard lock(callMutex());
    // A proxy cached from earlier would answer without asking anyone.
    forgetService();
    Deadline deadline(kProbeTimeout);
    auto bus = sessionBus(deadline.cancellable());
    if (!bus) return false;
    GError* raw = nullptr;
    SecretService* service =
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, deadline.cancellable(), &raw);
    ErrorPtr error(raw);
    if (!service) {
        Log::app().debug("no Secret Service answers: {}", error ? error->message : "unknown error");
        forgetService();
        return false;
    }
    g_object_unref(service);
    return true;
}

std::optional<std::string> LibsecretStore::read(std::string_view account)
{
    std::string accountText(account);
    std::lock_guard lock(callMutex());
    Deadline deadline(kCallTimeout);
    auto bus = sessionBus(deadline.cancellable());
    if (!bus) return std::nullopt;
    GError* raw = nullptr;
    PasswordPtr password(secret_password_lookup_sync(schema(), deadline.cancellable(), &raw, "service",
                                                     labels::kKeychainService.data(), "account",
                                                     accountText.c_str(), nullptr));
    ErrorPtr error(raw);
    if (error) {
        Log::app().error("cannot read \"{}\" from the Secret Service: {}", accountText, error->message);
        forgetService();
        return std::nullopt;
    }
    if (!password) return std::nullopt;
    if (!g_utf8_validate(password.get(), -1, nullptr)) {
        Log::app().error("the Secret Service item \"{}\" is not UTF-8 text; ignoring it", accountText);
        return std::nullopt;
    }
    return std::string(password.get());
}

bool LibsecretStore::write(std::string_view account, std::string_view value)
{
    // The simple password API stores NUL-terminated text only.
    if (value.find('\0') != std::string_view::npos ||
        !g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr))
        return false;
    std::string accountText(account);
    std::string label = "CorvaneHost " + accountText;
    std::string text(value);
    std::lock_guard lock(callMutex());
    Deadline deadline(kCallTimeout);
    auto bus = sessionBus(deadline.cancellable());
    if (!bus) {
        crypto::wipe(text);
        return false;
    }
    GError* raw = nullptr;
    gboolean stored = secret_password_store_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(), deadline.cancellable(), &raw,
        "service", labels::kKeychainService.data(), "account", accountText.c_str(), nullptr);
    crypto::wipe(text);
    ErrorPtr error(raw);
    if (!stored) {
        Log::app().error("cannot store \"{}\" in the Secret Service: {}", accountText,
                         error ? error->message : "unknown error");
        forgetService();
        return false;
    }
    return true;
}

std::string LibsecretStore::name() const
{
    return "the Secret Service";
}

}  // namespace corvane
