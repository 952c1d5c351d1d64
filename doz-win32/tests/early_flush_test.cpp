// Flushes ahead of a run's closing one: each ask is carried out, and the end waits only
// for the flush under way, on a volume that is gone too.

#include <gtest/gtest.h>

#include "doz/os/early_flush.hpp"
#include "dtest/temp_dir.hpp"
#include "dtest/waits.hpp"

namespace doz::os {
namespace {

TEST(EarlyFlush, EveryAskIsCarriedOut) {
    dtest::TempDir dir;
    EarlyFlush flush(dir.path());
    EXPECT_EQ(flush.done(), 0u);
    flush.ask();
    ASSERT_TRUE(dtest::wait_until([&] { return flush.done() >= 1; }, dtest::kWaitMs));
    for (int i = 0; i < 200; ++i)
        flush.ask();
    EXPECT_TRUE(dtest::wait_until([&] { return flush.done() >= 2; }, dtest::kWaitMs));
}

TEST(EarlyFlush, EndsWithAsksLeftAndOnAVolumeThatIsGone) {
    dtest::TempDir dir;
    {
        EarlyFlush flush(dir.path() / "missing");
        flush.ask();
        flush.ask();
    }
    EarlyFlush never_asked(dir.path());
    EXPECT_EQ(never_asked.done(), 0u);
}

}  // namespace
}  // namespace doz::os
