// A test that runs in a fresh working folder of its own, removed afterwards,
// with the sample count back at its default.
#pragma once

#include "noise.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

class InTempDir : public ::testing::Test {
protected:
    std::string dir;
    std::string previous_cwd;

    void SetUp() override
    {
        char buffer[4096];
        ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
        previous_cwd = buffer;
        dir = make_temp_dir(::testing::UnitTest::GetInstance()->current_test_suite()->name());
        ASSERT_EQ(chdir(dir.c_str()), 0);
        // The window keeps its settings here, never in the user's own.
        setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
        // On GLib's key file there, never the user's dconf.
        setenv("GSETTINGS_BACKEND", "keyfile", 1);
        lfa_eleNum = N_SAMPLES;
    }

    void TearDown() override
    {
        lfa_eleNum = N_SAMPLES;
        ASSERT_EQ(chdir(previous_cwd.c_str()), 0);
        remove_tree(dir);
    }
};
