// The command line's defaults: a default one subcommand sets (calibrate's 20 blocks) must not
// reach the others.
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "options.h"

namespace {

// The arguments leave out the program name, which the test puts in front. max_blocks is the value
// expected after parsing, whether it comes from a default or from --blocks.
struct BlockDefault {
    std::vector<std::string> args;
    unsigned max_blocks;
};

void PrintTo(const BlockDefault& c, std::ostream* os) {
    for (const std::string& a : c.args) {
        *os << a << ' ';
    }
}

class BlockDefaults : public testing::TestWithParam<BlockDefault> {};

TEST_P(BlockDefaults, BelongToTheirSubcommand) {
    std::vector<std::string> args{"mictool"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    std::vector<char*> argv;
    // Pointers are taken only once args is complete: a later insertion could reallocate the
    // strings and leave argv dangling.
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    const auto parsed = mictool::parse_command_line(static_cast<int>(argv.size()), argv.data());
    // Stops here if parsing gave anything but a command, since std::get below would throw.
    ASSERT_TRUE(std::holds_alternative<mictool::Command>(parsed));
    const unsigned max_blocks = std::visit(
        [](const auto& o) -> unsigned {
            // Decided at compile time for each alternative of the variant. One without
            // source.max_blocks still compiles, but fails when visited; without that failure, its
            // 0 would pass for an expected 0.
            if constexpr (requires { o.source.max_blocks; }) {
                return o.source.max_blocks;
            }
            ADD_FAILURE() << "a subcommand that reads no board";
            return 0;
        },
        std::get<mictool::Command>(parsed));
    EXPECT_EQ(max_blocks, GetParam().max_blocks);
}

// calibrate appears twice: 20 without --blocks, and 5 when the option overrides the default.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlockDefaults,
    testing::Values(BlockDefault{{"monitor", "--input", "x"}, 0},
                    BlockDefault{{"serve", "--input", "x"}, 0},
                    BlockDefault{{"capture", "--input", "x", "--raw", "r"}, 0},
                    BlockDefault{{"calibrate", "--input", "x", "--out", "c.toml"}, 20},
                    BlockDefault{{"calibrate", "--input", "x", "--out", "c.toml", "--blocks", "5"},
                                 5}));

} // namespace
