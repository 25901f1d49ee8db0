// CTRL-F4 typed on the terminal reaches the PC in the front end's thread,
// while the program may be in the middle of a DOS call that reads the
// current directory and the disk in the drive more than once. The change
// must not land in between: it waits until the program looks at the DOS
// state again, and a handle's question "Invalid disk change" sees a disk
// put back while it was asked.
#include <thread>

#include <gtest/gtest.h>

#include "platform/host/host_services.h"
#include "tests/host/host_fixture.h"
#include "tests/pc/test_pc.h"

namespace pc_test {
namespace {

using host_test::TempDir;
using platform::host::HostServices;
using platform::host::ProgramSetup;

// CTRL-F4 as the front end delivers it: from a thread of its own.
void press_ctrl_f4_on_the_terminal(PcConsole& console) {
    std::thread front_end([&console] { console.change_disks(); });
    front_end.join();
}

TEST(DiskChange, FromTheFrontEndWaitsForTheProgramsNextLookAtTheDosState) {
    TestPc pc;
    pc.image()->dos.disk_count[0] = 2;
    press_ctrl_f4_on_the_terminal(pc.console());
    EXPECT_EQ(pc.image()->dos.disk_in_drive[0], 0) << "the front end's thread wrote the DOS state";
    EXPECT_EQ(pc.image()->dos.disk_changes[0], 0);
    const platform::host::DosState* dos = pc.console().dos_state();
    EXPECT_EQ(dos->disk_in_drive[0], 1);
    EXPECT_EQ(dos->disk_changes[0], 1);
    EXPECT_EQ(pc.console().dos_state()->disk_in_drive[0], 1) << "a change is taken once";
}

// A.TXT opened on disk 1 of A:, then disk 2 put in. The program's own
// critical-error handler stands for the user: at the question it presses
// CTRL-F4 on the terminal (disk 1 is back) and answers Retry.
class HandleOnDiskOne : public ::testing::Test {
protected:
    void SetUp() override {
        disk1.write("A.TXT", "one");
        disk2.write("A.TXT", "two");
        ProgramSetup setup;
        ASSERT_TRUE(setup.drives.map(0, disk1.path()));
        ASSERT_TRUE(setup.drives.add_disk(0, disk2.path()));
        setup.drives.put_in_first_disks(pc.image()->dos);
        setup.own_dos_path = "A:\\PROG.EXE";
        dos = std::make_unique<HostServices>(pc.console(), std::move(setup));
        dos->set_terminator(host_test::throw_ended);
        at_the_question = &pc.console();
        questions = 0;
    }
    void TearDown() override { dos.reset(); }

    static platform::CriticalAction put_disk_one_back(uint8_t, uint16_t error) {
        EXPECT_EQ(error, platform::dos_invalid_disk_change);
        if (++questions > 2) return platform::critical_fail;
        press_ctrl_f4_on_the_terminal(*at_the_question);
        return platform::critical_retry;
    }

    static inline PcConsole* at_the_question = nullptr;
    static inline int questions = 0;
    TempDir disk1, disk2;
    TestPc pc;
    std::unique_ptr<HostServices> dos;
};

TEST_F(HandleOnDiskOne, ReadsOnOnceTheUserPutsItBackAtTheQuestion) {
    const platform::Result opened = dos->open_file("A:\\A.TXT", 0);
    ASSERT_EQ(opened.error, 0);
    press_ctrl_f4_on_the_terminal(pc.console());
    dos->set_critical_error_handler(put_disk_one_back);
    uint8_t bytes[8] = {};
    const platform::Result r = dos->read_file(opened.value, platform::near_buffer(bytes), sizeof bytes);
    EXPECT_EQ(r.error, 0) << "the disk put back at the question was not seen";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), r.value), "one");
    EXPECT_EQ(questions, 1);
}

}  // namespace
}  // namespace pc_test
