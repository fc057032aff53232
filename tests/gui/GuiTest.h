// SPDX-License-Identifier: MIT
#pragma once
// The base of every GUI test fixture: each test starts and ends with every
// dialog seam and process-wide hook cleared, so none depends on the one before.

#include <QPalette>
#include <gtest/gtest.h>

class GuiTest : public ::testing::Test {
protected:
    // A fixture that overrides these calls GuiTest::SetUp() first and
    // GuiTest::TearDown() last, and sets its own seams in between.
    void SetUp() override;
    void TearDown() override;

public:
    // The message box, input box, About box, link, composer, proxy and TLS
    // Settings seams empty, and the question before secrets unanswered;
    // no override cursor left.
    static void ResetSeams();
};

// A dark desktop palette: light texts on dark windows, as dark themes have.
QPalette DarkPalette();
