#pragma once

// A shell over the in-memory platform: the test thread is the main thread,
// and posted work runs when the test drains the fake's queue.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "main/kontext.hpp"
#include "main/start.hpp"
#include "mv/fake_platform.hpp"

namespace morvane::test {

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override { start({}); }

    void start(Anbindungen anbindungen) {
        app.reset();
        dir = std::filesystem::temp_directory_path() /
              ("mv-shell-test-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        fake.desktop.data_directory = dir / "data";
        fake.desktop.config_directory = dir / "config";
        static auto context = build_context_on_thread();
        ASSERT_TRUE(context);
        app = std::make_unique<mv::App>(ports(), framework_config(**context));
        konfigurieren(*app, std::move(anbindungen));
    }

    // The ports the application is built on; a test may put a real one in
    // place of a fake.
    virtual mv::Platform ports() { return fake.ports(); }

    void TearDown() override {
        app.reset();
        std::filesystem::remove_all(dir);
    }

    mv::fake::FakeWindow& window(const std::string& label) {
        auto* w = fake.windows.find(label);
        EXPECT_NE(w, nullptr) << label;
        return *w;
    }

    mv::fake::FakePlatform fake;
    std::unique_ptr<mv::App> app;
    std::filesystem::path dir;
};

}  // namespace morvane::test
