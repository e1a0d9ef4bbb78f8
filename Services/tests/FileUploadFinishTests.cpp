// Uploads whose completion is still being flushed and placed when more frames arrive: the disk work
// is posted to the test's executor and runs only at drain(), so frames can be slipped in before it.
#include "Services/tests/FileHandlerFixture.h"

namespace corvane {
namespace {

using namespace corvane::testing;

class FileUploadFinishTest : public FileTransferTest {
public:
    // Begin, data and complete handled, the disk work not yet run.
    void completeWithoutFinishing(std::uint32_t id, const std::string& name, const Bytes& content)
    {
        deliver(FileFrameType::uploadBegin, id, {{"fileName", name}, {"size", content.size()}});
        chunk(id, 0, content);
        take();
        conn->deliver(jsonFrame(FileFrameType::complete, id, {{"sha256", sha256Hex(content)}}));
    }
};

TEST_F(FileUploadFinishTest, CancelOrCloseWhileFinishingPlacesNothing)
{
    struct Case {
        const char* name;
        void (*interrupt)(FileUploadFinishTest&);
    };
    const Case cases[] = {
        {"cancel", [](FileUploadFinishTest& t) { t.conn->deliver(jsonFrame(FileFrameType::abort, 1, {})); }},
        {"close",
         [](FileUploadFinishTest& t) {
             t.conn->endInput();
             t.conn->run();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open(std::make_shared<FakeTransportConnection>());
        attach();
        completeWithoutFinishing(1, "late.bin", toBytes("late"));
        c.interrupt(*this);
        drain();
        for (const auto& frame : take())
            EXPECT_NE(frame.header.type, rawValue(FileFrameType::complete));
        EXPECT_FALSE(fs::exists(uploads / "late.bin"));
        EXPECT_TRUE(tempFilesIn(uploads).empty());
        EXPECT_TRUE(progress.empty());
    }
}

TEST_F(FileUploadFinishTest, AFinishingUploadTakesNoMoreFramesAndKeepsItsIdentifier)
{
    attach();
    const auto content = toBytes("payload");
    completeWithoutFinishing(1, "p.bin", content);
    conn->deliver(FileFrameHeader::encode(rawValue(FileFrameType::chunk), 1, 1, toBytes("more")));
    expectAbort(takeOne(), 1, "UNKNOWN_TRANSFER", "no such upload");
    conn->deliver(jsonFrame(FileFrameType::complete, 1, {{"sha256", sha256Hex(content)}}));
    EXPECT_TRUE(take().empty());
    conn->deliver(jsonFrame(FileFrameType::uploadBegin, 1, {{"fileName", "q"}, {"size", 1}}));
    expectAbort(takeOne(), 1, "BAD_REQUEST", "transferId in use");
    drain();
    auto done = takeOne().json();
    EXPECT_EQ(done["ok"], true);
    EXPECT_EQ(done["path"], (uploads / "p.bin").string());
    EXPECT_EQ(readFile(uploads / "p.bin"), content);
    EXPECT_TRUE(tempFilesIn(uploads).empty());
}

// A client that sends the next file before the last one's answer: both may be told the same name at
// their begin, and the second placed takes the next free one.
TEST_F(FileUploadFinishTest, OverlappingUploadsOfOneNameAreBothPlaced)
{
    attach();
    for (std::uint32_t id : {1u, 2u}) {
        deliver(FileFrameType::uploadBegin, id, {{"fileName", "same.txt"}, {"size", 1}});
        EXPECT_EQ(takeOne().json()["path"], (uploads / "same.txt").string());
    }
    for (std::uint32_t id : {1u, 2u}) {
        conn->deliver(
            FileFrameHeader::encode(rawValue(FileFrameType::chunk), id, 0, toBytes(std::to_string(id))));
        conn->deliver(
            jsonFrame(FileFrameType::complete, id, {{"sha256", sha256Hex(toBytes(std::to_string(id)))}}));
    }
    drain();
    std::map<std::uint32_t, std::string> placed;
    for (const auto& frame : take())
        if (frame.header.type == rawValue(FileFrameType::complete))
            placed[frame.header.transferId] = frame.json()["path"];
    EXPECT_EQ(placed, (std::map<std::uint32_t, std::string>{{1, (uploads / "same.txt").string()},
                                                            {2, (uploads / "same (1).txt").string()}}));
    EXPECT_EQ(readFile(uploads / "same.txt"), toBytes("1"));
    EXPECT_EQ(readFile(uploads / "same (1).txt"), toBytes("2"));
}

}  // namespace
}  // namespace corvane
