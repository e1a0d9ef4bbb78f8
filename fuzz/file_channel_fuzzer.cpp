// Drives a file connection handler with arbitrary frames: hello, upload and download begins, chunks,
// completes and cancels in any order, on a throw-away home directory. The first input byte chooses
// whether a valid hello goes first, so the attached state is reached without guessing the token.
#include "Files/PathPolicy.h"
#include "Network/FileFrame.h"
#include "Protocol/Json.h"
#include "Services/FileConnectionHandler.h"
#include "Services/SessionManager.h"
#include "fakes/FakeTransportConnection.h"

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

using namespace corvane;
namespace fs = std::filesystem;

namespace {

struct World {
    fs::path home;
    std::shared_ptr<SessionManager> sessions;
    std::shared_ptr<testing::FakeTransportConnection> control;
    std::string token;

    World()
    {
        std::string pattern = (fs::temp_directory_path() / "corvane-file-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        home = fs::canonical(pattern);
        sessions = std::make_shared<SessionManager>([] {
            return std::optional<crypto::SymmetricKey>(crypto::SymmetricKey(crypto::sha256(toBytes("1"))));
        });
        control = std::make_shared<testing::FakeTransportConnection>("control");
        token = sessions->create("fuzz", "fuzz", "local", control)->token;
    }

    // Every input starts from the same tree.
    void reset() const
    {
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(home, ignored))
            fs::remove_all(entry.path(), ignored);
        fs::create_directories(home / "Downloads", ignored);
        std::ofstream(home / "seed.bin") << std::string(70'000, 'x');
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static World world;
    if (size == 0) return 0;
    world.reset();

    boost::asio::io_context io;
    FileTransferContext context;
    context.sessions = world.sessions;
    context.executor = io.get_executor();
    context.pathContext = [&] { return PathPolicy::Context{true, world.home, {}}; };
    auto connection = std::make_shared<testing::FakeTransportConnection>();
    auto handler = std::make_shared<FileConnectionHandler>(
        connection, std::make_shared<const FileTransferContext>(std::move(context)));
    handler->start();

    if (data[0] & 1) {
        connection->deliver(FileFrameHeader::encode(rawValue(FileFrameType::json), 0, 0,
                                                    JSON::encode({{"sessionToken", world.token}})));
    }
    // Fed in pieces, so that pumps run between frames.
    const std::size_t step = 1 + (data[0] >> 1);
    for (std::size_t pos = 1; pos < size; pos += step) {
        connection->deliver(ByteView(data + pos, std::min(step, size - pos)));
        for (int i = 0; i < 64; ++i) {
            io.restart();
            if (io.poll() == 0) break;
        }
    }
    connection->endInput();
    connection->run();
    handler->stop();
    io.restart();
    io.poll();
    return 0;
}
