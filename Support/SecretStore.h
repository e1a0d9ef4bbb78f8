#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// Where the host's secrets live, one text per account under the service labels::kKeychainService.
// Implementations never log a secret. Safe from any thread.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // None when there is no such item or it cannot be read.
    virtual std::optional<std::string> read(std::string_view account) = 0;
    // False when the value could not be stored.
    virtual bool write(std::string_view account, std::string_view value) = 0;
    // For messages to the user: "the Secret Service", or the file's path.
    virtual std::string name() const = 0;
};

}  // namespace corvane
