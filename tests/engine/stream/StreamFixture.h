// A component with an owner, a scratch folder, and a helper that builds an image file and
// waits for OnWriteDone while dispatching the component's queue, as an owner's loop does.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/component/DiscBurner.h"
#include "engine/image/ImageModel.h"
#include "platform/FindFiles.h"
#include "tests/support/TestSupport.h"

namespace kav::testing {

// The same seed always yields the same bytes, because mt19937 is deterministic; each byte keeps
// the low 8 bits of one draw.
inline std::vector<std::uint8_t> RandomBytes(std::size_t n, std::uint32_t seed)
{
    std::vector<std::uint8_t> v(n);
    std::mt19937 rng(seed);
    for (auto& b : v)
        b = std::uint8_t(rng());
    return v;
}

inline void WriteFile(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Reads the whole file as bytes; a file that cannot be opened gives an empty vector.
inline std::vector<std::uint8_t> ReadFile(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class StreamTest : public ::testing::Test {
protected:
    // Each test starts from an empty tree with the report counters reset, and the callback keeps
    // only the latest report's sender, device and result.
    void SetUp() override
    {
        std::filesystem::create_directories(dir / "src");
        burner.ClearAll();
        doneCalls = 0;
        writeFailed = false;
        burner.OnWriteDone = [this](TObject* sender, std::uint8_t deviceId, bool failed) {
            ++doneCalls;
            doneSender = sender;
            doneDeviceId = deviceId;
            writeFailed = failed;
        };
    }
    // Waiting here keeps the component from being destroyed while an operation is still running.
    void TearDown() override
    {
        WaitIdle();
    }

    void WaitIdle()
    {
        ASSERT_TRUE(burner.NotifyWindow()->WaitUntil([this] { return !burner.OperationRunning(); },
                                                     std::chrono::seconds(120)));
    }

    pFileEntry AddDiskFile(const std::string& name, const std::vector<std::uint8_t>& bytes)
    {
        WriteFile(dir / "src" / name, bytes);
        const std::u16string path = WidePath((dir / "src" / name).string());
        return burner.InsertFileW(u"\\", path.c_str());
    }

    // Starts the build; when it started, waits for OnWriteDone. Returns BuildISOImage's result.
    bool Build(const std::filesystem::path& image)
    {
        const std::u16string name = WidePath(image.string());
        // The return value only says whether the build started; its outcome arrives later through
        // OnWriteDone.
        const bool started = burner.BuildISOImageW(name.c_str());
        // A build that did not start is not waited on for a report.
        if (started) {
            EXPECT_TRUE(burner.NotifyWindow()->WaitUntil([this] { return doneCalls > 0; }, std::chrono::seconds(120)));
        }
        // The report can arrive before the operation has fully ended, so the helper also waits for
        // idle and then dispatches once more to deliver anything still queued.
        WaitIdle();
        burner.NotifyWindow()->Dispatch();
        return started;
    }

    test::TScratchDir scratch{"kav-stream"};
    const std::filesystem::path dir = scratch.Path();
    TComponent owner;
    TDiscBurner burner{&owner};
    // Stays 0 until OnWriteDone reports; doneDeviceId stays -1 until then.
    int doneCalls = 0;
    TObject* doneSender = nullptr;
    int doneDeviceId = -1;
    bool writeFailed = false;
};

}  // namespace kav::testing
