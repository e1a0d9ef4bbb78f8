#include "Files/FileHashWorker.h"

#include <gtest/gtest.h>

#include <set>

namespace corvane {
namespace {

// Buffers are reused while earlier ones may still be hashed: the digest must still be of exactly the
// submitted ranges, in submission order.
TEST(FileHashWorkerTest, DigestIsOfTheSubmittedRangesInOrder)
{
    for (bool threaded : {false, true}) {
        SCOPED_TRACE(threaded);
        FileHashWorker worker(threaded);
        Bytes all;
        std::set<const Bytes*> seen;
        for (std::uint32_t i = 0; i < 5 * FileHashWorker::kBuffers; ++i) {
            Bytes& buffer = worker.take();
            seen.insert(&buffer);
            const std::size_t offset = i % 13;
            const std::size_t length = (i * 7919) % 70'000;
            buffer.resize(offset + length + 3);
            for (std::size_t b = 0; b < buffer.size(); ++b)
                buffer[b] = static_cast<std::uint8_t>(b * 131 + i);
            all.insert(all.end(), buffer.begin() + static_cast<std::ptrdiff_t>(offset),
                       buffer.begin() + static_cast<std::ptrdiff_t>(offset + length));
            worker.submit(buffer, offset, length);
        }
        EXPECT_EQ(worker.finish(), crypto::sha256(all));
        EXPECT_LE(seen.size(), FileHashWorker::kBuffers);
    }
}

TEST(FileHashWorkerTest, NothingSubmittedIsTheDigestOfNoBytes)
{
    FileHashWorker worker;
    EXPECT_EQ(worker.finish(), crypto::sha256({}));
}

}  // namespace
}  // namespace corvane
