// The standard library's output hook and the heap's growth.
#include "sim_fixture.h"
#include "sysmem.h"

#include <sys/stat.h>

// The fixture's console records what the output hook sends, so the tests compare whole byte
// sequences as well as return values. The descriptor queries and the heap growth need no board, so
// they run as plain tests. The hooks are declared here with C linkage, so the calls bind to
// unmangled names.
extern "C" int _write(int file, char* ptr, int len);
extern "C" int _fstat(int file, struct stat* st);
extern "C" int _isatty(int file);

namespace {

class WriteHook : public sim_test::SimBoardTest {
  protected:
    WriteHook() { board_set_up(); }
};

TEST_F(WriteHook, SendsEveryByteUnchangedOnEveryDescriptor) {
    char text[] = {'a', '\r', '\n', static_cast<char>(0x80), static_cast<char>(0xFF)};
    EXPECT_EQ(_write(1, text, 5), 5);
    EXPECT_EQ(_write(2, text, 1), 1);
    EXPECT_EQ(console_.bytes, (std::vector<uint8_t>{'a', '\r', '\n', 0x80, 0xFF, 'a'}));
}

TEST_F(WriteHook, NothingToSendReportsTheLengthAsGiven) {
    char byte = 'x';
    EXPECT_EQ(_write(1, &byte, 0), 0);
    EXPECT_EQ(_write(1, &byte, -3), -3);
    EXPECT_TRUE(console_.bytes.empty());
}

TEST(OtherHooks, EveryDescriptorIsATerminal) {
    struct stat st {};
    for (int fd : {0, 1, 2, 7}) {
        EXPECT_EQ(_fstat(fd, &st), 0);
        EXPECT_EQ(st.st_mode, static_cast<mode_t>(S_IFCHR));
        EXPECT_EQ(_isatty(fd), 1);
    }
}

TEST(HeapGrowth, HandsOutAdjacentBlocksUpToTheStack) {
    char memory[64];
    char* const start = memory;
    char* const limit = memory + 48; // the stack pointer
    // Null until the first call. Each call moves this end on and the next one starts from it: 0,
    // 16, 24 and 8 bytes add up to 48, exactly the limit.
    char* heap_end = nullptr;
    EXPECT_EQ(sysmem::grow(heap_end, start, limit, 0), start) << "the first call learns the start";
    EXPECT_EQ(sysmem::grow(heap_end, start, limit, 16), start);
    EXPECT_EQ(sysmem::grow(heap_end, start, limit, 24), start + 16);
    EXPECT_EQ(sysmem::grow(heap_end, start, limit, 8), start + 40) << "ending on the stack pointer";
    EXPECT_EQ(sysmem::grow(heap_end, start, limit, 1), nullptr) << "one byte more";
    EXPECT_EQ(heap_end, limit) << "a refused request leaves the end where it was";
}

} // namespace
