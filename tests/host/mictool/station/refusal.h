// A station file that must be refused: a usage error (64) whose message begins as given.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "exit_status.h"
#include "tool_error.h"

template <typename Parse>
void expect_refused(Parse parse, const std::string& text, const std::string& file,
                    const std::string& message) {
    try {
        parse(text, file);
        ADD_FAILURE() << "accepted " << text;
    } catch (const host_tools::ToolError& e) {
        EXPECT_EQ(e.code(), 64);
        EXPECT_EQ(std::string(e.what()).rfind(message, 0), 0u) << e.what();
    }
}
