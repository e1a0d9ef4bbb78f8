#include "Support/NetworkInfo.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>
#include <memory>

namespace corvane {

bool LocalAddress::isTailscale() const
{
    int parts[4];
    const char* p = address.data();
    const char* end = address.data() + address.size();
    for (int i = 0; i < 4; ++i) {
        auto [next, ec] = std::from_chars(p, end, parts[i]);
        if (ec != std::errc() || next == p || parts[i] < 0 || parts[i] > 255) return false;
        p = next;
        if (i < 3) {
            if (p == end || *p != '.') return false;
            ++p;
        }
    }
    return p == end && parts[0] == 100 && parts[1] >= 64 && parts[1] <= 127;
}

namespace NetworkInfo {

void sortForDisplay(std::vector<LocalAddress>& addresses)
{
    std::stable_sort(addresses.begin(), addresses.end(), [](const LocalAddress& a, const LocalAddress& b) {
        if (a.isTailscale() != b.isTailscale()) return a.isTailscale();
        return a.interface < b.interface;
    });
}

std::vector<LocalAddress> ipv4Addresses()
{
    ifaddrs* raw = nullptr;
    if (getifaddrs(&raw) != 0) return {};
    std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> list(raw, &freeifaddrs);

    std::vector<LocalAddress> result;
    for (const ifaddrs* entry = list.get(); entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
        if (!(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK)) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (!inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) continue;
        result.push_back({entry->ifa_name ? entry->ifa_name : "", text});
    }
    sortForDisplay(result);
    return result;
}

}  // namespace NetworkInfo
}  // namespace corvane
