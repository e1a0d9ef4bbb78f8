#pragma once

#include <string>

namespace corvane {

// Creates the process-wide settings, secret store, localisation and permission checks, in that order.
void installSharedServices();

// Where the secrets live, for messages to the user ("the Secret Service", or the file path).
std::string secretStoreDescription();

}  // namespace corvane
