#pragma once

#include "Network/Transport.h"
#include "Support/Bytes.h"
#include "Support/Errors.h"

#include <gtest/gtest.h>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace corvane::testing {

inline constexpr std::chrono::seconds kWait{10};  // only bounds a hang; no test depends on speed

// Values handed over from callbacks on the I/O threads to the test thread.
template <typename T>
class Mailbox {
public:
    void push(T value)
    {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(value));
        ready_.notify_all();
    }

    std::optional<T> pop()
    {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_for(lock, kWait, [&] { return !items_.empty(); })) return std::nullopt;
        T value = std::move(items_.front());
        items_.pop_front();
        return value;
    }

    std::size_t size() const
    {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> items_;
};

struct Received {
    ErrorPtr error;
    Bytes data;
};

// Blocking test client; every read gives up after kWait so a bug cannot hang the run.
class Client {
public:
    Client(const std::string& host, std::uint16_t port, int receiveBuffer = 0)
    {
        addrinfo hints{};
        hints.ai_flags = AI_NUMERICHOST;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return;
        fd_ = ::socket(found->ai_family, SOCK_STREAM, 0);
        timeval timeout{static_cast<time_t>(kWait.count()), 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        if (::connect(fd_, found->ai_addr, found->ai_addrlen) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
        ::freeaddrinfo(found);
    }
    ~Client()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return fd_ >= 0; }

    std::uint16_t localPort() const
    {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
        return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    }

    void write(ByteView bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            auto n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            ASSERT_GT(n, 0) << std::strerror(errno);
            done += static_cast<std::size_t>(n);
        }
    }

    // Fewer bytes than asked for when the host ended the stream or nothing came in time.
    Bytes read(std::size_t count)
    {
        Bytes data(count);
        std::size_t done = 0;
        while (done < count) {
            auto n = ::recv(fd_, data.data() + done, count - done, 0);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        data.resize(done);
        return data;
    }

    // True when the host closed the connection (rather than the wait running out).
    bool seesEnd()
    {
        std::uint8_t byte;
        for (;;) {
            auto n = ::recv(fd_, &byte, 1, 0);
            if (n == 0) return true;
            if (n < 0) return errno == ECONNRESET;
        }
    }

    void closeWithReset()
    {
        linger hard{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        ::close(fd_);
        fd_ = -1;
    }

    void close()
    {
        ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// One receive of `count` bytes, waited for; a failed wait is a test failure and an empty result.
inline Received receive(const std::shared_ptr<TransportConnection>& connection, std::size_t count)
{
    // Shared, so a completion arriving after a failed wait has somewhere to go.
    auto result = std::make_shared<Mailbox<Received>>();
    connection->receive(count, [result](ErrorPtr error, Bytes data) {
        result->push({std::move(error), std::move(data)});
    });
    auto got = result->pop();
    if (!got) ADD_FAILURE() << "receive of " << count << " bytes did not complete";
    return got.value_or(Received{});
}

}  // namespace corvane::testing
