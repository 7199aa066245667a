// The command-line programs run as a user runs them: kavrello-cli and kavrello-vdrive from the
// build, against a virtual drive home of the test's own, so that no test sees another's discs.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/TestSupport.h"

namespace kav::test {

template <typename Base = ::testing::Test>
class TCliTest : public Base {
protected:
    explicit TCliTest(const std::string& tag) : scratch(tag), dir(scratch.Path()) {}

    void SetUp() override
    {
        ::setenv("KAVRELLO_VDRIVE_HOME", (dir / "home").c_str(), 1);
        ::setenv("KAVRELLO_VDRIVE_BUSY_MS", "10", 1);
    }

    static TShellResult Cli(const std::string& args) { return Shell(BinDir() + "/kavrello-cli " + args); }
    static TShellResult ToolResult(const std::string& args) { return Shell(BinDir() + "/kavrello-vdrive " + args); }
    // A step that sets the drive up for the test: it must work.
    static void Tool(const std::string& args)
    {
        const TShellResult r = ToolResult(args);
        ASSERT_EQ(r.status, 0) << args << ": " << r.output;
    }
    static std::string State() { return ToolResult("state").output; }
    static std::string BinDir() { return KAVRELLO_BIN_DIR; }

    TScratchDir scratch;
    fs::path dir;
};

}  // namespace kav::test
