// Message boxes never hold up a run without a display or an unattended run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/message_box.h"

namespace {

// Puts one environment variable back when the scope ends; one that was unset is removed again, not
// left as an empty string.
struct SavedEnv {
    explicit SavedEnv(const char* name) : name(name)
    {
        const char* v = std::getenv(name);
        had = v != nullptr;
        // Copied, since a later setenv or unsetenv may invalidate the pointer getenv returned.
        if (had) value = v;
    }
    ~SavedEnv()
    {
        if (had)
            setenv(name, value.c_str(), 1);
        else
            unsetenv(name);
    }
    // Kept as a pointer, so the name must outlive this object; the tests pass literals.
    const char* name;
    bool had = false;
    std::string value;
};

TEST(MessageBox, WithoutADisplayTheTextGoesToTheLogOnly)
{
    SavedEnv x11("DISPLAY"), wayland("WAYLAND_DISPLAY");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    EXPECT_FALSE(MessageBoxesCanShow());
    testing::internal::CaptureStdout();
    ShowMessageBox("Zelkora", "The graphics driver stopped responding.", MessageBoxKind::Warning);  // returns at once
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[MessageBox] Zelkora: The graphics driver stopped responding.\n");
}

TEST(MessageBox, UnattendedRunsNeverShowOne)
{
    SavedEnv x11("DISPLAY");
    // A display is named, so the refusal below comes from the flag; the last check, with the same
    // DISPLAY, gives true.
    setenv("DISPLAY", ":99", 1);
    messageBoxesAllowed = false;
    EXPECT_FALSE(MessageBoxesCanShow());
    testing::internal::CaptureStdout();
    ShowMessageBox("Zelkora", "text", MessageBoxKind::Error);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[MessageBox] Zelkora: text\n");
    // SavedEnv restores only the environment, so this global is reset by hand for later tests.
    messageBoxesAllowed = true;
    EXPECT_TRUE(MessageBoxesCanShow());
}

}  // namespace
