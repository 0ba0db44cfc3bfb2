// The user-message queue's cheap question for the window's idle pass.

#include "state/UserMessages.h"

#include <gtest/gtest.h>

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
