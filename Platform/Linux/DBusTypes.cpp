#include "Platform/Linux/DBusTypes.h"

namespace corvane {

std::string DBusMatchRule::text() const
{
    std::string out = "type='signal'";
    const std::pair<const char*, const std::string*> fields[] = {{"sender", &sender},
                                                                 {"path", &path},
                                                                 {"interface", &interface},
                                                                 {"member", &member},
                                                                 {"arg0", &arg0}};
    for (const auto& [key, value] : fields) {
        if (value->empty()) continue;
        // The rule syntax has no escape inside quotes; a stray quote would rewrite the rule.
        if (value->find('\'') != std::string::npos) return {};
        out += ',';
        out += key;
        out += "='";
        out += *value;
        out += '\'';
    }
    return out;
}

}  // namespace corvane
