// The user-message queue: its cheap question for the window's idle pass,
// and what a message leaves to be done once it is taken to be shown.

#include "state/UserMessages.h"

#include <gtest/gtest.h>

#include <tuple>

TEST(UserMessagesTest, WaitingFollowsPostsAndTakes)
{
    vyr::takeUserMessages();
    EXPECT_FALSE(vyr::userMessagesWaiting());
    vyr::postUserMessage(QStringLiteral("Deck A cannot load /music/a.mp3: the file is empty."));
    EXPECT_TRUE(vyr::userMessagesWaiting());
    // A repeated text is not queued twice, and still leaves one waiting.
    vyr::postUserMessage(QStringLiteral("Deck A cannot load /music/a.mp3: the file is empty."));
    EXPECT_TRUE(vyr::userMessagesWaiting());
    EXPECT_EQ(vyr::takeUserMessages().size(), 1);
    EXPECT_FALSE(vyr::userMessagesWaiting());
    EXPECT_TRUE(vyr::takeUserMessages().isEmpty());
}

// What a message leaves to be done once it is taken runs then, and only
// then; also for a text that was waiting already, never for one that the
// full queue dropped (it was never told).
TEST(UserMessagesTest, WhatATakenMessageLeavesRunsOnceItIsTakenAndNeverWhenDropped)
{
    vyr::takeUserMessages();
    int taken = 0, repeated = 0, dropped = 0;
    vyr::postUserMessage(QStringLiteral("first"), [&] { ++taken; });
    vyr::postUserMessage(QStringLiteral("first"), [&] { ++repeated; });
    for (int i = 1; i < vyr::MaxPendingUserMessages; ++i)
        vyr::postUserMessage(QStringLiteral("filler %1").arg(i));
    vyr::postUserMessage(QStringLiteral("one too many"), [&] { ++dropped; });
    EXPECT_EQ(taken + repeated + dropped, 0) << "nothing runs before the messages are taken";
    const QStringList told = vyr::takeUserMessages();
    EXPECT_EQ(told.size(), vyr::MaxPendingUserMessages);
    EXPECT_FALSE(told.contains(QStringLiteral("one too many")));
    EXPECT_EQ(std::make_tuple(taken, repeated, dropped), std::make_tuple(1, 1, 0));
    vyr::takeUserMessages();
    EXPECT_EQ(std::make_tuple(taken, repeated, dropped), std::make_tuple(1, 1, 0));
}
